// DESCRIBE: the first step of a pull session. The handler prepares the
// media session and asks it to create the media; the reply itself is sent
// when the media session reports the SDP (onSdpEvent).
#include "Rtsp/Server/SvrSessionBase.h"

#include "Flumen/SdpMaker.h"

#include "Component/Component.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/Session/MediaSession.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Multicast/MulticastAddrInfo.h"
#include "Multicast/RtspMulticastChannel.h"
#include "Multicast/RtspMulticastService.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Rtsp/Server/SessionEventHandler.h"
#include "StreamSource/StreamEncryptSettings.h"
#include "StreamSource/StreamSourceCreation.h"

#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// The Require tag of the audio back channel (talkback from the client).
constexpr const char* backChannelRequireTag = "www.onvif.org/ver20/backchannel";

// Plain case-sensitive substring search, so a tag matches anywhere in the text: a field named
// "Proxy-Require" passes the test for "Require" too.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The five words of media-session option 2 (frame events).
struct FrameEventOption {
    // Starts from the server-wide sendFrameEventMask; deal_describe_request ORs in 0x4 for
    // lost-frame reports and 0x8 for delay reports.
    uint32_t mask;
    uint32_t lostFrameMs;
    uint32_t delayMs;
    uint32_t videoDelayThresholdMs;
    uint32_t audioDelayThresholdMs;
};
// The struct is handed to setOption as raw bytes with its size, so its layout is part of the
// contract: five 4-byte words without padding give 20. Adding or widening a field stops the build
// here.
static_assert(sizeof(FrameEventOption) == 20);

// What DESCRIBE reads of the server-wide settings, copied under their mutex.
struct DescribeSettings {
    uint8_t gbCascadeSupport = 0;
    uint32_t subscribeRtspState = 0;
    // Reduced from a stream type mask to a yes or no: any non-zero mask counts as on.
    bool mediaFlowCalc = false;
    uint32_t sendFrameEventMask = 0;
    int32_t timeZone = 13;
    int32_t syncPts = 0;
    SettingProc rtpPtsInitProc{};
    uint8_t rtpExtraNtp = 0;
    // Goes to the VOD I-frame-first option and is used only for urlVod sessions; the log text
    // there prints the value as a disable flag.
    uint8_t byteOption73 = 0;
    uint8_t vodStreamUtcSupport = 0;
    SettingProc liveSrcCreateProc{};
    SettingProc vodSrcCreateProc{};
};

// Returns a copy by value so that the rest of DESCRIBE works without the mutex and sees one
// consistent set of settings, even if the shared configuration changes meanwhile.
DescribeSettings describeSettings()
{
    DescribeSettings s;
    Fundus::CGuard guard(sharedSessionConfigMutex());
    // This reference may be used only while the guard is held. Every value needed later has to be
    // copied into s before the return releases the lock.
    const RtspSvrSessionConfig& c = sharedSessionConfigLocked();
    s.gbCascadeSupport = c.gbCascadeSupport;
    s.subscribeRtspState = c.subscribeRtspState;
    s.mediaFlowCalc = c.mediaFlowCalc.streamTypeMask != 0;
    s.sendFrameEventMask = c.sendFrameEventMask;
    s.timeZone = c.timeZone;
    s.syncPts = c.syncPts;
    s.rtpPtsInitProc = c.rtpPtsInitProc;
    s.rtpExtraNtp = c.rtpExtraNtp;
    s.byteOption73 = c.byteOption73;
    s.vodStreamUtcSupport = c.vodStreamUtcSupport;
    s.liveSrcCreateProc = c.liveSrcCreateProc;
    s.vodSrcCreateProc = c.vodSrcCreateProc;
    return s;
}

} // namespace

// Common way out for a refused request: records the reason text, finishes the request with the
// given status, then ends the session with the exit code. The return value is the constant -1, so
// callers can write "return fail(...)". A null or empty reason adds no text.
int CSvrSessionBase::failRequest(uint32_t cseq, int method, uint32_t status, uint32_t exitCode, const char* reason)
{
    if (reason != nullptr && reason[0] != '\0')
        appendErrorText(reason);
    // The request is finished before the session exit runs, so the status is handed over first.
    // Without a state machine that step is skipped, but the session still exits.
    if (m_stateMachine != nullptr)
        m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), status, exitCode);
    on_session_exit(exitCode);
    return -1;
}

// Returns 0 once media creation has been started and -1 on refusal. Apart from the first check,
// each refusal goes through failRequest, which also ends the session.
int CSvrSessionBase::deal_describe_request()
{
    // Without the request data there is no cseq, and without the state machine nothing can finish
    // the request, so this returns directly instead of going through failRequest.
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t cseq = m_rtspInfo->describe->cseq;
    // Binds the sequence number and the DESCRIBE method, leaving each refusal to name only its
    // status, exit code and reason.
    auto fail = [&](uint32_t status, uint32_t exitCode, const char* reason) {
        return failRequest(cseq, rtspDescribe, status, exitCode, reason);
    };

    // One session object takes one media session. A second DESCRIBE arriving while one is set gets
    // a bad request status instead of replacing it.
    if (m_mediaSession != nullptr) {
        FLUMEN_LOG(logError, "[%p], media_info.media_session has create already !\n", static_cast<void*>(this));
        return fail(rtspStatusBadRequest, SessionExit::refusedRequest, "[media_info.media_session has create already]");
    }

    // Taken once, before any header is judged; all later decisions in this function use this
    // snapshot.
    const DescribeSettings settings = describeSettings();

    int kind = Corsa::MediaCreateInfoRequest::kindSend;
    // Flags add up across separate header fields, but within one field only the first matching tag
    // counts because of the else-if chain. With no matching tag the kind stays kindSend.
    for (const RtspHeaderField& field : m_rtspInfo->describe->reqFields) {
        if (!contains(field.name, "Require"))
            continue;
        if (contains(field.value, backChannelRequireTag)) {
            kind = Corsa::MediaCreateInfoRequest::kindSendBackChannel;
            m_isTalk = true;
        } else if (contains(field.value, "GB28181_Cascade")) {
            if (settings.gbCascadeSupport != 0)
                m_gbCascade = true;
            else
                FLUMEN_LOG(logWarn, "[%p], unsupport GB28181_Cascade\n", static_cast<void*>(this));
        } else if (contains(field.value, "Onvif_Playback")) {
            m_onvifPlayback = true;
        }
    }

    // Has to come before everything below, since the security checks, the choice of multicast and
    // the media request all read m_urlInfo.
    if (parse_url(m_rtspInfo->url.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], parse_url fail\n", static_cast<void*>(this));
        // A request URL can carry credentials, so it passes through redactUrlForLog before it is
        // logged, here and below.
        FLUMEN_LOG(logDebug, "[%p], parse_url failed, url:%s \n", static_cast<void*>(this),
                   redactUrlForLog(m_rtspInfo->url).c_str());
        return fail(rtspStatusNotFound, SessionExit::refusedRequest, "[parse_url] fail]");
    }
    FLUMEN_LOG(logDebug, "[%p], request url:%s\n", static_cast<void*>(this), redactUrlForLog(m_rtspInfo->url).c_str());

    // Both the blocking and the asynchronous TLS socket types count. A further TLS type would have
    // to be added here, or its sessions would be treated as plain connections.
    const bool tls = m_sockType == Tessel::CSock::SOCK_TYPE_SSL || m_sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    // Keys offered in an SDP travel as they stand: SRTP keys (SDES, MIKEY)
    // and a MIKEY message under an empty pre-shared key go only over TLS,
    // as the socket tells, whatever the URL says.
    if (!tls && m_urlInfo.srtpMode >= CRtspUrlParser::srtpMikeyServer &&
        m_urlInfo.srtpMode <= CRtspUrlParser::srtpSdes) {
        FLUMEN_LOG_LIMITED(logError, "[%p], srtp keys are offered only on a TLS connection, refused\n",
                           static_cast<void*>(this));
        return fail(rtspStatusForbidden, SessionExit::refusedRequest, "[srtp keys only on a TLS connection]");
    }
    // Without TLS, encrypt=1 needs a configured pre-shared key: both the key text and its length
    // must be non-zero, so a key stored with psklen 0 is refused as well.
    if (!tls && contains(m_urlInfo.content, "&encrypt=1")) {
        PWQTEncryptConfig encryption{};
        CStreamEncryptSettings::instance().get(encryption);
        // strnlen keeps the scan inside the array even if the stored key has no terminator.
        if (strnlen(encryption.psk, sizeof encryption.psk) == 0 || encryption.psklen == 0) {
            FLUMEN_LOG_LIMITED(logError,
                               "[%p], stream keys without a pre-shared key only on a TLS connection, refused\n",
                               static_cast<void*>(this));
            return fail(rtspStatusForbidden, SessionExit::refusedRequest,
                        "[stream keys without a pre-shared key only on a TLS connection]");
        }
    }
    // Stream encryption and SRTP exclude each other. The plain-connection case of the key-offering
    // modes has already been refused above, so the pair is tested here for TLS.
    if (tls && contains(m_urlInfo.content, "&encrypt=1") && m_urlInfo.srtpMode != CRtspUrlParser::srtpNone) {
        FLUMEN_LOG(logError, "[%p], don't support encrypt=1 and srtp at the same time\n", static_cast<void*>(this));
        return fail(rtspStatusNotFound, SessionExit::refusedRequest, "[don't support encrypt=1 and srtp at the same time]]");
    }
    // The range test relies on the order of the enum: the modes from srtpMikeyServer to srtpSdes
    // must stay contiguous, with SDES last. Each mode in the range except srtpSdes selects the
    // MIKEY component.
    if (tls && m_urlInfo.srtpMode >= CRtspUrlParser::srtpMikeyServer &&
        m_urlInfo.srtpMode <= CRtspUrlParser::srtpSdes) {
        const bool mikey = m_urlInfo.srtpMode != CRtspUrlParser::srtpSdes;
        const char* classId = mikey ? "Local.MikeySvrKey" : "Local.CryptoSvrKey";
        m_keyExchange = Component::createComponentObject<ISvrKeyExchange>(nullptr, Component::ClassID(classId),
                                                                           std::string(m_rtspInfo->url));
        // An empty component pointer means the class could not be created. The session is refused
        // rather than continued without the key exchange the URL asked for.
        if (m_keyExchange.empty()) {
            FLUMEN_LOG(logError, "[%p], createComponentObject<%s>  failed \n", static_cast<void*>(this), classId);
            return fail(rtspStatusNotFound, SessionExit::mediaCreateFailed,
                        mikey ? "[createComponentObject<Local.MikeySvrKey> failed]"
                              : "[createComponentObject<Local.CryptoSvrKey> failed]");
        }
    }

    // Only live sessions announce themselves here, before any media exists, so a later refusal in
    // this function can still follow the connected event.
    if (m_urlInfo.urlType == CRtspUrlParser::urlLive) {
        notify_session_event(sessionEventConnected, SessionStatusState::started);
        if (settings.subscribeRtspState != 0)
            notify_session_event(sessionEventState, rtspDescribe);
    }

    // Checked only when the URL names both a channel and a subtype; a negative value in either
    // skips the lookup.
    if (m_urlInfo.multicast && m_urlInfo.channel >= 0 && m_urlInfo.subtype >= 0) {
        const int table = m_urlInfo.multicastRtpPrivate ? multicastTablePrivate : multicastTableRtp;
        MulticastAddrInfo probe;
        const int channel = m_urlInfo.channel;
        const int subtype = m_urlInfo.subtype;
        // Zero means found. Refusal needs both lookups to fail: video missing but audio1 found
        // goes on, and video found skips the audio lookup. The address read into probe is not used
        // further.
        if (get_multicast_cfginfo(channel, subtype, SdpTrack::video, table, ipVersionText(), &probe) != 0 &&
            get_multicast_cfginfo(channel, subtype, SdpTrack::audio1, table, ipVersionText(), &probe) != 0) {
            FLUMEN_LOG(logWarn, "[%p], multicast config is not enable, <channel:%d, subtype:%d, configItem:%d> \n",
                       static_cast<void*>(this), m_urlInfo.channel, m_urlInfo.subtype, table);
            reportDgsError(0x110a0007);
            return fail(rtspStatusNotFound, SessionExit::multicastDisabled, "[multicast config is not enable]");
        }
    }

    // Kept beside m_mediaSession because the multicast createMedia below takes this session as a
    // second argument and is called through the channel type.
    CRtspMulticastChannel* channel = nullptr;
    if (m_urlInfo.multicast) {
        channel = CRtspMulticastService::instance().getMediaSession(m_urlInfo.rare.view().multicastSourceId.c_str(), this);
        m_mediaSession = channel;
    } else {
        m_mediaSession = Corsa::CMediaSession::create(this);
    }
    // Covers both branches above: a multicast channel that was not obtained and a unicast session
    // that was not created.
    if (m_mediaSession == nullptr) {
        FLUMEN_LOG(logError, "[%p], malloc media_session fail, content:%s \n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str());
        return fail(rtspStatusNotFound, SessionExit::noCause, "[malloc media_session fail]");
    }

    // The host's stream diagnosis has no component in this build; without
    // one nothing is installed (the session runs undiagnosed).

    if (settings.mediaFlowCalc)
        checkMediaFlowLocal();

    if (!m_rtspObserver.empty()) {
        IRtspSessionObserver::FlowSubscribe subscribe;
        // Only a pointer into m_urlInfo.content is passed, so that string must stay unchanged
        // during the call.
        subscribe.content = m_urlInfo.content.c_str();
        if (m_rtspObserver->flowSubscription(subscribe)) {
            m_flowSubscribed = true;
            const uint8_t on = 1;
            m_mediaSession->setOption(Corsa::mediaConfigFlowReport, &on, 1);
        }
        Corsa::FlowNotifyStrategy strategy;
        // Preset to no strategy, so an observer that leaves the structure alone causes no option
        // to be set.
        strategy.mode = Corsa::flowNoStrategy;
        strategy.value = 0;
        m_rtspObserver->getNotifyStrategy(strategy);
        if (strategy.mode != Corsa::flowNoStrategy)
            m_mediaSession->setOption(Corsa::mediaConfigFlowStrategy, &strategy, sizeof(strategy));
    }

    // Defaults are 60 seconds for both report intervals and delay thresholds of 1000 ms for video
    // and 200 ms for audio. The per-session events below override them: a shared mask of 0x1 with
    // lost-frame reports every 5 seconds becomes mask 0x5 and lostFrameMs 5000.
    FrameEventOption frameEvents{settings.sendFrameEventMask, 60000, 60000, 1000, 200};
    if ((m_sessionEvent.eventMask & reportLostFrames) != 0) {
        frameEvents.mask |= 0x4;
        frameEvents.lostFrameMs = m_sessionEvent.lostFrameReportSeconds * 1000;
    }
    if ((m_sessionEvent.eventMask & reportDelay) != 0) {
        frameEvents.mask |= 0x8;
        frameEvents.delayMs = m_sessionEvent.delayReportSeconds * 1000;
        // The thresholds are already in milliseconds and are copied as they are, unlike the
        // interval, which is converted from seconds.
        frameEvents.videoDelayThresholdMs = m_sessionEvent.videoDelayThresholdMs;
        frameEvents.audioDelayThresholdMs = m_sessionEvent.audioDelayThresholdMs;
    }
    // Options are passed as an address and a byte count, so the type of each variable has to match
    // what the option expects. They are all set before createMedia is called.
    m_mediaSession->setOption(Corsa::mediaConfigFrameEvents, &frameEvents, sizeof(frameEvents));
    m_mediaSession->setOption(Corsa::mediaConfigTimeZone, &settings.timeZone, sizeof(settings.timeZone));
    m_mediaSession->setOption(Corsa::mediaConfigSyncPts, &settings.syncPts, sizeof(settings.syncPts));
    m_mediaSession->setOption(Corsa::mediaConfigRtpPtsInitProc, &settings.rtpPtsInitProc,
                              sizeof(settings.rtpPtsInitProc));
    m_mediaSession->setOption(Corsa::mediaConfigRtpExtraNtp, &settings.rtpExtraNtp, 1);
    if (m_urlInfo.urlType == CRtspUrlParser::urlVod) {
        FLUMEN_LOG(logInfo, "[%p], vod iFrame first disable: %d \n", static_cast<void*>(this),
                   static_cast<int>(settings.byteOption73));
        m_mediaSession->setOption(Corsa::mediaConfigVodIFrameFirst, &settings.byteOption73, 1);
    }
    // Must stay after the general setting of this option above: it sets the same option again with
    // 0, so that ONVIF style URLs end up without the extra NTP data even when the server setting
    // turns it on.
    if (m_urlInfo.urlStyle == CRtspUrlParser::protoOnvif && settings.rtpExtraNtp != 0) {
        FLUMEN_LOG(logWarn, "[%p], onvif stream not support rtp extra ntp \n", static_cast<void*>(this));
        const uint8_t off = 0;
        m_mediaSession->setOption(Corsa::mediaConfigRtpExtraNtp, &off, 1);
    }

    Corsa::MediaCreateInfoRequest request;
    request.kind = kind;
    // Everything that is not live is requested as playback, not only urlVod.
    request.urlType = m_urlInfo.urlType != CRtspUrlParser::urlLive ? Corsa::MediaCreateInfoRequest::urlPlayback
                                                                   : Corsa::MediaCreateInfoRequest::urlLive;
    request.content = m_urlInfo.content.c_str();
    // A creation procedure registered in the settings takes precedence; the built-in one is used
    // only when none is set. The VOD procedure below follows the same rule.
    request.liveCreate = settings.liveSrcCreateProc.empty()
                             ? Corsa::LiveSourceCreateProc(&createLiveStreamSource)
                             : settingProcAs<Corsa::LiveSourceCreateProc>(settings.liveSrcCreateProc);
    request.vodCreate = settings.vodSrcCreateProc.empty()
                            ? Corsa::VodSourceCreateProc(&createVodStreamSource)
                            : settingProcAs<Corsa::VodSourceCreateProc>(settings.vodSrcCreateProc);
    const int urlPacket = m_urlInfo.packetType;
    // Private packet forms give 0, all others 1. The playback branch below may still change this.
    request.standardPacking = Corsa::isPrivateForm(urlPacket) ? 0 : 1;
    request.flag2 = 0;
    request.utc = 0;
    // Declared outside the if block because the request keeps only a c_str pointer into it, which
    // must remain valid until createMedia has been called.
    std::string sourceUrl;
    const std::string& givenSource = m_urlInfo.rare.view().sourceUrl;
    if (!givenSource.empty()) {
        // The word "original" stands for the URL of this request; any other non-empty value is
        // used as given. With an empty value request.sourceUrl is left at its default.
        sourceUrl = givenSource == "original" ? m_rtspInfo->url : givenSource;
        request.sourceUrl = sourceUrl.c_str();
    }
    // Token playback URLs alone receive the UTC setting. If the client also sent Onvif_Playback,
    // standardPacking becomes 0 here even when the packet type had given 1.
    if (contains(m_urlInfo.content, "cam/playback?token=")) {
        request.utc = settings.vodStreamUtcSupport;
        if (m_onvifPlayback)
            request.standardPacking = 0;
    }

    int created;
    if (m_urlInfo.multicast)
        created = channel != nullptr ? channel->createMedia(request, this) : -1;
    else
        created = m_mediaSession->createMedia(request);
    // Only negative results are failures; zero and positive values count as started.
    if (created < 0) {
        FLUMEN_LOG(logWarn, "[%p], session: %s create media fail \n", static_cast<void*>(this),
                   redactUrlForLog(m_urlInfo.content).c_str());
        return fail(rtspStatusNotFound, SessionExit::mediaCreateFailed, "[create media fail]");
    }
    // The request is still open at this point: nothing on the success path has called
    // finishRequest.
    return 0;
}

} // namespace Ostrel::Flumen
