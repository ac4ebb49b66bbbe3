// The quick multicast's media description (from the host's "Encode" table)
// and its frame path (pieces joined, media chosen by frame type).

#include "QuickMulticast/QuickMulticast.h"

#include "Component/Component.h"
#include "Config/ConfigRecordReader.h"
#include "Config/JsonRead.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"
#include "Manager/IConfigManager.h"
#include "Rtsp/RtspDefs.h"
#include "StreamSource/CodecTables.h"
#include "Stream/MediaFrameInfo.h"

#include <json/writer.h>

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

struct VideoCodec {
    const char* name;
    int encodeType;
};
const VideoCodec videoCodecs[] = {{"H.264", Corsa::OXVideoEncode::h264}, {"MPEG4", Corsa::OXVideoEncode::mpeg4}, {"MJPG", Corsa::OXVideoEncode::jpeg}, {"JPEG", Corsa::OXVideoEncode::jpeg}, {"H.265", Corsa::OXVideoEncode::h265}};

bool videoPayload(int encodeType, int& payloadType, const char*& name)
{
    switch (encodeType) {
    case Corsa::OXVideoEncode::mpeg4: payloadType = 96; name = "MP4V-ES"; return true;
    case Corsa::OXVideoEncode::h264: payloadType = 96; name = "H264"; return true;
    case Corsa::OXVideoEncode::jpeg: payloadType = 26; name = "JPEG"; return true;
    case Corsa::OXVideoEncode::h265: payloadType = 98; name = "H265"; return true;
    default: return false;
    }
}

bool isVideoFrame(int type) { return Corsa::FrameType::isVideo(type); }

std::string styled(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, value);
}

const Stream::MediaFrameInfo* frameInfoOf(const Memory::CPacket& packet)
{
    if (!packet.getExtraData() || packet.getExtraSize() < sizeof(Stream::MediaFrameInfo)) return nullptr;
    return static_cast<const Stream::MediaFrameInfo*>(packet.getExtraData());
}

} // namespace

bool CQuickMulticast::init()
{
    auto manager = Component::getComponentInstance<Manager::IConfigManager>(Component::ClassID::local,
                                                                            Component::ServerInfo::none);
    if (!manager) {
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Manager::IConfigManager> failed\n", this);
        return false;
    }
    manager->attach("Encode", Manager::IConfigManager::Proc(&CQuickMulticast::on_encode_config, this));
    Json::Value table;
    if (!manager->getConfig("Encode", table)) {
        FLUMEN_LOG(logError, "[%p], getConfig Encode failed\n", this);
        return false;
    }
    if (!update_av_info(table)) {
        FLUMEN_LOG(logError, "[%p], init_sdp : get_av_info failed\n", this);
        return false;
    }
    return true;
}

void CQuickMulticast::on_encode_config(const Json::Value& table, int&)
{
    Fundus::CGuard guard(m_mutex);
    update_av_info(table);
    handToSender();
}

bool CQuickMulticast::update_av_info(const Json::Value& table)
{
    int formatIndex = 0;
    if (m_stream_type != StreamSubtype::main) {
        int deviceType = 0;
        if (m_stream_type == StreamSubtype::snapshot) {
            FLUMEN_LOG(logError, "[%p], not support snapshot \n", this);
            return false;
        }
        if (getVideoStreamType(m_stream_type, deviceType) < 0) {
            FLUMEN_LOG(logError, "[%p], get_multicast_cfginfo failed, getVideoStreamType failed\n", this);
            return false;
        }
        // The fourth extra stream is the table's fourth "ExtraFormat".
        formatIndex = deviceType == deviceStreamExtra4 ? 4 : deviceType;
    }
    // Everything is read into locals first: a table of the wrong shape is
    // refused with a log line and the last good values stay.
    const Json::Value& entry = encodeFormatOf(table, m_channel, formatIndex);
    if (!entry.isObject()) {
        FLUMEN_LOG(logError, "[%p], getConfig Encode failed, channel %d, stream %d, encode config is %s\n", this,
                   m_channel, formatIndex, styled(table).c_str());
        return false;
    }
    FLUMEN_LOG(logDebug, "[%p], channel %d, m_stream_type %d, Encode config is %s\n", this, m_channel, m_stream_type,
               styled(entry).c_str());
    const int oldBitrate = m_policy.bitrate, oldCtrl = m_policy.bitrateCtrl;

    const Json::Value& video = JsonRead::member(entry, "Video");
    if (!video.isObject()) {
        FLUMEN_LOG(logError, "[%p], Encode Config no Video Member\n", this);
        return false;
    }
    const Json::Value& bitRate = JsonRead::member(video, "BitRate");
    const int newBitrate = bitRate.isInt() ? bitRate.asInt() : m_policy.bitrate;
    const Json::Value& control = JsonRead::member(video, "BitRateControl");
    const int newCtrl = video.isMember("BitRateControl") ? (control.isString() && control.asString() == "VBR")
                                                          : m_policy.bitrateCtrl;
    const Json::Value& compression = JsonRead::member(video, "Compression");
    if (!compression.isString()) {
        FLUMEN_LOG(logError, "[%p], Encode Config no Compression Member\n", this);
        return false;
    }
    const std::string videoName = compression.asString();
    int videoType = -1;
    for (const auto& c : videoCodecs)
        if (videoName == c.name) videoType = c.encodeType;
    if (videoType < 0) {
        FLUMEN_LOG(logError, "[%p], video encode type unsurpport[%s]\n", this, videoName.c_str());
        return false;
    }

    std::string audioName;
    int audioType = m_audioEncodeType, audioFrequency = m_audioFrequency;
    const Json::Value& audio = JsonRead::member(entry, "Audio");
    if (JsonRead::member(audio, "Compression").isString()) {
        audioName = JsonRead::readString(audio, "Compression");
        const Json::Value& mode = JsonRead::member(audio, "Mode");
        audioType = Corsa::OXAudioEncode::g711;
        if (COXAudioHeader::getEncodeTypeByName(audioName.c_str(), &audioType, mode.isInt() ? mode.asInt() : 0) < 0)
            audioType = Corsa::OXAudioEncode::g711;
        const Json::Value& frequency = JsonRead::member(audio, "Frequency");
        if (frequency.isInt()) audioFrequency = frequency.asInt();
    }
    const Json::Value& audioOn = JsonRead::member(entry, "AudioEnable");
    const Json::Value& videoOn = JsonRead::member(entry, "VideoEnable");
    const bool audioEnable = audioOn.isBool() && audioOn.asBool();
    const bool videoEnable = videoOn.isBool() && videoOn.asBool();

    m_videoEncodeType = videoType;
    m_audioEncodeType = audioType;
    m_audioFrequency = audioFrequency;
    m_policy.bitrate = newBitrate;
    m_policy.bitrateCtrl = newCtrl;
    FLUMEN_LOG(logInfo,
               "[%p], vide_enable %d, video_name:[%s], audio_enable %d, audio_name:[%s], encode_type:%d, frequency %d, "
               "bitrate:%d, bitrateCtrl:%d \n",
               this, videoEnable ? 1 : 0, videoName.c_str(), audioEnable ? 1 : 0, audioName.c_str(), m_audioEncodeType,
               m_audioFrequency, m_policy.bitrate, m_policy.bitrateCtrl);

    m_videoSdp.clear();
    m_audioSdp.clear();
    if (audioEnable) add_media_info(sdpPartAudio);
    add_media_info(sdpPartVideo);
    if ((m_policy.bitrate != oldBitrate || m_policy.bitrateCtrl != oldCtrl) && m_transmiter)
        m_transmiter->setVrqUniformPolicy(m_policy);
    return true;
}

bool CQuickMulticast::add_media_info(SdpPart media)
{
    char text[256];
    if (media == sdpPartAudio) {
        const AudioPayloadRow* row = findAudioPayload(m_audioEncodeType, m_audioFrequency);
        if (!row || !row->name || m_audioFrequency == 0) {
            FLUMEN_LOG(logError, "[%p], get_audio_playload faile, encode_type %d, freq %d\n", this, m_audioEncodeType,
                       m_audioFrequency);
            return false;
        }
        std::snprintf(text, sizeof text,
                      "m=audio 0 RTP/AVP %d\r\na=control:trackID=%d\r\na=recvonly\r\na=rtpmap:%d %s/%d\r\n\r\n",
                      row->payloadType, audioMediaIndex, row->payloadType, row->name, m_audioFrequency);
        m_audioSdp += text;
        return true;
    }
    if (media == sdpPartVideo) {
        int payloadType = 0;
        const char* name = nullptr;
        if (!videoPayload(m_videoEncodeType, payloadType, name)) {
            FLUMEN_LOG(logError, "[%p], video encode type unsurpport %d\n", this, m_videoEncodeType);
            return false;
        }
        std::snprintf(text, sizeof text,
                      "m=video 0 RTP/AVP %d\r\na=control:trackID=%d\r\na=recvonly\r\na=rtpmap:%d %s/90000\r\n",
                      payloadType, videoMediaIndex, payloadType, name);
        m_videoSdp += text;
        return true;
    }
    return false;
}

void CQuickMulticast::HandleFrame(const Stream::CMediaFrame& packet)
{
    bool audioOn = m_audio_enable, videoOn = m_video_enable;
    if (!audioOn && !videoOn) {
        FLUMEN_LOG(logInfo, "[%p], m_audio_enable:%d or m_video_enable:%d disable\n", this, 0, 0);
        return;
    }
    if (!packet.valid()) {
        FLUMEN_LOG(logError, "[%p], invalid frame, igored. m_transmiter %p\n", this, nullptr);
        return;
    }
    Corsa::CMediaFrame frame;
    if (merge_video_frame(packet, frame) <= 0) return;
    int type = frame.getType();
    int mediaIndex;
    if (isVideoFrame(type) && videoOn) {
        mediaIndex = videoMediaIndex;
    } else if (type == 'A' && audioOn) {
        mediaIndex = audioMediaIndex;
    } else {
        return;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], frame type=%c, size=%d, pts=%llu, sequence=%d \n", this, type,
                   static_cast<int>(frame.size()), static_cast<unsigned long long>(frame.getPts()),
                   static_cast<int>(frame.getSequence()));
    if (mediaIndex == videoMediaIndex)
        ++m_videoTotalCount;
    else
        ++m_audioTotalCount;
    Fundus::CGuard guard(m_mutex);
    if (m_transmiter) m_transmiter->put(mediaIndex, frame);
}

int CQuickMulticast::merge_video_frame(const Memory::CPacket& packet, Corsa::CMediaFrame& frame)
{
    const Stream::MediaFrameInfo* info = frameInfoOf(packet);
    if (!info) {
        FLUMEN_LOG(logError, "[%p], frameInfo is NULL\n", this);
        return -1;
    }
    if (info->firstPiece == 1 && info->lastPiece == 1) {
        frame = Corsa::CMediaFrame(packet);
        return 1;
    }
    Fundus::CGuard guard(m_mergeMutex);
    if (info->firstPiece != 1) {
        if (!m_merge.valid()) {
            FLUMEN_LOG(logError, "[%p], invalid packet!\n", this);
            return -1;
        }
        // A piece beyond the announced length cannot be joined.
        if (!m_merge.append(packet.getBuffer(), packet.size())) {
            FLUMEN_LOG(logError, "[%p], invalid packet!\n", this);
            m_merge = Memory::CPacket();
            return -1;
        }
        if (info->lastPiece > 0) {
            frame = Corsa::CMediaFrame(m_merge);
            return 1;
        }
        return 0;
    }
    if (info->frameLength == 0) FLUMEN_LOG(logError, "[%p], bad packet info->length = 0!\n", this);
    m_merge = Memory::CPacket(info->frameLength, packet.getExtraSize());
    if (!m_merge.valid() || !m_merge.getExtraData()) {
        FLUMEN_LOG(logError, "[%p], Create packet failed!\n", this);
        m_merge = Memory::CPacket();
        return -1;
    }
    m_merge.clear();
    if (!m_merge.append(packet.getBuffer(), packet.size())) {
        FLUMEN_LOG(logError, "[%p], invalid packet!\n", this);
        m_merge = Memory::CPacket();
        return -1;
    }
    std::memcpy(m_merge.getExtraData(), packet.getExtraData(), packet.getExtraSize());
    static_cast<Stream::MediaFrameInfo*>(m_merge.getExtraData())->lastPiece = 1;
    return 0;
}

} // namespace Ostrel::Flumen
