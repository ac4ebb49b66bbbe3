// The tunnelled RTSP session: the GET connection becomes the session's
// connection, the POST connection is read here and decoded from base64.
#include "Rtsp/Server/RtspOverHttpSession.h"

#include "Corsa/Separator/RtspSeparator.h"
#include "Corsa/Session/TransportChannel.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspOverHttpSeparator.h"
#include "Rtsp/Server/SvrSocketBuffers.h"
#include "Rtsp/Server/RtspOverHttpSessionManager.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Tessel/SockStream.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Bounds one handle_input call to 16 fills of the receive buffer, so a client that sends without
// pause cannot keep the thread from other work.
constexpr int maxReadsPerEvent = 16;
constexpr long postAnswerTimeoutUs = 5000000;

// The host's look at a tunnel's GET request (setting
// RtspSvrConfigRtspOverHttpReqProc): (GET text, no-POST-answer flag it may
// clear) -> negative refuses the tunnel.
using RtspOverHttpReqProc = Fundus::TFunction2<int, const char*, uint8_t*>;

} // namespace

CRtspOverHttpSession::CRtspOverHttpSession(CRtspOverHttpSessionManager* owner)
    : CRtspSvrSession(owner)
{
    m_protocolKind = SessionReport::protocolRtspOverHttp;
    FLUMEN_LOG(logInfo, "[%p], create RtspOverHttpsession \n", static_cast<void*>(this));
}

// The channel's callbacks were bound to this object's address in init, so they are detached before
// any part of the object goes.
CRtspOverHttpSession::~CRtspOverHttpSession()
{
    detachChannelCallbacks();
    FLUMEN_LOG(logInfo, "[%p], destroy RtspOverHttpsession \n", static_cast<void*>(this));
}

// Fails for any arguments and also ends the session. As with the other init, the caller must not
// delete the object after -1.
int CRtspOverHttpSession::init(Memory::TSharedPtr<Tessel::CSockStream>&, const char*, int,
                               const Corsa::AddSessionOption*)
{
    FLUMEN_LOG(logError, "[%p], init args invalid \n", static_cast<void*>(this));
    appendErrorText("[init args invalid]");
    on_session_exit(SessionExit::noCause);
    return -1;
}

// Each failure ends the session through on_session_exit before -1 is returned, which puts it on
// the manager's release list; a caller that deleted it as well would free it twice. The manager
// calls this with its table mutex held and enters the session in the table after success.
int CRtspOverHttpSession::init(Memory::TSharedPtr<Tessel::CSockStream>& getSock, const std::string& getRequest,
                               Memory::TSharedPtr<Tessel::CSockStream>& postSock, const char* body, int bodyLength,
                               const Corsa::AddSessionOption* option)
{
    // A start time that is already set is kept.
    if (!m_report.state.empty() && m_report.startMs == 0) {
        m_report.startMs = Fundus::CTime::getCurrentMilliSecond();
        setReportStartText(getCurrentTimeString());
    }
    if (!getSock || !postSock || body == nullptr || bodyLength < 0) {
        FLUMEN_LOG(logError, "[%p], init args invalid \n", static_cast<void*>(this));
        appendErrorText("[init args invalid]");
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    if (option != nullptr) {
        takeSessionOption(*option);
    }
    RtspSvrSessionConfig config = sharedSessionConfig();
    // The host's check is optional and runs before anything is attached, so a refused tunnel has
    // no channel to undo. m_noPostAnswer starts at 1, which suppresses the HTTP answer on the POST
    // connection; the host's function may change it through the pointer.
    if (!config.rtspOverHttpReqProc.empty() && !getRequest.empty()) {
        if (settingProcAs<RtspOverHttpReqProc>(config.rtspOverHttpReqProc)(getRequest.c_str(), &m_noPostAnswer) < 0) {
            FLUMEN_LOG(logError, "[%p], rtspOverHttpReqProc fail \n", static_cast<void*>(this));
            appendErrorText("[rtspOverHttpReqProc fail]");
            on_session_exit(SessionExit::noCause);
            return -1;
        }
    }

    // The session's recorded peer is that of the GET connection; the port of the POST connection
    // is just logged.
    recordPeer(getSock);
    Tessel::CSockAddrStorage postRemote;
    postSock->GetRemoteAddr(postRemote);
    FLUMEN_LOG(logInfo, "[%p], remotePort:getPort=%u, postPort=%u \n", static_cast<void*>(this),
               static_cast<unsigned>(peerPort()), static_cast<unsigned>(postRemote.GetPort()));
    FLUMEN_LOG(logDebug, "[%p], remoteIp:%s \n", static_cast<void*>(this), m_clientAddrText.c_str());
    if (!m_report.state.empty()) {
        m_report.state->setIpInfo(m_clientAddrText.c_str(), peerPort(), SessionReport::protocolRtspOverHttp);
    }
    m_sock = getSock;

    if (m_interleaveChannel == nullptr) {
        m_interleaveChannel = Corsa::CTransportChannelInterleave::create();
    }
    if (m_interleaveChannel == nullptr) {
        FLUMEN_LOG(logError, "[%p], new transport failed\n", static_cast<void*>(this));
        appendErrorText("[new transport failed]");
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    // Answered requests hand the next over on the connection's thread.
    if (m_stateMachine != nullptr)
        m_stateMachine->setHandoverHandler(m_interleaveChannel->GetID());
    // Both callbacks are in place before the socket is attached further down, because bytes may
    // arrive as soon as the channel reads. The cast names the base they are bound to, as this
    // class also derives from CNetHandler.
    m_interleaveChannel->setCommandCallback(
        Corsa::ChannelCommandProc(&CRtspOverHttpSession::on_request, static_cast<CRtspSvrSession*>(this)));
    m_interleaveChannel->setExceptionCallback(
        Corsa::ChannelExceptionProc(&CRtspOverHttpSession::on_exception, static_cast<CRtspSvrSession*>(this)));
    if ((config.lowLatency.configmask & 0x10) != 0 && m_sockType == Tessel::CSock::SOCK_TYPE_TCP) {
        getSock->SetSockNoDelay(true);
        postSock->SetSockNoDelay(true);
    }
    // RTSP text a client may also send on the GET connection is read there
    // like on any RTSP connection.
    auto* getSeparator = new (std::nothrow) Corsa::CRtspSeparator();
    // After a successful call the separator belongs to the channel; after a failed one it is still
    // ours and is deleted here. Deleting null, when the allocation itself failed, does nothing.
    if (getSeparator == nullptr || m_interleaveChannel->setStreamSeparator(getSeparator, true) != 0) {
        delete getSeparator;
        FLUMEN_LOG(logError, "[%p], new separator failed\n", static_cast<void*>(this));
        appendErrorText("[new separator failed]");
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    {
        // The connection is attached and m_channelReading set under one lock, so a thread that
        // takes m_attachMutex sees both or neither. The exit for a failed attach comes after the
        // lock is released.
        Fundus::CGuard guard(m_attachMutex);
        m_channelReading = m_interleaveChannel->setInterleaveChannelSock(getSock, true) >= 0;
        if (!m_channelReading) {
            FLUMEN_LOG(logError, "[%p], attach connection failed\n", static_cast<void*>(this));
        }
    }
    if (!m_channelReading) {
        appendErrorText("[attach connection failed]");
        on_session_exit(SessionExit::remoteClose);
        return -1;
    }
    // Media goes out on the GET connection.
    applyTcpSendBuffer(*m_interleaveChannel, config.tcpSndBufLen, this);

    auto separator = std::make_shared<CRtspOverHttpSeparator>();
    // The body is decoded before the POST connection is read, so that one
    // thread at a time drives its separator.
    if (parsePostBody(*separator, body, bodyLength) < 0) {
        FLUMEN_LOG(logError, "[%p], parse base64 request fail, request msg(%d): %s\n", static_cast<void*>(this),
                   bodyLength, "(not logged)");
        appendErrorText("[parse base64 request fail]");
        on_session_exit(SessionExit::refusedRequest);
        return -1;
    }
    // A request in the body may already have ended the session. That is no failure, so 0 is
    // returned, but the POST connection is not registered for a session on its way out; pairPost
    // checks hasExited itself.
    if (hasExited()) {
        return 0;
    }
    if (attachPost(postSock, separator) < 0) {
        appendErrorText("[attach post connection failed]");
        on_session_exit(SessionExit::remoteClose);
        return -1;
    }
    return 0;
}

// Unlike init, a failure here does not end the session. The new body is decoded before attachPost
// swaps the connections, so a body that cannot be decoded leaves the current POST connection in
// place.
int CRtspOverHttpSession::setPostStream(Memory::TSharedPtr<Tessel::CSockStream>& postSock, const char* body,
                                        int bodyLength)
{
    if (!postSock || body == nullptr || bodyLength < 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrorText("[args invalid]");
        return -1;
    }
    if (m_interleaveChannel == nullptr || hasExited()) {
        FLUMEN_LOG(logError, "[%p], class member invalid \n", static_cast<void*>(this));
        appendErrorText("[class member invalid]");
        return -1;
    }
    // A new connection gets a new separator: half a base64 group or half a request left from the
    // previous connection must not be joined to its first bytes.
    auto separator = std::make_shared<CRtspOverHttpSeparator>();
    if (parsePostBody(*separator, body, bodyLength) < 0) {
        FLUMEN_LOG(logError, "[%p], parse base64 request fail\n", static_cast<void*>(this));
        appendErrorText("[parse base64 request fail]");
        return -1;
    }
    return attachPost(postSock, separator);
}

// The new socket and separator are stored before the socket is registered. handle_input compares
// the ready descriptor with m_postSock and would ignore an event that came ahead of the swap. The
// reactor calls are made after the mutex is released.
int CRtspOverHttpSession::attachPost(Memory::TSharedPtr<Tessel::CSockStream>& postSock,
                                     const Memory::TSharedPtr<CRtspOverHttpSeparator>& separator)
{
    Memory::TSharedPtr<Tessel::CSockStream> previous;
    {
        Fundus::CGuard guard(m_postMutex);
        previous = m_postSock;
        m_postSock = postSock;
        m_postSeparator = separator;
    }
    // When the same socket is handed in again it stays registered instead of being removed just
    // before its own registration.
    if (previous && previous != postSock) {
        RemoveSock(previous.get());
    }
    const Memory::TSharedPtr<Tessel::CSock> sock = postSock;
    if (RegisterSock(sock, MASK_READ) < 0) {
        FLUMEN_LOG(logError, "[%p], register post connection failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// An empty body is fine and gives 0, since a client may send its header first and the requests
// later. A body larger than the separator's free room is refused whole.
int CRtspOverHttpSession::parsePostBody(CRtspOverHttpSeparator& separator, const char* body, int bodyLength)
{
    if (bodyLength <= 0) {
        return 0;
    }
    int room = 0;
    uint8_t* space = separator.getBuffer(room);
    if (space == nullptr || room < bodyLength) {
        FLUMEN_LOG(logError, "[%p], insufficient buffer,left buf len:%d, data len:%d.\n", static_cast<void*>(this),
                   room, bodyLength);
        return -1;
    }
    std::memcpy(space, body, static_cast<size_t>(bodyLength));
    const int handled = separateInto(separator, static_cast<unsigned>(bodyLength));
    if (handled < 0) {
        return -1;
    }
    // An answer needs at least one request in the body and a host that has changed the flag from
    // its initial 1.
    if (handled > 0 && m_noPostAnswer != 1) {
        static const char answer[] = "HTTP/1.0 200 OK\r\nConnection: close\r\n"
                                     "Server: Rtsp Server/3.0\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
        // The socket is copied out so that the send, which may wait up to five seconds, does not
        // hold m_postMutex.
        Memory::TSharedPtr<Tessel::CSockStream> post;
        {
            Fundus::CGuard guard(m_postMutex);
            post = m_postSock;
        }
        // sizeof counts the closing NUL, which is not sent. A partial send counts as a failure.
        if (post && post->Send_n(answer, sizeof(answer) - 1, postAnswerTimeoutUs) < static_cast<int>(sizeof(answer) - 1)) {
            FLUMEN_LOG(logError, "[%p], m_post_sock Send failed, errno:%d\n", static_cast<void*>(this),
                       Tessel::CSock::GetLastError());
            return -1;
        }
    }
    return 0;
}

// The first pass decodes the n new bytes; later passes call separate(0) to take further requests
// out of the text already decoded. Requests are handled right here, on the calling thread. The
// result counts requests, not interleaved packets, so a read holding just media gives 0.
int CRtspOverHttpSession::separateInto(CRtspOverHttpSeparator& separator, unsigned n)
{
    int handled = 0;
    int result = separator.separate(n);
    for (;;) {
        if (result < 0) {
            FLUMEN_LOG(logError, "[%p], parse request failed.\n", static_cast<void*>(this));
            return -1;
        }
        int count = 0;
        Corsa::IStreamSeparator::SeparatorFrame* frames = separator.getFrames(count);
        for (int i = 0; i < count && frames != nullptr; ++i) {
            // Requests go the usual way; interleaved packets (talk-back media
            // a client sends on this side) go to the media session as if they
            // had come on the GET connection.
            if (frames[i].tag == -1) {
                on_request(frames[i].frame);
                ++handled;
            } else if (m_interleaveChannel != nullptr) {
                m_interleaveChannel->deliverMedia(frames[i].tag, frames[i].frame);
            }
        }
        // No frames means that what is left is the start of a request, which stays in the inner
        // separator until more bytes come. Without this test the loop would spin on it.
        if (count == 0 || separator.isBufferEmpty()) {
            return handled;
        }
        result = separator.separate(0);
    }
}

int CRtspOverHttpSession::handle_input(int fd)
{
    // Local copies keep this socket and its separator alive and matched for the whole call, even
    // if setPostStream swaps both on another thread meanwhile.
    Memory::TSharedPtr<Tessel::CSockStream> sock;
    Memory::TSharedPtr<CRtspOverHttpSeparator> separator;
    {
        Fundus::CGuard guard(m_postMutex);
        sock = m_postSock;
        separator = m_postSeparator;
    }
    // An event for a connection that has since been replaced ends here, so its descriptor is not
    // read into the new connection's separator.
    if (!sock || !separator || sock->GetHandle() != fd) {
        FLUMEN_LOG(logError, "[%p], exception error occur\n", static_cast<void*>(this));
        return 0;
    }
    // hasExited is checked before each read because a request handled in the previous round may
    // have ended the session.
    for (int round = 0; round < maxReadsPerEvent && !hasExited(); ++round) {
        int room = 0;
        uint8_t* space = separator->getBuffer(room);
        if (space == nullptr || room <= 0) {
            break;
        }
        // Recv is taken to give 0 when nothing is waiting and a negative value when the connection
        // is closed or broken.
        const int n = sock->Recv(space, static_cast<size_t>(room));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // Fetched before RemoveSock, whose own system calls could overwrite the last error.
            const int error = Tessel::CSock::GetLastError();
            RemoveSock(sock.get());
            FLUMEN_LOG(logWarn, "[%p], post connection closed, errno:%d\n", static_cast<void*>(this), error);
            on_exception(Corsa::channelExceptionCode(Corsa::channelRemoteClosed, error));
            return 0;
        }
        // Once decoding fails there is no telling where the next group or request starts, so the
        // whole session ends rather than just this read.
        if (separateInto(*separator, static_cast<unsigned>(n)) < 0) {
            RemoveSock(sock.get());
            FLUMEN_LOG(logError, "[%p], decode_base64_request fail \n", static_cast<void*>(this));
            appendErrorText("[parse base64 request fail]");
            on_session_exit(SessionExit::refusedRequest);
            return 0;
        }
        // A read that did not fill the room has emptied the socket for now, which saves a further
        // call that would return 0.
        if (n < room) {
            break;
        }
    }
    return 0;
}

int CRtspOverHttpSession::handle_exception(int)
{
    FLUMEN_LOG(logError, "[%p], exception error occur\n", static_cast<void*>(this));
    return 0;
}

// A second call finds m_closing set and does not count again, so the single count-down in
// handle_close matches. The count goes up before Close, since the handler may be closed and
// deleted on its own thread straight away; for the same reason nothing touches the object after
// Close.
void CRtspOverHttpSession::closeCounted(const std::shared_ptr<std::atomic<int>>& closing)
{
    if (closing && !m_closing) {
        m_closing = closing;
        ++*m_closing;
    }
    Tessel::CNetHandler::Close();
}

int CRtspOverHttpSession::handle_close(Tessel::CNetHandler*)
{
    // Counted down only once the destructors have let go of the talk sink
    // (and with it the host's decoder device) and the media session.
    const std::shared_ptr<std::atomic<int>> closing = std::move(m_closing);
    // closing was moved out of the member because the member dies here. The local shared pointer
    // also keeps the counter alive if the manager has gone in the meantime.
    delete this;
    if (closing) {
        --*closing;
    }
    return 0;
}

Memory::TSharedPtr<Tessel::CSockStream> CRtspOverHttpSession::postSocket()
{
    Fundus::CGuard guard(m_postMutex);
    return m_postSock;
}

// The parameter is ignored. The POST connection is taken off the reactor first, so that no new
// requests are read while the base class tears the session down.
void CRtspOverHttpSession::destroy_session(bool)
{
    Memory::TSharedPtr<Tessel::CSockStream> post = postSocket();
    if (post) {
        RemoveSock(post.get());
    }
    FLUMEN_LOG(logInfo, "[%p], CRtspOverHttpSession::destroy_session \n", static_cast<void*>(this));
    // The GET connection closes with the transport; nothing is parked.
    CRtspSvrSession::destroy_session(false);
}

int CRtspOverHttpSession::update_transport(int mediaIndex)
{
    // The range is checked before m_mediaTracks is read; an index outside it is passed on for the
    // base class to judge.
    if (mediaIndex >= 0 && mediaIndex < svrMaxMediaTracks &&
        m_mediaTracks[mediaIndex].transType != rtspTransportInterleaved) {
        // A tunnel has no way for UDP or separate connections: refusing the
        // SETUP tells the client so, instead of a 200 with no media.
        FLUMEN_LOG(logError, "[%p], only support rtpProtocolRtpOverRtsp, trans_type:%d \n", static_cast<void*>(this),
                   m_mediaTracks[mediaIndex].transType);
        appendErrorText("[media transtype invalid]");
        return -1;
    }
    return CRtspSvrSession::update_transport(mediaIndex);
}

// This and the next two overrides keep the base class from setting up multicast or separate media
// transports, which a tunnel cannot carry: the two that return a value refuse, the other does
// nothing.
int CRtspOverHttpSession::update_multicast_transport(int, const MulticastAddrInfo&) { return -1; }

void CRtspOverHttpSession::set_multicast_addr(uint32_t, const MulticastAddrInfo&) {}

int CRtspOverHttpSession::create_media_transport() { return -1; }

int CRtspOverHttpSession::SendDiagnoseInfoToVrq() { return 0; }

// Tunnels take their authentication type from a setting of their own, read anew at each call.
void CRtspOverHttpSession::create_auth_module(const char* request)
{
    createAuthModuleOfType(request, sharedSessionConfig().rtspOverHttpAuthType);
}

} // namespace Ostrel::Flumen
