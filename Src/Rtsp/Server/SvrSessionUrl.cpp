// What a server session reads from its request URL.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Component/ComponentHelper.h"
#include "Corsa/Random.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Util/LogRedact.h"
#include "Tessel/SockStream.h"
#include "Util/SessionTracer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

constexpr size_t maxUrlLength = 1023;

// The mapped URL without its "traceinfo=" pair (what the host's URL parser
// gets: the trace switch is ours).
std::string withoutTraceInfo(const std::string& url)
{
    size_t at = url.find("&traceinfo=");
    if (at == std::string::npos)
        return url;
    size_t end = url.find('&', at + 1);
    return url.substr(0, at) + (end == std::string::npos ? std::string() : url.substr(end));
}

struct UrlSettings {
    SettingProc srcTypeProc{};
    SettingProc urlMapProc{};
    SettingProc urlParserProc{};
    bool liveNoreuse = false;
    bool charMap = false;
};

UrlSettings readUrlSettings()
{
    Fundus::CGuard guard(sharedSessionConfigMutex());
    const RtspSvrSessionConfig& config = sharedSessionConfigLocked();
    UrlSettings settings;
    settings.srcTypeProc = config.srcTypeProc;
    settings.urlMapProc = config.urlMapProc;
    settings.urlParserProc = config.urlParserProc;
    settings.liveNoreuse = config.liveNoreuse != 0;
    settings.charMap = config.charMap != 0;
    return settings;
}

} // namespace

std::string CSvrSessionBase::requestUrlOf(const char* request)
{
    if (!request)
        return {};
    std::string_view text(request);
    text = text.substr(0, text.find_first_of("\r\n"));
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + 7 <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, "rtsp://", 7) == 0 ||
            (i + 8 <= text.size() && strncasecmp(text.data() + i, "rtsps://", 8) == 0)) {
            at = i;
            break;
        }
    }
    if (at == std::string_view::npos)
        return {};
    size_t end = text.find_first_of(", \t", at);
    if (end == std::string_view::npos)
        end = text.size();
    return std::string(text.substr(at, std::min(end - at, maxUrlLength)));
}

int CSvrSessionBase::parse_url(const char* url)
{
    void* self = static_cast<void*>(this);
    const UrlSettings settings = readUrlSettings();
    if (settings.srcTypeProc.empty() && settings.urlMapProc.empty()) {
        FLUMEN_LOG(logError, "[%p], urlmapprc or url invalid \n", self);
        appendErrorText("[urlmapprc or url invalid]");
        return -1;
    }
    if (!url || !*url) {
        FLUMEN_LOG(logError, "[%p], url invalid \n", self);
        appendErrorText("[url invalid]");
        return -1;
    }
    const std::string requestUrl(url, strnlen(url, maxUrlLength));

    char mapped[maxUrlLength + 1] = "";
    int kind = SrcKind::undecided;
    if (!settings.srcTypeProc.empty()) {
        srcTypeProc(&kind, requestUrl.c_str(), mapped);
    } else if (!settingProcAs<UrlMapProc>(settings.urlMapProc)(requestUrl.c_str(), mapped, sizeof mapped)) {
        FLUMEN_LOG(logError, "[%p], url map fail\n", self);
        FLUMEN_LOG(logDebug, "[%p], url map fail, url:%s \n", self, redactUrlForLog(requestUrl).c_str());
        appendErrorText("[url map fail]");
        return -1;
    }
    mapped[maxUrlLength] = '\0';
    const std::string mappedUrl = mapped;

    CRtspUrlParser parser;
    if (!parser.parseUrl(mappedUrl)) {
        FLUMEN_LOG(logError, "[%p], parser url fail \n", self);
        FLUMEN_LOG(logDebug, "[%p], parser url fail, invalid url:%s\n", self, redactUrlForLog(mappedUrl).c_str());
        appendErrorText("[parser url fail]");
        return -1;
    }

    // Filled aside and stored at the end: a failure leaves the session's
    // fields as they were (the source-kind cache is srcTypeProc's).
    SvrUrlInfo info;
    {
        Fundus::CGuard guard(m_sessionMutex);
        info = m_urlInfo;
    }
    info.urlType = kind == SrcKind::live       ? CRtspUrlParser::urlLive
                   : kind == SrcKind::playback ? CRtspUrlParser::urlVod
                                               : parser.getUrlType();
    if (info.urlType == CRtspUrlParser::urlLive) {
        UrlKeyInfo key;
        if (parser.getKeyInfo(key) == 0) {
            info.channel = key.channel >= 1 ? key.channel - 1 : -1;
            info.subtype = key.subtype < 0 ? -1 : key.subtype;
        } else {
            FLUMEN_LOG(logDebug, "[%p], get key info from url(%s) failed\n", self, redactUrlForLog(mappedUrl).c_str());
            info.channel = -1;
        }
    } else if (info.urlType == CRtspUrlParser::urlVod) {
        PlaybackInfo playback;
        if (parser.getPlaybackInfo(playback) == 0) {
            info.channel = playback.timeInfo.channel >= 1 ? playback.timeInfo.channel - 1 : -1;
            info.subtype = playback.timeInfo.subtype < 0 ? -1 : playback.timeInfo.subtype;
        } else {
            FLUMEN_LOG(logDebug, "[%p], get playbackInfo info from url(%s) failed\n", self,
                       redactUrlForLog(mappedUrl).c_str());
        }
    } else {
        FLUMEN_LOG(logInfo, "[%p], unknow url type:%d \n", self, info.urlType);
    }

    if (!settings.urlParserProc.empty()) {
        SvrUrlKeyInfo key;
        std::string streamId, sessionId;
        const std::string forHost = withoutTraceInfo(mappedUrl);
        if (settingProcAs<UrlParserProc>(settings.urlParserProc)(forHost.c_str(), key, streamId, sessionId)) {
            if (key.type == CRtspUrlParser::urlLive || key.type == CRtspUrlParser::urlVod) {
                const bool live = key.type == CRtspUrlParser::urlLive;
                const int32_t channel = live ? key.liveChannel : key.playbackChannel;
                const int32_t subtype = live ? key.liveSubtype : key.playbackSubtype;
                info.urlType = key.type;
                if (channel >= 1)
                    info.channel = channel - 1;
                if (subtype >= 0)
                    info.subtype = subtype;
            }
        }
    }

    info.multicast = parser.isMulticast();
    info.packetType = parser.getPackType();
    info.multicastRtpPrivate = info.multicast && info.packetType == Corsa::formRtpPrivate;
    info.urlStyle = parser.getProtoType();
    info.srtpMode = parser.getSrtpMode();
    info.decDescri = parser.getDecDescri();
    info.speed = parser.getSpeed();
    info.scale = parser.getScale();
    std::string extSource;
    parser.getExtSourceInfo(extSource);
    if (!extSource.empty() || info.rare.held())
        info.rare->extSourceInfo = std::move(extSource);
    info.ssm = parser.isSsm();
    info.withAudio = parser.isWithAudio() ? 1 : 0;

    if (m_traceLevel == CRtspUrlParser::traceNone) {
        if (parser.getTraceInfo() == CRtspUrlParser::traceDebug) {
            m_traceLevel = CRtspUrlParser::traceDebug;
            m_sessionEvent.eventMask |= reportAllBits;
        } else if (parser.getTraceInfo() == CRtspUrlParser::traceNormal) {
            m_traceLevel = CRtspUrlParser::traceNormal;
            m_sessionEvent.eventMask |= reportNormalTrace;
        }
    }

    info.content = parser.getContent();
    if (info.rare.held())
        info.rare->multicastSourceId.clear();
    if (info.multicast) {
        std::string& id = info.rare->multicastSourceId;
        id = info.content;
        if (info.multicastRtpPrivate)
            id += "&oxpacket=true";
        if (m_ipv6)
            id += "&iptype=ipv6";
    } else if (info.urlType == CRtspUrlParser::urlLive && (settings.liveNoreuse || !parser.isLiveReuse())) {
        info.content += "&session=" + ownSourceToken();
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        info.srcKind = m_urlInfo.srcKind;
        if (m_urlInfo.rare.held() || info.rare.held())
            info.rare->realUrl = m_urlInfo.rare.view().realUrl;
        m_urlInfo = info;
    }
    FLUMEN_LOG(logInfo, "[%p], urltype:%d, channel:%d, subtype:%d \n", self, info.urlType, info.channel,
               info.subtype);

    if (m_report.state) {
        const int sourceKind = m_isTalk ? 4 : info.urlType == CRtspUrlParser::urlVod ? 2 : 1;
        Component::CComponentHelper::setAsCurrentUser(m_report.state.getClient());
        m_report.state->setSourceInfo(info.channel, info.subtype, sourceKind, requestUrl.c_str());
    }
    return 0;
}

std::string CSvrSessionBase::ownSourceToken()
{
    // A number no other session of the process has, and a random part: the
    // text goes to the source and back to the client in the session's URL,
    // so it tells nothing of this process (no address) and cannot be
    // guessed to share another viewer's source.
    static std::atomic<uint32_t> s_sessions{0};
    if (m_ownSourceToken == 0)
        m_ownSourceToken = (static_cast<uint64_t>(s_sessions.fetch_add(1) + 1) << 32) | Corsa::random_uint32();
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(m_ownSourceToken));
    return text;
}

int CSvrSessionBase::parse_push_url(const char* url)
{
    void* self = static_cast<void*>(this);
    if (!url || !*url) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", self);
        appendErrorText("[args invalid]");
        return -1;
    }
    std::string_view text(url, strnlen(url, maxUrlLength));
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + 7 <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, "rtsp://", 7) == 0) {
            at = i;
            break;
        }
    }
    if (at == std::string_view::npos) {
        FLUMEN_LOG(logError, "[%p], locate rtsp flag fail\n", self);
        FLUMEN_LOG(logDebug, "[%p], locate rtsp flag fail, url:%s\n", self, redactUrlForLog(std::string(text)).c_str());
        appendErrorText("[locate rtsp flag fail]");
        return -1;
    }
    text.remove_prefix(at + 7);
    // A URL that ends after the host and port names no stream path: it
    // is accepted and leaves the session URL as it was.
    size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return 0;
    std::string_view rest = text.substr(slash + 1);
    if (!rest.empty()) {
        Fundus::CGuard guard(m_sessionMutex);
        m_urlInfo.content.assign(rest.data(), rest.size());
    }
    return 0;
}

void CSvrSessionBase::setTracerUrlInfo(const char* request)
{
    std::string url = requestUrlOf(request);
    if (url.empty() || !m_tracer)
        return;
    const UrlSettings settings = readUrlSettings();
    if (settings.charMap)
        url = dealEscapeUrl(url.c_str(), static_cast<unsigned>(url.size()));

    SvrUrlKeyInfo key;
    std::string streamId, sessionId;
    if (!settings.urlParserProc.empty())
        settingProcAs<UrlParserProc>(settings.urlParserProc)(url.c_str(), key, streamId, sessionId);

    int streamType = 0;
    if (!settings.srcTypeProc.empty()) {
        char mapped[maxUrlLength + 1] = "";
        int kind = SrcKind::undecided;
        srcTypeProc(&kind, url.c_str(), mapped);
        mapped[maxUrlLength] = '\0';
        if (kind == SrcKind::live)
            streamType = (std::strstr(mapped, "subtype=5") || std::strstr(mapped, "subtype=talkback"))
                             ? SessionTraceInfo::mediaTalk
                             : SessionTraceInfo::mediaLive;
        else if (kind == SrcKind::playback)
            streamType = SessionTraceInfo::mediaPlayback;
    }

    SessionTraceInfo& trace = m_tracer->info();
    trace.url = url;
    trace.traceId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    trace.mediaKind = streamType;
    trace.mode = TraceMode::server;
    trace.streamProtocol = SessionTraceInfo::protocolRtsp;
    trace.paasStreamId = streamId;
    trace.paasSessionId = sessionId;
    trace.sockFd = m_sock ? m_sock->GetHandle() : -1;
    m_tracer->tracerInit();
}

} // namespace Ostrel::Flumen
