// Stream modes and outgoing media of the engine: push source, SDP offers, put_frame, track switching.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpPushStreamSource.h"
#include "Http/Protocol/HttpHelper.h"
#include "Rtsp/RtspDefs.h"
#include "StreamSource/CodecTables.h"
#include "Util/SessionTracer.h"

#include "Corsa/DebugPoint.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Fundus/Time.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr int maxSdpMedia = 8;
constexpr size_t payloadNameLimit = 128;
constexpr int sdpRecvOnly = 1;
constexpr int sdpMediaAudio = 1;
constexpr uint32_t firstAudioTypeRow = 7;
constexpr int sessionKindNone = 0;
constexpr int traceKindDownload = 3;

// Media-session options of the track switches (72-byte records).
constexpr int optionTrackPlay = 9;
constexpr int optionTrackMask = 10;
constexpr int optionReceivedBytes = 1;
constexpr uint32_t trackPlayTimeoutMs = 60000;

struct TrackPlayOption {
    uint32_t enable = 1;
    uint32_t timeoutMs = trackPlayTimeoutMs;
    uint32_t mask = 0;
    uint32_t reserved0 = 0;
    uint8_t reserved[56] = {};
};
static_assert(sizeof(TrackPlayOption) == 72);

struct TrackMaskOption {
    uint32_t mask = 0;
    uint8_t reserved[68] = {};
};
static_assert(sizeof(TrackMaskOption) == 72);

uint64_t nowMs()
{
    return Fundus::CTime::getRealMilliSecond();
}

CHttpPushStreamSourceBase* pushSourceOf(Corsa::ILiveStreamSource* source)
{
    return dynamic_cast<CHttpPushStreamSourceBase*>(source);
}

} // namespace

int CHttpClientSessionImpl::getTraceKind(uint32_t type, uint32_t flags)
{
    switch (type) {
    case HttpClientStreamType::live:
        return SessionTraceInfo::mediaLive;
    case HttpClientStreamType::playback:
        return SessionTraceInfo::mediaPlayback;
    case HttpClientStreamType::talk:
        return SessionTraceInfo::mediaTalk;
    case HttpClientStreamType::download:
        return traceKindDownload;
    case HttpClientStreamType::visualTalk:
        if (flags & HttpClientTrack::video)
            return SessionTraceInfo::mediaLive;
        if (flags & HttpClientTrack::talkAudio)
            return SessionTraceInfo::mediaTalk;
        return sessionKindNone;
    default:
        return sessionKindNone;
    }
}

int CHttpClientSessionImpl::initStreamMode(const char* url, int mode, int type, unsigned int trackidFlags)
{
    void* self = static_cast<void*>(this);
    if (m_push_stream_src) {
        FLUMEN_LOG(logInfo, "[%p], CHttpPushStreamSource is created, push_stream_src:%p\n", self,
                   static_cast<void*>(m_push_stream_src));
        return 0;
    }
    if (static_cast<uint32_t>(type) == HttpClientStreamType::visualTalk) {
        if (trackidFlags >= HttpClientTrack::all) {
            FLUMEN_LOG(logError, "[%p], trackidFlags:%u invalid\n", self, trackidFlags);
            appendTrace("[trackidFlags invalid]");
            return -1;
        }
        m_trackidFlags = trackidFlags;
    }
    m_stream_mode = static_cast<uint32_t>(mode);
    m_stream_type = static_cast<uint32_t>(type);
    if (m_stream_mode == HttpClientStreamMode::push || m_stream_mode == HttpClientStreamMode::pushWithoutSdp) {
        m_push_stream_src =
            m_paasPushMode ? CHttpPaasStreamSource::create(url) : CHttpPushStreamSource::create(url);
        m_ownsPushSrc = true;
    }
    return 0;
}

int CHttpClientSessionImpl::initSdp(bool flag, AudioEncodeInfo& talkAudio)
{
    CHttpPushStreamSourceBase* source = pushSourceOf(m_push_stream_src);
    if (!source) {
        FLUMEN_LOG(logError, "[%p], stream_mode:%d or push_stream_src:%p invalid \n", static_cast<void*>(this),
                   static_cast<int>(m_stream_mode), static_cast<void*>(nullptr));
        appendTrace("[stream_mode or push_stream_src invalid]");
        return -1;
    }
    VideoEncodeInfo noVideo;
    AudioEncodeInfo noAudio;
    noAudio.channelCount = 0;
    return source->initSdp(flag, noVideo, noAudio, talkAudio);
}

int CHttpClientSessionImpl::initSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio)
{
    CHttpPushStreamSourceBase* source = pushSourceOf(m_push_stream_src);
    if (!source) {
        FLUMEN_LOG(logError, "[%p], stream_mode:%d or push_stream_src:%p invalid \n", static_cast<void*>(this),
                   static_cast<int>(m_stream_mode), static_cast<void*>(nullptr));
        appendTrace("[stream_mode or push_stream_src invalid]");
        return -1;
    }
    AudioEncodeInfo noTalk;
    noTalk.channelCount = 0;
    return source->initSdp(flag, video, audio, noTalk);
}

int CHttpClientSessionImpl::initBackSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio)
{
    CHttpPushStreamSourceBase* source = pushSourceOf(m_push_stream_src);
    if (!source) {
        FLUMEN_LOG(logError, "[%p], stream_mode:%d or push_stream_src:%p invalid \n", static_cast<void*>(this),
                   static_cast<int>(m_stream_mode), static_cast<void*>(nullptr));
        appendTrace("[stream_mode or push_stream_src invalid]");
        return -1;
    }
    return source->initBackSdp(flag, video, audio);
}

int CHttpClientSessionImpl::getMediaEncode(AudioEncodeInfo& out)
{
    void* self = static_cast<void*>(this);
    if (!m_sdp_parser) {
        FLUMEN_LOG(logError, "[%p], getMediaEncode args invalid, sdp_parser:%p \n", self,
                   static_cast<void*>(m_sdp_parser));
        appendTrace("[getMediaEncode args invalid]");
        return -1;
    }
    bool found = false;
    std::string name;
    int encodeType = -1;
    int frequency = -1;
    const int total = m_sdp_parser->getMediaTotal();
    for (int i = 0; i < total && i < maxSdpMedia; ++i) {
        // The server's back channel: the receive-only audio medium.
        if (m_sdp_parser->getSendRecvAttr(i) != sdpRecvOnly || m_sdp_parser->getMediaTypeByIndex(i) != sdpMediaAudio)
            continue;
        name = m_sdp_parser->getPayloadName(i).substr(0, payloadNameLimit);
        if (name.find("disable") != std::string::npos)
            break;
        int type = static_cast<int>(firstAudioTypeRow);
        COXAudioHeader::getEncodeTypeByName(name.c_str(), &type, 0);
        encodeType = type;
        frequency = m_sdp_parser->getSampleRate(i);
        found = true;
        break;
    }
    out.valid = found ? 1 : 0;
    out.channelCount = 1;
    out.tracks[0].configured = found ? 1 : 0;
    out.tracks[0].initialised = found ? 1 : 0;
    out.tracks[0].channelNo = 0;
    out.tracks[0].encodeType = static_cast<uint32_t>(encodeType);
    out.tracks[0].sampleRate = static_cast<uint32_t>(frequency);
    out.tracks[0].audioChannels = 1;
    FLUMEN_LOG(logInfo, "[%p], getMediaEncode initFlag:%d, PayloadName:%s, encode_type:%d, frequency:%d \n", self,
               found ? 1 : 0, name.c_str(), encodeType, frequency);
    return 0;
}

int CHttpClientSessionImpl::put_frame(int trackId, Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    CHttpPushStreamSourceBase* source = pushSourceOf(m_push_stream_src);
    if (!source) {
        FLUMEN_LOG(logError, "[%p], m_stream_mode:%d invalid or push stream src is null\n", self,
                   static_cast<int>(m_stream_mode));
        return -1;
    }
    // Encryption was asked for and cannot be done: the frame never goes out in the clear.
    if (encryptionBroken()) {
        FLUMEN_LOG(logError, "[%p], stream encryption not set up, drop the frame \n", self);
        return -1;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], trackid:%d, frame type:%d, sequence:%d, size:%d, pts:%llu \n", self, trackId,
                   frame.getType(), frame.getSequence(), static_cast<int>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts(0)));
    if (!m_streamModifier)
        return source->put_frame(trackId, frame);
    Corsa::CMediaFrame encoded;
    if (encryptFrame(trackId, frame, encoded) < 0)
        return -1;
    return source->put_frame(trackId, encoded);
}

int CHttpClientSessionImpl::switchTrackCheck(unsigned int flags, bool enable)
{
    void* self = static_cast<void*>(this);
    const char* verb = enable ? "enable" : "disable";
    if (m_stream_type != HttpClientStreamType::visualTalk) {
        FLUMEN_LOG(logError, "[%p], %s media stream_type:%d invalid \n", self, verb, static_cast<int>(m_stream_type));
        appendTrace(enable ? "[enable media stream_type invalid]" : "[disable media stream_type invalid]");
        return -1;
    }
    if (state() != HttpClientState::streaming) {
        FLUMEN_LOG(logError, "[%p], %s media state invalid \n", self, verb);
        appendTrace(enable ? "[enable media state invalid]" : "[disable media state invalid]");
        return -1;
    }
    if (flags >= HttpClientTrack::all) {
        FLUMEN_LOG(logError, "[%p], %s media trackidFlags:%u invalid\n", self, verb, flags);
        appendTrace(enable ? "[enable media trackidFlags invalid]" : "[disable media trackidFlags invalid]");
        return -1;
    }
    return 0;
}

int CHttpClientSessionImpl::enableMedia(unsigned int flags, const char* url)
{
    if (switchTrackCheck(flags, true) < 0)
        return -1;
    const bool video = (flags & HttpClientTrack::video) != 0;
    const bool talk = (flags & HttpClientTrack::talkAudio) != 0;
    const bool firstDone = talk ? m_firstAudioDone.load() : m_firstVideoDone.load();
    if ((video || talk) && (m_streamInfo.eventMask & HttpClientEventMask::startSuccess) && !firstDone &&
        m_playStartTime == 0 && m_sessionState) {
        m_playStartTime = nowMs();
        m_sessionState->setInitStart(getCurrentTimeString(), m_playStartTime);
        m_sessionState->setSourceInfo(-1, -1, getTraceKind(m_stream_type, flags), url ? url : m_url.c_str());
        if (m_media_session) {
            TrackPlayOption play;
            play.mask = flags & (HttpClientTrack::video | HttpClientTrack::talkAudio);
            m_media_session->setOption(optionTrackPlay, &play, sizeof play);
        }
    }
    if (m_tracer) {
        TrackPlayOption play;
        play.mask = flags & (HttpClientTrack::video | HttpClientTrack::video2 | HttpClientTrack::talkAudio);
        TrackMaskOption mask;
        if (flags & HttpClientTrack::talkAudio)
            mask.mask |= 0x20;
        if (flags & HttpClientTrack::audio2)
            mask.mask |= 0x80;
        if (m_media_session) {
            m_media_session->setOption(optionTrackPlay, &play, sizeof play);
            m_media_session->setOption(optionTrackMask, &mask, sizeof mask);
        }
        if (video || talk) {
            m_tracer->info().mediaKind = video ? SessionTraceInfo::mediaLive : SessionTraceInfo::mediaTalk;
            m_tracer->info().streamKind = static_cast<int32_t>(m_stream_type);
            m_tracer->tracerSendFirstReq();
        }
    }
    m_trackidFlags |= flags;
    CHttpHelper builder;
    const std::string target = url ? std::string(url) : m_url;
    const uint64_t now = nowMs();
    m_connectReqMark = now;
    m_reqMark = now;
    m_connectRspMark = 0;
    m_rspMark = 0;
    send_request(HpvClientMethod::play, target, builder, flags, true, true, nullptr);
    std::string seq;
    builder.getHead("Cseq", seq);
    m_enableSeq = seq;
    return 0;
}

int CHttpClientSessionImpl::disableMedia(unsigned int flags, const char* url)
{
    if (switchTrackCheck(flags, false) < 0)
        return -1;
    const bool video = (flags & HttpClientTrack::video) != 0;
    const bool talk = (flags & HttpClientTrack::talkAudio) != 0;
    if (m_tracer) {
        uint64_t received = 0;
        if (m_media_session)
            m_media_session->getOption(optionReceivedBytes, &received, sizeof received);
        m_tracer->info().recvMediaBytes = received;
        if (video || talk) {
            m_tracer->info().mediaKind = video ? SessionTraceInfo::mediaLive : SessionTraceInfo::mediaTalk;
            m_tracer->tracerStopMedia(false);
        }
    }
    // A toggle, as the server counts the switches.
    m_trackidFlags ^= flags;
    if (video)
        m_firstVideoDone = false;
    else if (talk)
        m_firstAudioDone = false;
    CHttpHelper builder;
    send_request(HpvClientMethod::pause, url ? std::string(url) : m_url, builder, flags, false, true, nullptr);
    return 0;
}

int CHttpClientSessionImpl::streamControl(const char* url)
{
    if (!url) {
        FLUMEN_LOG(logError, "[%p], stream control url invalid \n", static_cast<void*>(this));
        appendTrace("[stream control url invalid]");
        return -1;
    }
    CHttpHelper builder;
    send_request(HpvClientMethod::play, url, builder, HttpClientTrack::all, false, true, nullptr);
    return 0;
}

int CHttpClientSessionImpl::setIFrame()
{
    void* self = static_cast<void*>(this);
    if (m_stream_type != HttpClientStreamType::live && m_stream_type != HttpClientStreamType::visualTalk) {
        FLUMEN_LOG(logWarn, "[%p], setIFrame failed, only support live\n", self);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], setIFrame\n", self);
    Json::Value notice(Json::objectValue);
    notice["Method"] = "SetIFrame";
    return announce(notice);
}

int CHttpClientSessionImpl::announce(const Json::Value& info)
{
    if (info.empty()) {
        FLUMEN_LOG(logWarn, "[%p], Invalid announce info\n", static_cast<void*>(this));
        return -1;
    }
    CHttpHelper builder;
    builder.setHost(m_serverIp, m_serverPort);
    builder.appendHead("Connection", "keep-alive");
    for (const auto& header : m_extraHeaders)
        builder.appendHead(header.first, header.second);
    builder.appendHead("User-Agent", "Http Stream Client/1.0");
    builder.appendHead("Private-Type", "application/json");
    builder.appendBody(info.toStyledString());
    std::string url = m_url + (m_url.find('?') != std::string::npos ? "&" : "?") + "method=4";
    std::string text;
    builder.getRequest(m_usePrivateMethod ? HttpMethod::announce : HttpMethod::post, url, text);
    // No reply is awaited: the notice goes straight out.
    sendCommand(text);
    return 0;
}

int CHttpClientSessionImpl::appendRangeInfo(CHttpHelper& builder, const httpOxRangeInfo& range)
{
    void* self = static_cast<void*>(this);
    int result = -1;
    char text[128];
    if (range.rangeType == static_cast<int32_t>(HpvRangeType::time) ||
        range.rangeType == static_cast<int32_t>(HpvRangeType::frame)) {
        if (range.rangeStart >= 0.0) {
            const bool time = range.rangeType == static_cast<int32_t>(HpvRangeType::time);
            if (range.rangeEnd > 0.0)
                snprintf(text, sizeof text, time ? "npt=%.6f-%.6f" : "frame_rseq=%.0f-%.0f", range.rangeStart,
                         range.rangeEnd);
            else
                snprintf(text, sizeof text, time ? "npt=%.6f-" : "frame_rseq=%.0f-", range.rangeStart);
            result = builder.appendHead("Range", text);
            if (result < 0)
                FLUMEN_LOG(logWarn, "[%p], append range fail\n", self);
        }
    } else {
        FLUMEN_LOG(logInfo, "[%p], not append rangeinfo, rangeType:%d \n", self, range.rangeType);
    }
    if (range.speed == 0.0f)
        return result;
    snprintf(text, sizeof text, "%.6f", static_cast<double>(range.speed));
    result = builder.appendHead(range.useScale ? "Scale" : "Speed", text);
    if (result < 0)
        FLUMEN_LOG(logWarn, "[%p], append speed fail\n", self);
    return result;
}

} // namespace Ostrel::Flumen
