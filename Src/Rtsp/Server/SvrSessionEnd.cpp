// How a server session stays alive and how it ends: the keep-alive tick,
// the common end processing, the offline notice, and two SETUP helpers
// (a local UDP port pair, the multicast address check).
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/Random.h"
#include "Corsa/Session/MediaSession.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspReqParser.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionEventHandler.h"
#include "Tessel/SockDgram.h"
#include "Util/ListenAddress.h"
#include "Util/SessionTracer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Ports of a settings record whose RTP range is none (the "RTSP" table's
// check lets no such range through).
constexpr int defaultPortLow = 20000;
constexpr int defaultPortHigh = 50000;

// Port 0 is refused, so a record left at 0-0 counts as having no range and the defaults stay in
// force.
bool isPortRange(int first, int last) { return first >= 1 && first <= last && last <= 65535; }

// endNone has no case of its own and falls to the default, so a notice sent just to carry a trace
// reads "OffLine:TraceInfo".
const char* offLineText(int reason)
{
    switch (reason) {
    case CSvrSessionBase::endEncodeChanged: return "OffLine:Encode Changed";
    case CSvrSessionBase::endFileOver: return "OffLine:File Over";
    case CSvrSessionBase::endInternalError: return "OffLine:Internal Error";
    case CSvrSessionBase::endLiveOver: return "OffLine:Live Over";
    default: return "OffLine:TraceInfo";
    }
}

} // namespace

// Compares the age of the client's last request with the keep-alive limit. Within the limit the
// session lives on, and the server may send a request of its own; past it the session ends with
// requestTimeout.
void CSvrSessionBase::alive_Timeout()
{
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    const uint64_t last = m_lastRequestMs.load();
    // A keep-alive time of zero or less falls back to 60 seconds. With 30 the limit is 30000 ms,
    // and a request exactly 30000 ms old still keeps the session.
    const uint64_t limit = static_cast<uint64_t>(m_keepAliveSeconds > 0 ? m_keepAliveSeconds : 60) * 1000;
    // The first test catches a clock that was set back: the subtraction is unsigned, so without it
    // now = 5 and last = 10 would give a huge interval and end the session.
    if (now < last || now - last <= limit) {
        m_aliveRefresh = 1;
        bool sendKeepAlive = false;
        {
            // The lock covers just the copy of the flag, so the server-wide settings are not held
            // while a request is built and sent.
            Fundus::CGuard guard(sharedSessionConfigMutex());
            sendKeepAlive = sharedSessionConfigLocked().sendKeepAliveEnable != 0;
        }
        if (sendKeepAlive && m_rtspInfo != nullptr) {
            std::string peer = peerAddressText();
            if (peer.size() > 31) {
                peer.resize(31);
            }
            char url[256];
            std::snprintf(url, sizeof(url), "rtsp://%s:%d/%s", peer.c_str(), static_cast<int>(peerPort()),
                          getSessionUri().c_str());
            RtspInfo info;
            info.url = url;
            info.agent = "Rtsp Server/3.0";
            // The session the client was given, not one of our own numbers.
            info.session = m_rtspInfo->session;
            CRtspReqParser builder;
            // The CSeq comes from the server's own counter, apart from the client's numbering, and
            // advances even if no request is built. The returned array is owned here and must be
            // released with delete[].
            std::unique_ptr<char[]> request(builder.getRequest(m_serverCSeq++, m_keepAliveMethod, &info));
            if (request) {
                send_cmd(request.get());
            }
        }
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], wait request timeout, now: %llu, request_ts: %llu, time interval: %llu\n",
               static_cast<void*>(this), static_cast<unsigned long long>(now), static_cast<unsigned long long>(last),
               static_cast<unsigned long long>(now - last));
    appendErrorText("[wait request timeout]");
    on_session_exit(SessionExit::requestTimeout);
}

// Runs the end steps in a fixed order: events and the exit report first, then the timer, the
// offline notice and the tracer, and destroy_session last. Returns whether an offline notice was
// sent.
bool CSvrSessionBase::exit_session(uint32_t exitCode)
{
    if (m_streamInfoEnabled && m_playStarted) {
        notify_session_event(sessionEventStreamRemove, rtspTeardown);
    }
    // Must be read before the next block sets exitReported. On a first exit it is false, so
    // sendOffLine may still add the trace although the report has just been marked as made; on a
    // repeated exit the trace is left out.
    const bool reportedBefore = m_report.exitReported;
    if ((m_sessionEvent.eventMask & reportStreamEnd) != 0 && !m_report.state.empty() && !m_report.exitReported) {
        // The source's own error text has to be appended before the detail is copied below, or the
        // exit report would lack it.
        if (m_mediaSession != nullptr) {
            int code = 0;
            std::string text;
            if (m_mediaSession->GetStreamSourceInfo(code, text) >= 0 && !text.empty()) {
                appendErrorText(text.c_str());
            }
        }
        std::string detail;
        {
            // The text is copied under its mutex, and setExitStat then works on the copy with the
            // mutex released.
            Fundus::CGuard guard(m_textMutex);
            detail = m_report.texts.view().errorText;
        }
        m_report.state->setExitStat(getCurrentTimeString(), exitCode, detail.c_str());
        m_report.exitReported = true;
    }
    m_started = false;
    // Only a live URL raises the disconnected event. A TEARDOWN or an RTCP BYE is reported as
    // ended, every other cause as ending.
    if (m_urlInfo.urlType == CRtspUrlParser::urlLive) {
        const uint32_t cause = SessionExit::causeOf(exitCode);
        notify_session_event(sessionEventDisconnected, cause == SessionExit::teardown || cause == SessionExit::rtcpBye
                                                           ? SessionStatusState::ended
                                                           : SessionStatusState::ending);
    }
    // The host's message hook sees a TEARDOWN for every ended session.
    char* noReply = nullptr;
    notify_rtsp_msg("TEARDOWN", noReply, rtspTeardown, 0);
    // No client waits for an answer to this TEARDOWN, so a reply is dropped. Deleting a null
    // pointer does nothing, so an untouched noReply is fine too.
    delete[] noReply;

    uint32_t subscribe = 0;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        // Copied out because notify_session_event takes this same mutex; calling it inside the
        // block would lock it twice on one thread.
        subscribe = sharedSessionConfigLocked().subscribeRtspState;
    }
    if (subscribe != 0) {
        notify_session_event(sessionEventState, rtspTeardown);
    }
    if (m_aliveTimer != nullptr) {
        const uint32_t status = m_aliveTimer->getStatus();
        if (status != CSessionAliveTimer::statusStopped && status != CSessionAliveTimer::statusReleased) {
            m_aliveTimer->Stop();
        }
    }
    const bool noticeSent = sendOffLine(!reportedBefore);
    if (m_flowSubscribed) {
        notifyMediaFlow(1);
    }
    if (m_tracer != nullptr) {
        uint64_t sent = 0;
        // A failed query sets the count back to 0, so the tracer does not record a value that was
        // partly written.
        if (m_mediaSession != nullptr && m_mediaSession->getOption(Corsa::mediaStatBytesSent, &sent, sizeof sent) < 0) {
            sent = 0;
        }
        m_tracer->tracerClose(exitCode, sent);
    }
    // Has to stay last, since the steps above still use the timer, the media session and the
    // tracer.
    destroy_session(noticeSent);
    return noticeSent;
}

// Returns false when there is nothing to tell. A file that ended without a trace gives
// "OffLine:File Over"; endNone with a trace gives "OffLine:TraceInfo", a line break and the trace.
bool CSvrSessionBase::sendOffLine(bool withTrace)
{
    std::string trace;
    if (m_traceLevel != CRtspUrlParser::traceNone && withTrace && !m_report.state.empty()) {
        m_report.state->getEventInfo(ISessionState::eventExit, trace, -1);
    }
    RtspHeaderFields headers;
    const std::string userError = sourceUserError();
    // The notice line and the trace after it make one body, framed by its
    // Content-Length alone: RTSP has no chunked framing, and a body that
    // begins with the notice is no chunked body either.
    const bool withTraceBody = userError.empty() && !trace.empty();
    if (withTraceBody) {
        headers.push_back({"Private-Type", "TraceInfo", 'l'});
    }
    if (m_endReason == endNone && !withTraceBody) {
        return false;
    }
    std::string body = offLineText(m_endReason);
    // The source's user error is shown for an internal error alone. With another reason it still
    // keeps the trace out, so the body is then the single notice line.
    if (m_endReason == endInternalError && !userError.empty()) {
        body += "\r\n" + userError;
        headers.clear();
    } else if (withTraceBody) {
        body += "\r\n" + trace;
    }
    sendParameterCmd(rtspGetParameter, body, headers);
    return true;
}

// On success returns 0 with both sockets open and both ports set. When no pair can be opened it
// returns -1, resets both pointers and leaves the port arguments as they were.
int CSvrSessionBase::guess_local_port(Memory::TSharedPtr<Tessel::CSockDgram>& rtpSock, int& rtpPort,
                                      Memory::TSharedPtr<Tessel::CSockDgram>& rtcpSock, int& rtcpPort)
{
    // The RTP port range of the "RTSP" table, or the cascade's own.
    int low = defaultPortLow;
    int high = defaultPortHigh;
    PortRangeConfig cascade;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        const RtspSvrSessionConfig& config = sharedSessionConfigLocked();
        cascade = config.gbCascade;
        if (isPortRange(config.rtpStartPort, config.rtpEndPort)) {
            low = config.rtpStartPort;
            high = config.rtpEndPort;
        }
    }
    // The cascade range replaces the one chosen above only if both ends are positive and
    // ascending; otherwise the earlier choice stands.
    if (m_gbCascade && cascade.udpMinPort > 0 && cascade.udpMaxPort > 0 && cascade.udpMinPort < cascade.udpMaxPort) {
        low = cascade.udpMinPort;
        high = cascade.udpMaxPort;
        FLUMEN_LOG(logInfo, "[%p], set user port range[%d-%d]\n", static_cast<void*>(this), low, high);
    }
    // Pairs of an even RTP port and the odd RTCP port after it, both in the
    // range; the search starts at a random one and wraps around once.
    const int firstEven = low + (low % 2);
    const int pairs = firstEven + 1 <= high ? (high - firstEven + 1) / 2 : 0;
    // A range too narrow for a pair gives pairs = 0. The test avoids a modulo by zero, and the
    // loop below then does not run, so the call ends in the port error.
    const int startPair = pairs > 0 ? static_cast<int>(Corsa::random_uint32() % static_cast<uint32_t>(pairs)) : 0;
    rtpSock = std::make_shared<Tessel::CSockDgram>();
    rtcpSock = std::make_shared<Tessel::CSockDgram>();
    if (!rtpSock || !rtcpSock) {
        FLUMEN_LOG(logError, "[%p], malloc sock failed\n", static_cast<void*>(this));
        return -1;
    }
    std::string bind;
    // A link-local IPv6 address has meaning on its own link only, so the session's local address
    // is bound instead of the general listen address.
    if (m_gbCascade || m_localAddressText.rfind("fe80", 0) == 0 || m_localAddressText.rfind("FE80", 0) == 0) {
        bind = m_localAddressText;
    } else {
        bind = listenAddressFor(m_ipv6 ? "::" : "0.0.0.0");
    }
    for (int tried = 0; tried < pairs; ++tried) {
        // With firstEven 20000, three pairs and startPair 2, the ports tried are 20004, 20000 and
        // 20002, each pair once.
        const int port = firstEven + 2 * ((startPair + tried) % pairs);
        if (rtpSock->Open(bind.c_str(), static_cast<unsigned short>(port)) >= 0) {
            if (rtcpSock->Open(bind.c_str(), static_cast<unsigned short>(port + 1)) >= 0) {
                rtpPort = port;
                rtcpPort = port + 1;
                return 0;
            }
            // The RTP port is usable only together with its partner, so it is given back before
            // the same socket object is opened on the next pair.
            rtpSock->Close();
        }
        rtcpSock->Close();
    }
    rtpSock.reset();
    rtcpSock.reset();
    FLUMEN_LOG(logError, "[%p], error alloc port\n", static_cast<void*>(this));
    appendErrorText("[error alloc port]");
    return -1;
}

// A colon in the text selects the IPv6 check, otherwise the IPv4 check applies. Each refusal also
// appends its reason to the session's error text.
bool CSvrSessionBase::isValidMulticastAddress(const char* address)
{
    if (address == nullptr) {
        FLUMEN_LOG(logError, "[%p], address invalid \n", static_cast<void*>(this));
        appendErrorText("[address invalid]");
        return false;
    }
    // Only numeric addresses: a client's text never makes us ask a resolver.
    if (std::strchr(address, ':') != nullptr) {
        Tessel::CSockAddrIPv6 v6;
        uint8_t bytes[16] = {};
        if (v6.SetIp(address) < 0 || v6.GetIpv6Bytes(bytes) < 0) {
            FLUMEN_LOG(logError, "[%p], getaddrinfo ipv6 address fail \n", static_cast<void*>(this));
            FLUMEN_LOG(logDebug, "[%p], getaddrinfo ipv6 address fail, address %s\n", static_cast<void*>(this),
                       address);
            appendErrorText("[getaddrinfo ipv6 address fail]");
            return false;
        }
        // IPv6 multicast is the block ff00::/8, so the first byte decides: ff02::1 passes and
        // fe80::1 does not.
        if (bytes[0] != 0xFF) {
            FLUMEN_LOG(logError, "[%p], invalid ipv6 multicast address\n", static_cast<void*>(this));
            FLUMEN_LOG(logDebug, "[%p], invalid ipv6 multicast address %s\n", static_cast<void*>(this), address);
            appendErrorText("[invalid ipv6 multicast address]");
            return false;
        }
        return true;
    }
    Tessel::CSockAddrIPv4 v4;
    if (v4.SetIp(address) < 0) {
        FLUMEN_LOG(logWarn, "[%p], invalid ipv4 multicast address\n", static_cast<void*>(this));
        appendErrorText("[invalid ipv4 multicast address]");
        return false;
    }
    const uint32_t ip = v4.GetIp();
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip); // network order: first byte first
    if (b[0] < 224 || b[0] > 239) {
        FLUMEN_LOG(logWarn, "[%p], invalid ipv4 multicast address\n", static_cast<void*>(this));
        FLUMEN_LOG(logDebug, "[%p], invalid ipv4 multicast address %s\n", static_cast<void*>(this), address);
        appendErrorText("[invalid ipv4 multicast address]");
        return false;
    }
    return true;
}

void CSvrSessionBase::checkMediaFlowLocal()
{
    const std::string peer = peerAddressText();
    // A peer on the loopback interface is on this machine, and its media flow is left out of the
    // count.
    const bool loopback = peer.rfind("127.", 0) == 0 || peer == "::1";
    m_mediaFlowCounted = !loopback;
}

} // namespace Ostrel::Flumen
