// The frame path of the local playback source: the probe that describes
// the recording from its first frames, then delivery to the session with
// the end-of-playback events.
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "StreamSource/CodecTables.h"
#include "StreamSource/LocalVodStreamSource.h"
#include "StreamSource/SourceHelpers.h"
#include "Util/LogRedact.h"

#include <json/writer.h>

#include <cinttypes>
#include <cstdio>

namespace Ostrel::Flumen {

namespace {

bool isAssistType(int t) { return t == 'X' || t == 'W' || t == 'M'; }

std::string styled(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, v);
}

} // namespace

bool CLocalVodStreamSource::traceSelected(const char* func) const { return Corsa::streamDebugSelected(__FILE__, func); }

void CLocalVodStreamSource::reportSdp(int event)
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    reportEvent(event, parser ? parser->getStream() : std::string());
}

bool CLocalVodStreamSource::answer_empty_packet(const char* kind, bool probing)
{
    if (m_packetType == Stream::IStreamSource::packetLast) {
        FLUMEN_LOG(logWarn, "[%p], %s StreamSource playback completed\n", static_cast<void*>(this), kind);
        reportEvent(Corsa::streamEventPlayOver, std::string());
        return true;
    }
    int code = 0;
    m_streamSource->getErrorCode(code);
    if (code == Stream::IStreamSource::errKeyServiceDown) {
        FLUMEN_LOG(logWarn, "[%p], streamError Kms Unavailable\n", static_cast<void*>(this));
        reportEvent(Corsa::streamEventInitSdpFailed, keyServiceDownText());
        return true;
    }
    if (probing)
        return false;
    int type = Stream::IStreamSource::packetOrdinary;
    m_streamSource->getPacketType(type);
    if (type == Stream::IStreamSource::packetEnd) {
        FLUMEN_LOG(logWarn, "[%p], %s StreamSource playback completed\n", static_cast<void*>(this), kind);
        reportEvent(Corsa::streamEventPlayOver, std::string());
    } else {
        FLUMEN_LOG(logWarn, "[%p], invalid packet, packeType %d\n", static_cast<void*>(this), type);
        reportEvent(Corsa::streamEventInterException, std::string());
    }
    return true;
}

void CLocalVodStreamSource::handle_frame(const Stream::CMediaFrame& packet)
{
    if (m_initFlag == sdpFailed || !m_streamSource) {
        FLUMEN_LOG(logError, "[%p], param invalid\n", static_cast<void*>(this));
        return;
    }
    if (!packet.valid() || packet.size() == 0) {
        const int state = m_initFlag;
        if (!answer_empty_packet("VOD", sdpNotBuilt(state))) {
            Corsa::CMediaFrame none;
            init_sdp(none);
        }
        return;
    }
    Corsa::CMediaFrame frame(packet);
    uint32_t declared = 0;
    if (!acceptPrivateFrame(this, frame, m_frameErrCode, declared))
        return;
    if (traceSelected(__PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%d, size=%u, head->length=%u, pts=%" PRIu64 ", sequence=%d \n",
                   static_cast<void*>(this), frame.getType(), static_cast<unsigned>(frame.size()), declared,
                   frame.getPts(), frame.getSequence());
    const int type = frame.getType();
    if (type == 'A')
        ++m_audioTotalCount;
    else if (Corsa::FrameType::isVideo(type))
        ++m_videoTotalCount;
    const int state = m_initFlag;
    if (sdpNotBuilt(state)) {
        init_sdp(frame);
        return;
    }
    deliver(frame);
}

void CLocalVodStreamSource::deliver(Corsa::CMediaFrame& frame)
{
    int packetType = Stream::IStreamSource::packetOrdinary;
    const bool answered = m_streamSource->getPacketType(packetType);
    m_packetType = answered ? packetType : Stream::IStreamSource::packetOrdinary;
    const int type = frame.getType();
    int index = noMedia;
    bool known = true;
    if (Corsa::FrameType::isVideo(type)) {
        index = m_videoMediaIndex;
    } else if (type == 'A') {
        const int slot = m_sdpMaker.get_audio_index(m_audioEncodeInfo, frame);
        if (slot != AudioSlot::first && slot != AudioSlot::second) {
            FLUMEN_LOG(logError, "[%p], invalid audio audioindex %d\n", static_cast<void*>(this), slot);
            return;
        }
        index = m_audioMediaIndex[slot];
    } else if (isAssistType(type)) {
        index = m_assistMediaIndex;
    } else {
        known = false;
    }
    if (!known || index < 0 || index >= noMedia || !m_mediaEnabled[index])
        return;
    if (getWriteOption() || m_dumpOpen.load(std::memory_order_relaxed)) {
        char stem[64];
        std::snprintf(stem, sizeof(stem), "playback_enc_%p", static_cast<void*>(this));
        dumpFrame(m_content, stem, frame.getBuffer(), frame.size());
    }
    Corsa::SourceFrameProc proc = m_frameProc;
    if (!proc.empty()) {
        if (!m_modifier) {
            proc(index, frame);
        } else {
            Corsa::CMediaFrame out;
            if (!m_modifier->encode(index, frame, out)) {
                std::string text;
                if (m_modifier->getError(false, text))
                    reportEvent(Corsa::streamEventEncryptFailed, text);
            }
            if (traceSelected(__PRETTY_FUNCTION__))
                FLUMEN_LOG(logConsole, "[%p], frame_type=%d, size=%u, pts=%" PRIu64 ", sequence=%d, getNewFormat = %d\n",
                           static_cast<void*>(this), out.getType(), static_cast<unsigned>(out.size()), out.getPts(),
                           out.getSequence(), out.getNewFormat());
            if (out.valid())
                proc(index, out);
            else
                FLUMEN_LOG(logError, "[%p], outframe invalid, drop the frame \n", static_cast<void*>(this));
        }
    }
    if (!answered) {
        FLUMEN_LOG(logError, "[%p], IStreamSource do not implement getPacketType()!\n", static_cast<void*>(this));
        reportEvent(Corsa::streamEventInterException, std::string());
    } else if (m_packetType == Stream::IStreamSource::packetLast) {
        FLUMEN_LOG(logInfo, "[%p], content:%s play complete!\n", static_cast<void*>(this),
                   redactUrlForLog(m_content).c_str());
        reportEvent(Corsa::streamEventFilePlayComplete, std::string());
    }
}

void CLocalVodStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    int r = init_encode_info(frame);
    if (r == sdpBuildWaiting)
        return;
    if (r == sdpBuilt)
        r = build_sdp();
    m_streamSource->stop(hostFrameProc());
    if (r < 0) {
        FLUMEN_LOG(logWarn, "[%p], init sdp failed, modifier:%p \n", static_cast<void*>(this),
                   static_cast<void*>(m_modifier.get()));
        m_initFlag = sdpFailed;
        reportEvent(Corsa::streamEventInitSdpFailed, std::string());
    } else {
        FLUMEN_LOG(logInfo, "[%p], init sdp success, modifier:%p \n", static_cast<void*>(this),
                   static_cast<void*>(m_modifier.get()));
        m_initFlag = sdpReady;
        reportSdp(Corsa::streamEventInitSdpSuccess);
        reportSdp(Corsa::streamEventSourceReady);
    }
    FLUMEN_LOG(logInfo, "[%p], CLocalVodStreamSource::init_sdp  m_streamSource->stop end\n",
               static_cast<void*>(this));
}

int CLocalVodStreamSource::build_sdp()
{
    int r = 1;
    CStreamSource::init_sdp();
    m_sdpMaker.init_vod_range(static_cast<double>(m_fileRange.durationUs / 1000000u));
    const std::string masked = redactUrlForLog(m_content);
    bool videoFailed = false;
    if (m_videoEncodeInfo.valid) {
        if (init_video_sdp() < 0) {
            FLUMEN_LOG(logError, "[%p], content:%s init video sdp failed!\n", static_cast<void*>(this),
                       masked.c_str());
            addErrInfo("combine video sdp failed");
            r = -1;
            videoFailed = true;
        } else {
            m_videoMediaIndex = 0;
        }
    }
    if (!videoFailed && m_audioEncodeInfo.valid) {
        if (init_audio_sdp() >= 0) {
            Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
            if (!parser) {
                FLUMEN_LOG(logError, "[%p], sdpparser invalid\n", static_cast<void*>(this));
                r = -1;
            } else {
                audioTrackIndexes(this, *parser, m_audioMediaIndex);
            }
        } else if (!m_audioWeakCheck) {
            FLUMEN_LOG(logError, "[%p], content:%s init audio sdp failed!\n", static_cast<void*>(this),
                       masked.c_str());
            addErrInfo("combine audio sdp failed");
            r = -1;
        }
    }
    init_assist_sdp();
    m_assistMediaIndex = 3;
    if (m_modifier) {
        Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
        if (parser && !m_modifier->initSdp(*parser)) {
            FLUMEN_LOG(logError, "[%p], m_modifier->initSdp failed \n", static_cast<void*>(this));
            addErrInfo("combine encrypt sdp failed");
            r = -1;
        }
    }
    return r;
}

void CLocalVodStreamSource::use_host_description()
{
    Json::Value format;
    if (getEncodeFormat(format) < 0) {
        FLUMEN_LOG(logDebug, "[%p], getEncodeFormat failed \n", static_cast<void*>(this));
        m_audioEncodeInfo.channelCount = 1;
        m_audioEncodeInfo.tracks[0].configured = 1;
        GetEncStat = hostFormatUnknown;
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], getEncodeFormat success!\nformat:\n%s\n", static_cast<void*>(this),
               styled(format).c_str());
    const Json::Value& audio = format["Audio"];
    if (!format["AudioEnable"].isBool() || !audio.isObject() || !audio["Compression"].isString() ||
        !audio["Frequency"].isInt()) {
        if (m_audioWeakCheck) {
            FLUMEN_LOG(logInfo, "[%p], audioWeakCheck \n", static_cast<void*>(this));
            GetEncStat = hostFormatNoAudio;
        } else {
            GetEncStat = hostFormatUnknown;
        }
        return;
    }
    if (!format["AudioEnable"].asBool()) {
        FLUMEN_LOG(logDebug, "[%p], audio unenable!\n", static_cast<void*>(this));
        GetEncStat = hostFormatNoAudio;
        return;
    }
    const int mode = audio["Mode"].isInt() ? audio["Mode"].asInt() : 0;
    FLUMEN_LOG(logDebug, "[%p], get audio mode %d\n", static_cast<void*>(this), mode);
    int encoding = 0;
    if (COXAudioHeader::getEncodeTypeByName(audio["Compression"].asCString(), &encoding, mode) < 0) {
        if (m_audioWeakCheck) {
            FLUMEN_LOG(logInfo, "[%p], audioWeakCheck \n", static_cast<void*>(this));
            GetEncStat = hostFormatNoAudio;
            return;
        }
        encoding = Corsa::OXAudioEncode::g711;
    }
    const int rate = audio["Frequency"].asInt();
    const uint32_t inputValue = hostAudioInputValue();
    const Json::Value& channels = audio["Channels"];
    const bool listed = channels.isArray() && !channels.empty();
    const int count = listed ? static_cast<int>(channels.size()) : 1;
    m_audioEncodeInfo.channelCount = count < maxAudioTracks ? count : maxAudioTracks;
    for (int i = 0; i < count && i < maxAudioTracks; ++i) {
        AudioTrackInfo& t = m_audioEncodeInfo.tracks[i];
        t.configured = 1;
        t.initialised = 1;
        t.channelNo = listed && channels[i].isInt() ? channels[i].asInt() : 0;
        t.encodeType = static_cast<uint32_t>(encoding);
        t.sampleRate = static_cast<uint32_t>(rate);
        t.audioChannels = inputValue;
    }
    m_audioEncodeInfo.valid = 1;
    GetEncStat = hostFormatAudio;
}

int CLocalVodStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const std::string masked = redactUrlForLog(m_content);
    InitFrameStats& s = m_frameStats;
    if (!frame.valid() || frame.size() == 0) {
        if (!m_videoEncodeInfo.valid && !m_audioEncodeInfo.valid) {
            FLUMEN_LOG(logWarn, "[%p], content:%s local vod streamsource finish frame init failed \n",
                       static_cast<void*>(this), masked.c_str());
            return sdpBuildFailed;
        }
        FLUMEN_LOG(logInfo, "[%p], content:%s frame init success, videoInit:%d, audioInit:%d \n",
                   static_cast<void*>(this), masked.c_str(), m_videoEncodeInfo.valid, m_audioEncodeInfo.valid);
        return sdpBuilt;
    }
    if (GetEncStat == hostFormatUnasked) {
        use_host_description();
        if (GetEncStat == hostFormatNoAudio && m_videoEncodeInfo.valid)
            return sdpBuilt;
    }
    const int type = frame.getType();
    if (Corsa::FrameType::isKey(type)) {
        ++m_videoInitCount;
        if (!m_videoEncodeInfo.valid) {
            if (CStreamSource::init_video_encode_info(frame) < 0) {
                FLUMEN_LOG(logError, "[%p], content:%s init video failed!\n", static_cast<void*>(this),
                           masked.c_str());
                m_frameErrCode = frameVideoDataErr;
                return sdpBuildFailed;
            }
            if (m_videoEncodeInfo.gop != 0)
                s.noMediaLimit = static_cast<int32_t>(m_videoEncodeInfo.gop);
            if (m_videoEncodeInfo.frameRate != 0)
                s.maxInitFrames = 2 * static_cast<int32_t>(m_videoEncodeInfo.frameRate) + 50;
        }
        ++s.init_video_count;
    } else if (type == 'A') {
        ++m_audioInitCount;
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0) {
            if (m_audioWeakCheck) {
                FLUMEN_LOG(logDebug, "[%p], content:%s audioWeakCheck \n", static_cast<void*>(this),
                           masked.c_str());
                return sdpBuildWaiting;
            }
            FLUMEN_LOG(logError, "[%p], content:%s init audio failed!\n", static_cast<void*>(this), masked.c_str());
            m_frameErrCode = frameAudioDataErr;
            return sdpBuildFailed;
        }
        ++s.init_audio_count;
    } else if (type == Corsa::FrameType::videoP || type == Corsa::FrameType::videoB ||
               type == Corsa::FrameType::pAlt2) {
        ++s.init_video_count;
    }
    const int v = s.init_video_count;
    const int a = s.init_audio_count;
    const bool videoDone = m_videoEncodeInfo.valid != 0;
    const bool audioDone = m_audioEncodeInfo.valid != 0;
    if (v >= 1 && !videoDone && v > s.noMediaLimit) {
        FLUMEN_LOG(logInfo, "[%p], No video, acount=%d, ainitflag=%d,url=%s \n", static_cast<void*>(this), a,
                   m_audioEncodeInfo.valid, masked.c_str());
        return sdpBuilt;
    }
    if (v >= 1 && videoDone && v > s.noMediaLimit && a == 0) {
        FLUMEN_LOG(logInfo, "[%p], No audio!url=%s \n", static_cast<void*>(this), masked.c_str());
        return sdpBuilt;
    }
    if (v == 0 && a > 50) {
        FLUMEN_LOG(logInfo, "[%p], No video!url=%s \n", static_cast<void*>(this), masked.c_str());
        return sdpBuilt;
    }
    if (videoDone && (audioDone || GetEncStat == hostFormatNoAudio)) {
        FLUMEN_LOG(logInfo,
                   "[%p], content:%s local vod streamsource init success, videoEnc initFlag:%d, audioEnc "
                   "initFlag:%d, GetEncStat:%d\n",
                   static_cast<void*>(this), masked.c_str(), m_videoEncodeInfo.valid, m_audioEncodeInfo.valid,
                   GetEncStat);
        return sdpBuilt;
    }
    if (v + a > s.maxInitFrames) {
        FLUMEN_LOG(logInfo, "[%p], content:%s frame count reach max[%d], we think init finished!\n",
                   static_cast<void*>(this), masked.c_str(), s.maxInitFrames);
        return sdpBuilt;
    }
    return sdpBuildWaiting;
}

} // namespace Ostrel::Flumen
