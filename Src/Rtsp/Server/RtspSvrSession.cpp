// The RTSP session over one client connection: intake of the connection,
// replies, socket errors, manager notices and the end of the session.
#include "Rtsp/Server/RtspSvrSession.h"

#include "AuthCenter/AuthModule.h"
#include "Corsa/Separator/RtspSeparator.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/SessionReports.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Multicast/MulticastAddrInfo.h"
#include "Multicast/RtspMulticastChannel.h"
#include "Multicast/RtspMulticastService.h"
#include "Fundus/Time.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspParser.h"
#include "Rtsp/Server/SvrSocketBuffers.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/IRtspSessionManager.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManagerSessionCalls.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Tessel/MediaStreamSender.h"
#include "Tessel/SockStream.h"
#include "Util/SessionTracer.h"
#include "Util/TcpTransmiter.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace Ostrel::Flumen {

namespace {

bool containsNoCase(const char* text, const char* part)
{
    const size_t n = std::strlen(part);
    for (const char* p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, part, n) == 0) {
            return true;
        }
    }
    return false;
}

// The address text rendered back through its own family (v4-mapped IPv6
// addresses come out as IPv4).
std::string addressText(const Tessel::CSockAddrStorage& address)
{
    char text[128] = {};
    // An invalid address, or one that cannot be rendered, gives an empty string, so callers need
    // no separate error check.
    return address.IsValid() && address.GetIpStr(text, sizeof(text)) != nullptr ? std::string(text) : std::string();
}

} // namespace

CRtspSvrSession::CRtspSvrSession(IRtspSessionManager* manager) : m_manager(manager)
{
    m_protocolKind = SessionReport::protocolRtsp;
    FLUMEN_LOG(logInfo, "[%p], create svrsession, manager is [%p]\n", static_cast<void*>(this),
               static_cast<void*>(manager));
}

// Frees what destroy_session has only stopped. Pointers are cleared as they are released, and each
// step copes with a member that was never created, as after a failed init.
CRtspSvrSession::~CRtspSvrSession()
{
    detachChannelCallbacks();
    FLUMEN_LOG(logInfo, "[%p], destroy svrsession \n", static_cast<void*>(this));
    // Media must stop before its channels go: the engine sends from the
    // source's thread. The source goes first of all, while this object is
    // whole: an event it sends up to its end calls this session's overrides.
    releaseMediaSession();
    if (m_udpChannel) {
        m_udpChannel->stop();
        m_udpChannel.reset();
    }
    if (m_interleaveChannel != nullptr) {
        m_interleaveChannel->destroy();
        m_interleaveChannel = nullptr;
    }
    {
        Fundus::CGuard guard(m_tcpMediaMutex);
        if (m_tcpMedia.held()) {
            // destroy_session may have destroyed the transmiter already; it clears the pointer
            // there, so this test keeps it from being destroyed twice.
            if (m_tcpMedia->transmiter != nullptr) {
                m_tcpMedia->transmiter->destroy();
                m_tcpMedia->transmiter = nullptr;
            }
            if (m_tcpMedia->channel != nullptr) {
                m_tcpMedia->channel->destroy();
                m_tcpMedia->channel = nullptr;
            }
        }
    }
    // The exchange takes the pointer out in one atomic step, so the sender is detached and closed
    // once, and a later load of the member sees null.
    if (Tessel::CMediaStreamSender* sender = m_streamSender.exchange(nullptr)) {
        sender->Detach();
        sender->Close();
    }
    m_multicastTable.release();
    FLUMEN_LOG(logInfo, "[%p], destroy svrsession, manager is [%p]\n", static_cast<void*>(this),
               static_cast<void*>(m_manager));
}

// The flag and the exit code are written together under m_textMutex in on_session_exit, so once
// this returns true, exitCode gives the final value.
bool CRtspSvrSession::hasExited()
{
    Fundus::CGuard guard(m_textMutex);
    return m_exited != 0;
}

// Meaningful only once hasExited returns true. The upper 16 bits hold the main cause and the lower
// 16 a detail, such as the one on_exception passes on.
uint32_t CRtspSvrSession::exitCode()
{
    Fundus::CGuard guard(m_textMutex);
    return m_exitCode;
}

// On bad arguments this has already ended the session through on_session_exit when it returns -1,
// so the caller has nothing left to undo and should just return.
int CRtspSvrSession::beginInit(Memory::TSharedPtr<Tessel::CSockStream>& sock, const char* preRead, int preReadLen,
                               const Corsa::AddSessionOption* option)
{
    // The start is stamped once: a start time that is already set is kept.
    if (!m_report.state.empty() && m_report.startMs == 0) {
        m_report.startMs = Fundus::CTime::getCurrentMilliSecond();
        setReportStartText(getCurrentTimeString());
    }
    // A session cannot begin without pre-read bytes, because init takes its first request from
    // them and not from the socket.
    if (!sock || preRead == nullptr || preReadLen <= 0) {
        FLUMEN_LOG(logError, "[%p], init args invalid, preReadBuf:%p, sock:%p\n", static_cast<void*>(this),
                   static_cast<const void*>(preRead), static_cast<void*>(sock.get()));
        appendErrorText("[init args invalid]");
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    if (option != nullptr) {
        takeSessionOption(*option);
    }

    recordPeer(sock);
    return 0;
}

// Works in three stages: set up the channel and its callbacks, answer the requests found in the
// pre-read bytes, then give the channel the separator and the socket so that reading begins. A
// result of -1 means the session has ended itself with an error; 0 also covers a session that one
// of those first requests ended in the normal way.
int CRtspSvrSession::init(Memory::TSharedPtr<Tessel::CSockStream>& sock, const char* preRead, int preReadLen,
                          const Corsa::AddSessionOption* option)
{
    if (beginInit(sock, preRead, preReadLen, option) < 0) {
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], remotePort:%u, socktype:%u \n", static_cast<void*>(this),
               static_cast<unsigned>(peerPort()), static_cast<unsigned>(m_sockType));
    FLUMEN_LOG(logInfo, "[%p], remoteIp:%s \n", static_cast<void*>(this), m_clientAddrText.c_str());
    if (!m_report.state.empty()) {
        m_report.state->setIpInfo(m_clientAddrText.c_str(), peerPort(), SessionReport::protocolRtsp);
    }

    // This one copy serves the whole of init, so a settings change halfway through cannot mix old
    // and new values.
    RtspSvrSessionConfig config = sharedSessionConfig();
    // Must be set before any request is parsed: until the channel reads, send_cmd writes the
    // replies straight to this socket.
    m_sock = sock;
    if (m_interleaveChannel == nullptr) {
        m_interleaveChannel = Corsa::CTransportChannelInterleave::create();
    }
    if (m_interleaveChannel == nullptr) {
        FLUMEN_LOG(logError, "[%p], new sep failed\n", static_cast<void*>(this));
        appendErrorText("[new sep failed]");
        on_session_exit(SessionExit::refusedRequest);
        return -1;
    }
    // Answered requests hand the next over on the connection's thread.
    if (m_stateMachine != nullptr)
        m_stateMachine->setHandoverHandler(m_interleaveChannel->GetID());
    // Both callbacks are in place before the channel gets the socket further down, so no request
    // or error can arrive without a receiver.
    m_interleaveChannel->setCommandCallback(Corsa::ChannelCommandProc(&CRtspSvrSession::on_request, this));
    m_interleaveChannel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtspSvrSession::on_exception, this));
    // Only this bit of the mask counts here: a mask of 0x03 turns real-time receiving on, while
    // 0x05 does not.
    if ((config.lowLatency.configmask & 0x02) != 0) {
        m_realTimeRecv = 1;
        uint8_t on = 1;
        m_interleaveChannel->setOption("TransportOptRealTimeRecv", &on, 1);
    }

    if (config.byteOption81 != 0 && m_tracer == nullptr) {
        m_tracer = CSessionTracer::createForSession(this, static_cast<uint32_t>(m_sockType), m_clientAddrText,
                                                    static_cast<uint16_t>(peerPort()));
    }

    // The separator belongs to this method until the channel takes it over below, so each return
    // before that point has to delete it.
    auto* separator = new (std::nothrow) Corsa::CRtspSeparator();
    if (separator == nullptr) {
        FLUMEN_LOG(logError, "[%p], new sep failed\n", static_cast<void*>(this));
        appendErrorText("[new sep failed]");
        on_session_exit(SessionExit::refusedRequest);
        return -1;
    }
    m_separatorState = separatorNone;
    int room = 0;
    uint8_t* space = separator->getBuffer(room);
    // The pre-read bytes must fit in one piece, as they are copied in a single step before any are
    // parsed. With room for 100 bytes, 120 are refused outright rather than cut.
    if (space == nullptr || room < preReadLen) {
        FLUMEN_LOG_LIMITED(logError, "[%p], init request too long, left buf len:%d, data len:%d.\n",
                           static_cast<void*>(this), room, preReadLen);
        appendErrorText("[init request too long]");
        delete separator;
        on_session_exit(SessionExit::refusedRequest);
        return -1;
    }
    std::memcpy(space, preRead, static_cast<size_t>(preReadLen));
    // Set before the first call of separate, so that the pre-read requests are split under the
    // same setting as later ones.
    if (config.charMap != 0) {
        separator->setCharMap(1);
    }
    // The first call announces the bytes just copied in; the calls with 0 in the loop go on with
    // what is left over. Given one and a half requests, the first pass yields one frame and leaves
    // the buffer non-empty, and the next pass finds no whole request, gives a count of 0 and ends
    // the loop with the half still in the separator.
    int result = separator->separate(static_cast<unsigned>(preReadLen));
    while (result >= 0) {
        int count = 0;
        Corsa::IStreamSeparator::SeparatorFrame* frames = separator->getFrames(count);
        for (int i = 0; i < count; ++i) {
            if (frames[i].tag != -1) {
                continue; // media before the first request means nothing here
            }
            // A request that follows a TEARDOWN in the same bytes is not parsed. The break leaves
            // only the inner loop; the hasExited test after the outer loop is what ends init.
            if (hasExited()) {
                break;
            }
            if (parse_rtsp(frames[i].frame) < 0) {
                FLUMEN_LOG_LIMITED(logError, "[%p], init parse_rtsp fail\n", static_cast<void*>(this));
                appendErrorText("[init parse_rtsp fail]");
                delete separator;
                on_session_exit(SessionExit::refusedRequest);
                return -1;
            }
        }
        if (count == 0 || separator->isBufferEmpty()) {
            break;
        }
        result = separator->separate(0);
    }
    if (result < 0) {
        // Whatever a stranger sent instead of a request: its bytes only at debug.
        FLUMEN_LOG_LIMITED(logError, "[%p], separate request failed\n", static_cast<void*>(this));
        FLUMEN_LOG_LIMITED(logDebug, "[%p], separate request failed, preReadBuf:%s\n", static_cast<void*>(this),
                           redactForLog(std::string_view(preRead, static_cast<size_t>(preReadLen))).c_str());
        appendErrorText("[separate request failed]");
        delete separator;
        on_session_exit(SessionExit::separationFailed);
        return -1;
    }
    if (hasExited()) {
        // A request of the pre-read bytes ended the session (TEARDOWN, a
        // refused request): its reply has gone out already.
        delete separator;
        return 0;
    }
    // Reading starts only now: bytes after the pre-read ones go through the
    // separator that already holds any partial request of them.
    bool attached = false;
    {
        // The lock covers both the hand-over and the flag that send_cmd reads, so a reply goes
        // either straight to the socket or through the channel, and never directly to a socket the
        // channel has already taken.
        Fundus::CGuard guard(m_attachMutex);
        if (m_interleaveChannel->setStreamSeparator(separator, true) != 0) {
            FLUMEN_LOG(logError, "[%p], setStreamSeparator fail\n", static_cast<void*>(this));
            delete separator;
        }
        attached = m_interleaveChannel->setInterleaveChannelSock(sock, true) >= 0;
        m_channelReading = attached;
    }
    if (attached)
        applyTcpSendBuffer(*m_interleaveChannel, config.tcpSndBufLen, this);
    if (!attached) {
        FLUMEN_LOG(logError, "[%p], attach connection failed\n", static_cast<void*>(this));
        appendErrorText("[attach connection failed]");
        on_session_exit(SessionExit::remoteClose);
        return -1;
    }
    return 0;
}

// The channel calls this for requests that arrive after init. Once the session has exited, a late
// request is only logged, in redacted form, and gets no reply.
void CRtspSvrSession::on_request(const Corsa::CMediaFrame& message)
{
    if (!hasExited()) {
        if (parse_rtsp(message) < 0) {
            // parse_rtsp reports failure without the session having to be ended inside it; if it
            // was ended there, the first exit code stands and this call does nothing.
            on_session_exit(SessionExit::refusedRequest);
        }
        return;
    }
    if (message.valid() && message.getBuffer() != nullptr) {
        const std::string text(reinterpret_cast<const char*>(message.getBuffer()), message.size());
        FLUMEN_LOG(logInfo, "[%p], recv req:%s\n", static_cast<void*>(this), redactForLog(text).c_str());
    } else {
        FLUMEN_LOG(logInfo, "[%p], request invalid \n", static_cast<void*>(this));
    }
}

// A reply takes one of three ways: through the host's sender while playing, straight to the socket
// before the channel reads, or as a command on the channel after that. The length comes from
// strlen, so the text must end in a zero byte and cannot contain one earlier.
int CRtspSvrSession::send_cmd(const char* text)
{
    if (text == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid\n", static_cast<void*>(this));
        appendErrorText("[args invalid]");
        return -1;
    }
    const size_t length = std::strlen(text);
    Tessel::CMediaStreamSender* sender = m_streamSender.load();
    // The sender gives no result back, so the 0 returned here means that the reply was handed
    // over, not that the client has it.
    if (sender != nullptr && m_playing) {
        sendThroughHostSender(*sender, text, length);
        return 0;
    }
    {
        // Held during the direct write too, so the channel cannot be given the socket while a
        // reply is half written.
        Fundus::CGuard guard(m_attachMutex);
        if (!m_channelReading) {
            if (!m_sock) {
                return -1;
            }
            // A short write counts as a failure: 150 bytes sent of a 200-byte reply give -1.
            return m_sock->Send_n(text, length, 5000000) < static_cast<int>(length) ? -1 : 0;
        }
    }
    if (m_interleaveChannel == nullptr) {
        return 0;
    }
    Corsa::CMediaFrame frame(length);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], frame alloc fail, alloc size=%u \n", static_cast<void*>(this),
                   static_cast<unsigned>(length));
        appendErrorText("[frame alloc fail]");
        return -1;
    }
    // The frame is created with the full length to reserve the space, then emptied, because append
    // adds after the current content.
    frame.resize(0);
    frame.append(text, length);
    return m_interleaveChannel->sendCommand(frame) < 0 ? -1 : 0;
}

void CRtspSvrSession::sendThroughHostSender(Tessel::CMediaStreamSender& sender, const char* bytes, size_t length)
{
    // The media go through the sender in the channel's order: so must the
    // reply, or it lands inside a packet half written to a slow client.
    if (m_interleaveChannel != nullptr) {
        m_interleaveChannel->sendThroughSender(sender, bytes, length);
    } else {
        sender.SendOtherData(bytes, static_cast<int>(length));
    }
}

void CRtspSvrSession::detachChannelCallbacks()
{
    // The channels call from their own reactor threads (a read that finds
    // the peer gone ends in on_exception): one still inside when the
    // session starts to go would run on into a half-destroyed object.
    if (m_interleaveChannel != nullptr) {
        m_interleaveChannel->detachCallbacks();
    }
    if (m_udpChannel) {
        m_udpChannel->detachCallbacks();
    }
    // Only the pointer is read under the lock; the wait on it happens after the lock is released.
    Corsa::CTransportChannelInterleave* tcpMediaChannel = nullptr;
    {
        Fundus::CGuard guard(m_tcpMediaMutex);
        if (m_tcpMedia.held()) {
            tcpMediaChannel = m_tcpMedia->channel;
        }
    }
    // Waited for outside the lock: the call it waits for may take it.
    if (tcpMediaChannel != nullptr) {
        tcpMediaChannel->detachCallbacks();
    }
}

// The code carries the cause in its upper 16 bits and a detail in the lower 16: 0x00030068 splits
// into cause 3 and detail 0x68. The cast to unsigned comes before the shift, so a negative code
// does not drag its sign bits into the cause. SessionExit values have the same layout, which is
// why the detail can simply be or-ed into them.
void CRtspSvrSession::on_exception(int code)
{
    const uint32_t cause = static_cast<uint32_t>(code) >> 16;
    const uint32_t detail = static_cast<uint32_t>(code) & 0xFFFF;
    switch (cause) {
    case Corsa::channelRemoteClosed:
        appendErrorText("[remote close connect]");
        on_session_exit(SessionExit::remoteClose | detail);
        break;
    case Corsa::channelSendError:
        appendErrorText("[send error]");
        on_session_exit(SessionExit::sendError | detail);
        break;
    case Corsa::channelSendTimeout:
        appendErrorText("[send timeout]");
        on_session_exit(SessionExit::sendTimeout | detail);
        break;
    case Corsa::channelSeparateFailed:
        appendErrorText("[separate stream failed]");
        on_session_exit(SessionExit::separationFailed | detail);
        break;
    // An unknown cause is recorded without its detail, since the number would have no known cause
    // to belong to.
    default:
        appendErrorText("[exception unknow error]");
        on_session_exit(SessionExit::noCause);
        break;
    }
}

// A channel error, a refused request and a manager notice can all try to end the session, perhaps
// at the same time. The first one through the lock sets the code and runs exit_session; the others
// return at once. A send error that follows a service stop therefore leaves the service stop as
// the recorded cause.
void CRtspSvrSession::on_session_exit(uint32_t exitCode)
{
    {
        Fundus::CGuard guard(m_textMutex);
        if (m_exited != 0) {
            return;
        }
        m_exited = 1;
        m_exitCode = exitCode;
    }
    FLUMEN_LOG(logInfo, "[%p], exit status, exitCauseMain:%d\n", static_cast<void*>(this),
               static_cast<int>(exitCode >> 16));
    // Called after the lock is released, so that code reached from here can use hasExited and
    // exitCode, which take the same mutex.
    exit_session(exitCode);
}

// Stops the session's parts from the media side towards the connection and then gives the session
// back to its manager. Most members stay allocated until the destructor, so a callback still on
// its way finds them in place.
void CRtspSvrSession::destroy_session(bool keepSocket)
{
    FLUMEN_LOG(logInfo, "[%p], CRtspSvrSession::destroy_session,media_session is %p, has back stream=%d\n",
               static_cast<void*>(this), static_cast<void*>(m_mediaSession), m_streamSink != nullptr ? 1 : 0);
    // Done before anything is stopped, while the media session and its channels are still as they
    // were during play.
    if (m_flowSubscribed && m_manager != nullptr) {
        m_manager->recordExitedFlow(this);
    }
    {
        Fundus::CGuard guard(m_tcpMediaMutex);
        if (m_tcpMedia.held() && m_tcpMedia->transmiter != nullptr) {
            FLUMEN_LOG(logInfo, "[%p], destroy CTcpTransmiter\n", static_cast<void*>(this));
            m_tcpMedia->transmiter->destroy();
            m_tcpMedia->transmiter = nullptr;
        }
        if (m_tcpMedia.view().channel != nullptr) {
            m_tcpMedia.view().channel->stop();
        }
    }
    if (m_stateMachine != nullptr) {
        m_stateMachine->stop();
    }
    if (m_mediaSession != nullptr) {
        if (m_isTalk || m_isPush) {
            m_mediaSession->detach(0);
        }
        if (m_urlInfo.multicast) {
            // The shared channel is not ours: hand our use back and take our
            // destinations off it; the registry decides when it goes.
            CRtspMulticastService::instance().delMediaSession(m_urlInfo.rare.view().multicastSourceId.c_str(), this);
            // Detaching by address exists only on the multicast channel; for any other kind of
            // media session the cast gives null and the loop is skipped.
            if (auto* channel = dynamic_cast<CRtspMulticastChannel*>(m_mediaSession)) {
                for (const auto& [mediaIndex, addr] : m_multicastTable.view()) {
                    if (addr) {
                        // Each media index stands for an even number here: index 0 detaches 0,
                        // index 1 detaches 2 and index 2 detaches 4. Entries without an address
                        // are passed over.
                        channel->detach(*addr, 2 * mediaIndex);
                    }
                }
            }
        } else {
            Corsa::MediaStopInfoRequest stop;
            stop.track = -1;
            m_mediaSession->stopMedia(stop);
        }
    }
    // The connection stops only after the last reply (a TEARDOWN's 200, a
    // refusal) has been written: the channel flushes what it has queued.
    if (m_interleaveChannel != nullptr) {
        m_interleaveChannel->stop();
    }
    // Has to come last: the manager takes charge of the session here, so no member is used
    // afterwards. With keepSocket the connection goes along with it; otherwise the manager
    // receives an empty pointer.
    if (m_manager != nullptr) {
        m_manager->collect(this, keepSocket ? m_sock : Memory::TSharedPtr<Tessel::CSockStream>());
    }
}

// The socket must not be null, which beginInit checks before calling. An invalid local address
// ends up as empty text.
void CRtspSvrSession::recordPeer(const Memory::TSharedPtr<Tessel::CSockStream>& sock)
{
    m_sockType = static_cast<int>(sock->GetType());
    Tessel::CSockAddrStorage remote;
    sock->GetRemoteAddr(remote);
    setPeerAddress(remote);
    Tessel::CSockAddrStorage local;
    sock->GetLocalAddr(local);
    m_localAddressText = addressText(local);
}

void CRtspSvrSession::create_auth_module(const char* request)
{
    createAuthModuleOfType(request, sharedSessionConfig().rtspAuthType);
}

// Settles the authentication type first, then makes sure a module for it exists, and finally aims
// that module at the request. An existing module is never replaced, so with one in place a further
// call only aims it again at the stream now asked for.
void CRtspSvrSession::createAuthModuleOfType(const char* request, uint32_t rtspType)
{
    if (request == nullptr) {
        return;
    }
    // The marker may stand anywhere in the request text, in any case. It selects both the
    // configured type and, further down, the set of accounts the built-in module uses.
    const bool onvif = containsNoCase(request, "proto=Onvif");
    RtspSvrSessionConfig config = sharedSessionConfig();
    uint32_t type = onvif ? config.onvifAuthType : rtspType;
    // Comes after the choice above because it overrides both configured types.
    if (m_sessionOrigin == Corsa::SessionOrigin::trusted)
        type = Corsa::authTypeNone;
    // The host's own procedure is asked first. If it returns null, the built-in choice below still
    // applies. With a host module m_authType stays unset, as the configured type does not describe
    // what that module checks.
    if (!config.authCreateProc.empty() && m_authModule == nullptr) {
        IAuthModule* module = settingProcAs<AuthCreateProc>(config.authCreateProc)(request, type, 0);
        if (module != nullptr) {
            m_authModule = module;
            m_authType = Corsa::authTypeUnset;
        }
    }
    // A type that checks nothing gets no module, so a null m_authModule is a normal state here and
    // m_authType tells which type was chosen. The choice is made afresh on the next call.
    if (m_authModule == nullptr && CAuthModule::checksNothing(type)) {
        m_authType = type;
    } else if (m_authModule == nullptr) {
        DigestAuthOption option;
        option.capsSource = config.block72.flag != 0 ? DigestAuthOption::capsHost : DigestAuthOption::capsDefault;
        option.allowedAlgorithms = 3;
        option.defaultAlgorithms = 1;
        option.strongestFirst = 0;
        m_authModule =
            CAuthModule::create(type, onvif ? CAuthModule::accountOnvif : CAuthModule::accountGeneral, &option);
        m_authType = type;
    }
    // Channel, URL type and the request hint go to the module the same way
    // whenever a later request names another stream.
    aimAuthModule(request);
}

// Takes effect only when the first track is interleaved on the RTSP connection; in other cases the
// mode is dropped without an error. The option is passed as an int together with its size, hence
// the local copy.
void CRtspSvrSession::set_buffer_mode(uint32_t mode)
{
    if (m_mediaTracks[0].transType == rtspTransportInterleaved && m_interleaveChannel != nullptr) {
        int value = static_cast<int>(mode);
        m_interleaveChannel->setOption(Corsa::CTransportChannelInterleave::optBufferMode, &value, sizeof(value));
    }
}

// Notices end the session through on_session_exit, so a repeated one has no further effect. The
// result is 0 for every notice, including those not handled here.
int CRtspSvrSession::on_manager_event(int notice)
{
    switch (notice) {
    case SessionCalls::noticeServiceStop: on_session_exit(SessionExit::serviceStop); break;
    case SessionCalls::noticeSettingsChanged:
        // A settings change ends the session only when the multicast address check says it is
        // affected; other sessions carry on.
        if (is_multicast_addr_update()) {
            on_session_exit(SessionExit::settingsChanged);
        }
        break;
    case SessionCalls::noticeStopSession: on_session_exit(SessionExit::sessionStopped); break;
    default: break;
    }
    return 0;
}

// Reacts to the frame-event setting alone, and only while there is a media session to pass it to.
// Any other case returns 0, the same as nothing to do.
int CRtspSvrSession::on_config_change(int id)
{
    if (hasExited() || id != Corsa::RtspSvrConfigSendFrameEventProc || m_mediaSession == nullptr) {
        return 0;
    }
    uint32_t mask = 0;
    {
        // Held just long enough to copy the mask, so setOption below is not called under the
        // shared settings' lock.
        Fundus::CGuard guard(sharedSessionConfigMutex());
        mask = sharedSessionConfigLocked().sendFrameEventMask;
    }
    uint32_t record[5] = {};
    // The session's own event choices are or-ed onto the shared mask: they can add lost-frame or
    // delay events but cannot switch off one that the shared mask asks for.
    record[0] = mask | ((m_sessionEvent.eventMask & reportLostFrames) != 0 ? Corsa::frameEventLostFrames : 0u) |
                ((m_sessionEvent.eventMask & reportDelay) != 0 ? Corsa::frameEventDelay : 0u);
    // The report intervals are kept in seconds and passed on in milliseconds, so 5 becomes 5000.
    // The two thresholds are in milliseconds already and go through unchanged.
    record[1] = m_sessionEvent.lostFrameReportSeconds * 1000;
    record[2] = m_sessionEvent.delayReportSeconds * 1000;
    record[3] = m_sessionEvent.videoDelayThresholdMs;
    record[4] = m_sessionEvent.audioDelayThresholdMs;
    return m_mediaSession->setOption(Corsa::mediaConfigFrameEvents, record, sizeof(record));
}

} // namespace Ostrel::Flumen
