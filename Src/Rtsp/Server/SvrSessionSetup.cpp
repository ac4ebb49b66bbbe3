// SETUP: binds one media track of the session's SDP to a transport, picks
// the packet form it is sent in, configures it in the media session, sets
// up SRTP keys when asked and answers with the reply transport.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/MediaRequests.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Rtsp/RtspRspParser.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Rtsp/TransformatFactory.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Rtsp/Server/SessionEventHandler.h"
#include "Tessel/StrParser.h"

#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// What SETUP reads of the server-wide settings, copied under their mutex.
struct SetupSettings {
    uint32_t subscribeRtspState = 0;
    uint32_t mediaCacheEnable = 0;
    int32_t rtpMaxLen = 1456;
    int32_t mtu = -1;
    SettingProc transCreateProc{};
    uint8_t multicastRtcpEnable = 0;
    uint8_t rtcpNtp = 0;
    uint8_t needRtcp = 1;
    SessionAliveConfig sessionAlive;
    int32_t keepAliveSeconds = 60;
};

SetupSettings setupSettings()
{
    SetupSettings s;
    Fundus::CGuard guard(sharedSessionConfigMutex());
    const RtspSvrSessionConfig& c = sharedSessionConfigLocked();
    s.subscribeRtspState = c.subscribeRtspState;
    s.mediaCacheEnable = c.mediaCacheEnable;
    s.rtpMaxLen = c.rtpMaxLen;
    s.mtu = c.mtu;
    s.transCreateProc = c.transCreateProc;
    s.multicastRtcpEnable = c.multicastRtcpEnable;
    s.rtcpNtp = c.rtcpNtp;
    s.needRtcp = c.needRtcp;
    s.sessionAlive = c.sessionAlive;
    s.keepAliveSeconds = c.keepAliveSeconds;
    return s;
}

bool bitSet(uint32_t mask, int bit) { return bit >= 0 && bit < 32 && (mask & (1u << bit)) != 0; }

} // namespace

int CSvrSessionBase::mediaIndexOfUrl(const std::string& url) const
{
    Corsa::CSdpParser* sdp = sdpParser();
    if (sdp == nullptr || url.empty())
        return -1;
    for (int i = 0; i < sdp->getMediaTotal(); ++i) {
        const std::string control = sdp->getMediaURLByIndex(i);
        if (!control.empty() && url.find(control) != std::string::npos)
            return i;
    }
    return -1;
}

bool CSvrSessionBase::describedAsMixedStream() const
{
    return m_urlInfo.packetType == Corsa::formTsOverRtp || m_urlInfo.packetType == Corsa::formPsOverRtp ||
           m_gbCascade;
}

int CSvrSessionBase::startSessionAliveTimer(int packetForm)
{
    const SessionAliveConfig alive = setupSettings().sessionAlive;
    if (alive.enable == 0 || m_aliveTimerStarted || !bitSet(alive.channel, m_urlInfo.channel + 1) ||
        !bitSet(alive.subtype, m_urlInfo.subtype) || !bitSet(alive.packetType, packetForm))
        return 0;
    if (m_aliveTimer == nullptr)
        m_aliveTimer = CSessionAliveTimer::create(0);
    else
        m_aliveTimer->Stop();
    if (m_aliveTimer == nullptr) {
        FLUMEN_LOG(logError, "[%p], startAliveTimer failed\n", static_cast<void*>(this));
        return -1;
    }
    const int interval = alive.interval != 0 ? alive.interval : 1;
    m_aliveTimer->Start(interval, CSessionAliveTimer::Callback(&CSvrSessionBase::alive_Timeout, this));
    m_keepAliveSeconds = alive.timeout;
    m_aliveTimerStarted = true;
    m_lastRequestMs = Fundus::CTime::getCurrentMilliSecond();
    FLUMEN_LOG(logInfo, "[%p], restart alive timer, timeout:%d, time_interval:%d \n", static_cast<void*>(this),
               alive.timeout, interval);
    return 0;
}

int CSvrSessionBase::deal_setup_request()
{
    if (m_rtspInfo == nullptr || m_stateMachine == nullptr || m_rtspInfo->setupList.empty() ||
        m_rtspInfo->setupReplies.empty()) {
        FLUMEN_LOG(logError, "[%p], rtsp_info or statemachine invalid \n", static_cast<void*>(this));
        return -1;
    }
    RtspSetupInfo& request = m_rtspInfo->setupList.back();
    RtspSetupReply& reply = m_rtspInfo->setupReplies.back();
    // The SETUP's own URL, kept while it waits (the parser does not store it).
    if (request.url.empty() && m_rspParser != nullptr) {
        std::string text;
        if (m_rspParser->getBuffer(text) == 0 && text.compare(0, 6, "SETUP ") == 0) {
            Tessel::CStrParser scanner(text.c_str());
            char url[1024] = {};
            if (CRtspParser::get_url(scanner, url) == 0)
                request.url = url;
        }
    }
    {
        Fundus::CGuard guard(m_sessionMutex);
        if (!m_sourceReady) {
            FLUMEN_LOG(logWarn, "[%p], wait for src ready\n", static_cast<void*>(this));
            m_setupPending = true;
            return 0;
        }
        m_setupPending = false;
    }
    const uint32_t cseq = request.cseq;
    auto fail = [&](uint32_t status, uint32_t exitCode, const char* reason) {
        return failRequest(cseq, rtspSetup, status, exitCode, reason);
    };

    if (m_mediaSession == nullptr) {
        FLUMEN_LOG(logWarn, "[%p], media session invalid\n", static_cast<void*>(this));
        return fail(rtspStatusUnsupportedTransport, SessionExit::setupRefused, "[media session invalid]");
    }

    int trackId = request.trackId;
    int mediaIndex = -1;
    Corsa::CSdpParser* sdp = sdpParser();
    const int mediaTotal = sdp != nullptr ? sdp->getMediaTotal() : 0;
    if (trackId >= 0) {
        for (int i = 0; i < mediaTotal; ++i) {
            if (Corsa::CSdpParser::getTrackIdByURL(sdp->getMediaURLByIndex(i)) == trackId) {
                mediaIndex = i;
                break;
            }
        }
    } else {
        // Control URLs without "trackID=" (a pushed SDP's "streamid=N"): the
        // media whose control text the URL carries, numbered by its index.
        mediaIndex = mediaIndexOfUrl(request.url);
        if (mediaIndex >= 0) {
            const int named = Corsa::CSdpParser::getTrackIdByURL(sdp->getMediaURLByIndex(mediaIndex));
            trackId = named >= 0 ? named : mediaIndex;
            request.trackId = trackId;
        } else if (mediaTotal > 0 && (mediaTotal == 1 || describedAsMixedStream())) {
            // A description of one media may leave out its control URL: the
            // client then sets it up on the session URL (RFC 2326, appendix C).
            // A mixed stream (TS or PS over RTP) is described so, while its
            // tracks stay the source's: the SETUP takes them all.
            mediaIndex = 0;
            const int named = Corsa::CSdpParser::getTrackIdByURL(sdp->getMediaURLByIndex(0));
            trackId = named >= 0 ? named : 0;
            request.trackId = trackId;
        }
    }
    if (trackId < 0 || trackId >= svrMaxMediaTracks) {
        FLUMEN_LOG(logWarn, "[%p], setup trackid: %d invalid, mediatotal is %d \n", static_cast<void*>(this), trackId,
                   mediaTotal);
        return fail(451, SessionExit::refusedRequest, "[setup trackid invalid]");
    }
    // A track the SDP does not describe cannot be sent or received.
    if (mediaIndex < 0) {
        FLUMEN_LOG(logWarn, "[%p], setup trackid: %d not in sdp, mediatotal is %d \n", static_cast<void*>(this),
                   trackId, mediaTotal);
        return fail(rtspStatusNotFound, SessionExit::refusedRequest, "[setup trackid not in sdp]");
    }
    reply.trackId = trackId;

    const bool receive = m_isPush || sdp->getSendRecvAttr(mediaIndex) == Corsa::sdpSendOnly;
    if (receive && m_isTalk && m_noVoiceRight) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], back channel refused: the account has no voice right\n",
                           static_cast<void*>(this));
        return fail(rtspStatusForbidden, SessionExit::refusedRequest, "[back channel without voice right]");
    }

    const SetupSettings settings = setupSettings();
    if (settings.subscribeRtspState != 0)
        notify_session_event(sessionEventState, rtspSetup);

    MediaTrack* made = m_mediaTracks.make(trackId);
    if (made == nullptr)
        return fail(rtspStatusInternalError, SessionExit::noCause, "[setup track out of memory]");
    MediaTrack& track = *made;
    const RtspTransportInfo& transport = request.transport;
    const int transType = static_cast<int>(transport.transportMode);
    track.transType = transType;
    m_packetType = static_cast<int>(transport.profileKind);
    int videoIndex = -1;
    if (m_urlInfo.multicast && sdp->getVideoSubType(videoIndex) == Corsa::sdpVideoPrivateOnly) {
        m_packetType = Corsa::formRtpPrivate;
    } else if (m_urlInfo.multicastRtpPrivate) {
        m_packetType = Corsa::formRtpPrivate;
    } else if (m_urlInfo.packetType == Corsa::formTsOverRtp || m_urlInfo.packetType == Corsa::formPsOverRtp) {
        m_packetType = m_urlInfo.packetType;
    } else if (transport.profileKind == Corsa::formPrivateFrame) {
        if (transType == rtspTransportInterleaved)
            m_packetType =
                m_urlInfo.packetType == Corsa::formXPrivate ? Corsa::formXPrivate : Corsa::formPrivateInterleaved;
        else
            m_packetType = Corsa::formRtpPrivate;
        FLUMEN_LOG(logInfo, "[%p], transType(%d) change media packet type from Private Pack to %s. \n",
                   static_cast<void*>(this), transType,
                   m_packetType == Corsa::formRtpPrivate ? "RtpPrivate" : "PrivateInterleaved");
    }
    track.packetType = m_packetType;

    if (m_urlInfo.urlType == CRtspUrlParser::urlLive && !m_urlInfo.multicast &&
        sdp->getMediaTypeByIndex(mediaIndex) == Corsa::sdpMediaVideo) {
        const uint32_t cache = settings.mediaCacheEnable;
        const bool privateStream = m_packetType == Corsa::formPrivateInterleaved || m_packetType == Corsa::formXPrivate;
        const bool on = ((cache & 0x1) != 0 && privateStream) ||
                        ((cache & 0x2) != 0 && m_packetType == Corsa::formRtp) ||
                        ((cache & 0x4) != 0 && m_packetType == Corsa::formRtpPrivate);
        if (on) {
            const uint8_t one = 1;
            m_mediaSession->setOption(Corsa::mediaConfigGopCache, &one, 1);
        }
    }

    const int check = checkTansportSupport(transType, m_packetType, sdp);
    if (check != 0) {
        FLUMEN_LOG(logWarn, "[%p], checkTansportSupport fail, packetType:%d, checkret:%d \n", static_cast<void*>(this),
                   m_packetType, check);
        return fail(rtspStatusUnsupportedTransport, SessionExit::setupRefused, "[checkTansportSupport fail]");
    }

    int built;
    switch (transType) {
    case rtspTransportInterleaved:
    case rtspTransportSeparateTcp: built = setupInterleavedOrTcp(request, reply, trackId); break;
    case rtspTransportUdp: built = setupUdp(request, reply, trackId); break;
    case rtspTransportMulticast: built = setupMulticast(request, reply, trackId); break;
    default:
        FLUMEN_LOG(logError, "[%p], unsupported transport type \n", static_cast<void*>(this));
        return fail(rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[unsupported transport type]");
    }
    if (built < 0)
        return -1;

    if (create_media_adapter() < 0) {
        FLUMEN_LOG(logError, "[%p], create_media_adapter fail \n", static_cast<void*>(this));
        return fail(rtspStatusUnsupportedTransport, SessionExit::noCause, "[create_media_adapter fail]");
    }
    if (update_transport(trackId) < 0) {
        FLUMEN_LOG(logError, "[%p], update_transport fail\n", static_cast<void*>(this));
        return fail(rtspStatusUnsupportedTransport, SessionExit::noCause, "[update_transport fail]");
    }

    Corsa::MediaConfigInfoRequest config;
    config.track = trackId;
    config.direction = receive ? Corsa::MediaConfigInfoRequest::directionReceive
                               : Corsa::MediaConfigInfoRequest::directionSend;
    if (receive) {
        config.sdp.type = Corsa::paramSdpDirectedUrlTracks;
        config.sdp.text = sdp->getStream();
    }
    config.ch1 = track.serverRtp;
    config.ch2 = track.serverRtcp;
    config.packetForm = m_packetType;
    int maxPacket = settings.rtpMaxLen;
    if (settings.mtu != -1) {
        FLUMEN_LOG(logInfo, "[%p], outside user MTU: %d \n", static_cast<void*>(this), settings.mtu);
        maxPacket = settings.mtu - 44;
    }
    if (m_ipv6)
        maxPacket -= 20;
    const Corsa::TransformatCreateProc defaultTransformat(&CTransformatFactory::createTransformat);
    config.sendTransformat = settings.transCreateProc.empty()
                                 ? defaultTransformat
                                 : settingProcAs<Corsa::TransformatCreateProc>(settings.transCreateProc);
    config.recvTransformat = config.sendTransformat;
    if (transType == rtspTransportMulticast) {
        config.rtcpEnable = settings.multicastRtcpEnable;
        config.rtcpNtp = settings.rtcpNtp;
    } else if (m_gbCascade) {
        config.rtcpEnable = 0;
    } else if ((m_packetType == Corsa::formRtpPrivate || m_packetType == Corsa::formRtp ||
                m_packetType == Corsa::formTsOverRtp || m_packetType == Corsa::formPsOverRtp) &&
               settings.needRtcp != 0) {
        config.rtcpEnable = 1;
        config.rtcpNtp = settings.rtcpNtp == 1 ? 1 : 0;
    } else {
        config.rtcpEnable = 0;
    }

    Corsa::SrtpKeyConfig keys{};
    bool srtp = false;
    if (transport.secure && !m_keyExchange.empty()) {
        srtp = true;
        const uint8_t one = 1;
        m_mediaSession->setOption(Corsa::mediaConfigSrtp, &one, 1);
        if (m_urlInfo.srtpMode == CRtspUrlParser::srtpMikeyClient) {
            KeyExchangeMessage record;
            record.mediaIndex = trackId;
            record.message = request.keyMgmtData;
            if (m_keyExchange->parseKeyExchange(&record, static_cast<int>(sizeof(record))) < 0) {
                FLUMEN_LOG(logError, "[%p], parseKeyExchange failed\n", static_cast<void*>(this));
                return fail(rtspStatusBadRequest, SessionExit::refusedRequest, "[parseKeyExchange failed]");
            }
        }
        keys.trackIndex = trackId;
        if (m_keyExchange->getKeyConfig(&keys, static_cast<int>(sizeof(keys))) < 0) {
            FLUMEN_LOG(logError, "[%p], getKeyConfig failed\n", static_cast<void*>(this));
            return fail(rtspStatusUnsupportedTransport, SessionExit::noCause, "[getKeyConfig failed]");
        }
        const Corsa::SrtpKeyConfig copy = keys;
        if (m_mediaSession->setSrtpKeyConfig(trackId, keys, copy) < 0) {
            FLUMEN_LOG(logError, "[%p], setSrtpParam fail, index:%d \n", static_cast<void*>(this), trackId);
            return fail(rtspStatusUnsupportedTransport, SessionExit::noCause, "[setSrtpParam fail]");
        }
        // SRTP's authentication tag (and MIKEY's key indicator) ride in
        // every packet.
        maxPacket -= 10;
        if (m_urlInfo.srtpMode != CRtspUrlParser::srtpSdes && keys.kvLen > 0 && keys.kvLen <= 32)
            maxPacket -= keys.kvLen;
    }
    config.maxPacket = maxPacket;

    Corsa::MediaConfigInfoResponse response;
    // Mixed forms carry every track in one stream: each is configured.
    const bool mixed = m_packetType == Corsa::formTsOverRtp || m_packetType == Corsa::formPsOverRtp ||
                       m_packetType == Corsa::formRtpLengthPrefixed;
    const int configured = mixed ? configMixMedia(config, response) : m_mediaSession->configMedia(config, response);
    if (configured < 0) {
        FLUMEN_LOG(logError, "[%p], config media fail, media_session[%p]\n", static_cast<void*>(this),
                   static_cast<void*>(m_mediaSession));
        return fail(rtspStatusUnsupportedTransport, SessionExit::noCause, "[config media fail]");
    }

    if (startSessionAliveTimer(m_packetType) < 0)
        return fail(rtspStatusUnsupportedTransport, SessionExit::noCause, "[startAliveTimer failed]");

    uint32_t ssrc = response.ssrc;
    if (receive && m_streamSink != nullptr && m_streamSink->getSSRC() != 0)
        ssrc = m_streamSink->getSSRC();
    // The key record names the SSRC its keys were made for, when it has one.
    if (srtp && keys.ssrc != 0)
        ssrc = keys.ssrc;
    // Without an SSRC of its own the reply keeps the one the request parser drew.
    if (ssrc != 0)
        reply.transport.ssrc = ssrc;
    // A keep-alive setting of 0 stands for 60 s (as the request intake reads it).
    const int keepAlive = settings.keepAliveSeconds != 0 ? settings.keepAliveSeconds : 60;
    reply.timeout = m_aliveTimerStarted ? settings.sessionAlive.timeout : keepAlive;
    m_stateMachine->finishRequest(reply.cseq, rtspSetup, rtspStatusOk, SessionExit::none);
    return 0;
}

} // namespace Ostrel::Flumen
