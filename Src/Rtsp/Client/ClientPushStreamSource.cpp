#include "Rtsp/Client/ClientPushStreamSource.h"

#include "Corsa/Events.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Rtsp/Client/ClientPushFrameCheck.h"
#include "FlumenLog.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/FrameInfoParser.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Ostrel::Flumen {

CClientPushStreamSource::CClientPushStreamSource(CRtspClientSessionImpl* session) : m_session(session)
{
    if (Corsa::CSdpParser* sdp = m_sdpMaker.getSdpParser()) {
        sdp->addName("Lumatik");
        sdp->addAttributeToSession("control", "*");
    }
}

CClientPushStreamSource::~CClientPushStreamSource() = default;

int CClientPushStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], init client push source failed,invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_lock);
    m_eventProc = eventProc;
    m_eventProc(Corsa::streamEventInitSdpSuccess, &m_param);
    return 0;
}

int CClientPushStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (frameProc.empty()) {
        FLUMEN_LOG(logError, "[%p], start client push source failed, invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_lock);
    m_frameProc = frameProc;
    m_started = true;
    return 0;
}

int CClientPushStreamSource::stop()
{
    Fundus::CGuard guard(m_lock);
    m_started = false;
    return 0;
}

void CClientPushStreamSource::destroy()
{
    // The client session owns the source and deletes it.
    Fundus::CGuard guard(m_lock);
    m_started = false;
}

bool CClientPushStreamSource::isMetadataFrame(const Corsa::CMediaFrame& frame)
{
    return frame.getBuffer() && frame.size() >= 6 && frame.getBuffer()[5] == 13;
}

int CClientPushStreamSource::mediaIndexOf(const Corsa::CMediaFrame& frame, int mediaIndex)
{
    const int type = frame.getType();
    if (Corsa::FrameType::isVideo(type))
        return 0;
    if (type == Corsa::FrameType::audio)
        return mediaIndex >= 0 && mediaIndex <= maxMediaIndex ? mediaIndex : -1;
    return isMetadataFrame(frame) ? 4 : 3;
}

int CClientPushStreamSource::put(Corsa::CMediaFrame& frame, int mediaIndex)
{
    if (const char* fault = hostFrameFault(frame)) {
        FLUMEN_LOG(logError, "[%p], session %p: pushed frame refused: %s\n", static_cast<void*>(this),
                   static_cast<void*>(m_session), fault);
        return -1;
    }
    Fundus::CGuard guard(m_lock);
    if (!m_started || m_frameProc.empty())
        return 0;
    const int index = mediaIndexOf(frame, mediaIndex);
    if (index < 0) {
        FLUMEN_LOG(logError, "[%p], invalid mediaIndex:%d\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    m_frameProc(index, frame);
    return 0;
}

int CClientPushStreamSource::InitSdp(const Corsa::CMediaFrame& described, int mediaIndex)
{
    void* self = static_cast<void*>(this);
    if (!described.valid() || mediaIndex < 0 || !described.getBuffer()) {
        FLUMEN_LOG(logError, "[%p], frame maybe is invalid, mediaIndex = %d.\n", self, mediaIndex);
        return -1;
    }
    if (const char* fault = hostFrameFault(described)) {
        FLUMEN_LOG(logError, "[%p], frame maybe is invalid, mediaIndex = %d: %s.\n", self, mediaIndex, fault);
        return -1;
    }
    // A copy shares the bytes; the SDP writer takes frames it may stamp.
    Corsa::CMediaFrame frame(described);
    Fundus::CGuard guard(m_lock);
    const int type = frame.getType();
    if (Corsa::FrameType::isKey(type)) {
        if (init_video_encode_info(frame) < 0 || init_video_sdp() < 0) {
            FLUMEN_LOG(logError, "[%p], Init video Sdp fail.\n", self);
            return -1;
        }
        return 0;
    }
    if (type == Corsa::FrameType::audio) {
        if (mediaIndex != SdpTrack::audio1 && mediaIndex != SdpTrack::audio2)
            FLUMEN_LOG(logWarn, "[%p], init audio mediaIndex:%d\n", self, mediaIndex);
        if (initAudioEncodeInfo(frame) < 0 || initAudioSdp(mediaIndex) < 0) {
            FLUMEN_LOG(logError, "[%p], Init audio Sdp fail.\n", self);
            return -1;
        }
        return 0;
    }
    return isMetadataFrame(frame) ? init_onvifmetadata_sdp() : init_assist_sdp();
}

int CClientPushStreamSource::initAudioEncodeInfo(Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    const uint8_t* buffer = frame.valid() ? frame.getBuffer() : nullptr;
    if (!buffer) {
        FLUMEN_LOG(logError, "[%p], frame_head invalid\n", self);
        return -1;
    }
    const int size = frame.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(frame.size());
    const int headerLength = size >= 24 ? privateHeaderLength(buffer) : 24;
    if (headerLength > size) {
        FLUMEN_LOG(logError, "[%p], header_len:%d > media_frame.size:%d\n", self, headerLength, size);
        return -1;
    }
    AudioFrameInfo audio;
    if (check_valid_frame(buffer, headerLength) < 0 ||
        CFrameInfoParser::parseAudioInfo(buffer, headerLength, &audio) < 0) {
        FLUMEN_LOG(logError, "[%p], parser audio info failed!\n", self);
        return -1;
    }
    // The frame's description replaces the former one: the entry it fills
    // is the one the SDP section is written from.
    m_audioEncodeInfo.channelCount = audio.trackCount;
    for (int i = 0; i < maxAudioTracks; ++i)
        m_audioEncodeInfo.tracks[i] = audio.tracks[i];
    m_audioEncodeInfo.valid = 1;
    return 0;
}

int CClientPushStreamSource::initAudioSdp(int mediaIndex)
{
    void* self = static_cast<void*>(this);
    Corsa::CSdpParser* sdp = m_sdpMaker.getSdpParser();
    if (!sdp) {
        FLUMEN_LOG(logError, "[%p], invalid sdpparse\n", self);
        return -1;
    }
    const AudioTrackInfo* entry = nullptr;
    for (const AudioTrackInfo& track : m_audioEncodeInfo.tracks) {
        if (track.configured && track.channelNo != -1) {
            entry = &track;
            break;
        }
    }
    if (!entry) {
        FLUMEN_LOG(logError, "[%p], Cannot find audio channel enable.\n", self);
        return -1;
    }
    const AudioPayloadRow* row =
        findAudioPayload(static_cast<int>(entry->encodeType), static_cast<int>(entry->sampleRate));
    if (!row || !row->name || row->name[0] == '\0' || entry->sampleRate == 0) {
        FLUMEN_LOG(logError, "[%p], get_audio_playload faile\n", self);
        return -1;
    }
    const std::string payload = std::to_string(row->payloadType);
    const int media = sdp->addMedia("audio", 0, 1, "RTP/AVP", payload.c_str(), mediaIndex);
    if (media < 0) {
        FLUMEN_LOG(logError, "[%p], get_audio_playload faile\n", self);
        return -1;
    }
    char text[512];
    std::snprintf(text, sizeof text, "%s %s/%d", payload.c_str(), row->name, static_cast<int>(entry->sampleRate));
    sdp->addAttributeToMedia(media, "rtpmap", text);
    if (entry->encodeType == static_cast<uint32_t>(Corsa::OXAudioEncode::aac)) {
        char config[16] = {};
        COXAudioHeader::makeAacConfigString(config, sizeof config, static_cast<int>(entry->sampleRate),
                                            static_cast<int>(entry->audioChannels));
        std::snprintf(text, sizeof text,
                      "%s streamtype=%d;profile-level-id=%d;mode=%s;sizelength=%d;indexlength=%d;"
                      "indexdeltalength=%d;config=%s",
                      payload.c_str(), 5, 1, "AAC-hbr", 13, 3, 3, config);
        sdp->addAttributeToMedia(media, "fmtp", text);
    }
    sdp->addAttributeToMedia(media, "recvonly", "");
    return 0;
}

int CClientPushStreamSource::getTransformatParam(Corsa::TransformatParameterEx& out)
{
    Fundus::CGuard guard(m_lock);
    if (!m_videoEncodeInfo.valid && !m_audioEncodeInfo.valid)
        return -1;
    Corsa::CSdpParser* sdp = m_sdpMaker.getSdpParser();
    const std::string text = sdp ? sdp->getStream() : std::string();
    if (text.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid sdp\n", static_cast<void*>(this));
        return -1;
    }
    // A cut SDP would announce media the server cannot read: refuse it whole.
    if (!m_param.setText(text)) {
        FLUMEN_LOG(logError, "[%p], sdp of %zu bytes does not fit the sdp record\n", static_cast<void*>(this),
                   text.size());
        m_param.setText("");
        return -1;
    }
    out = Corsa::TransformatParameterEx(m_param);
    return 0;
}

} // namespace Ostrel::Flumen
