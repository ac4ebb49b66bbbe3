// Life of a talkback client: the connect, the transport, close and the
// delayed deletion.
#include "Rtsp/HttpTalkBack/HttpTalkbackClientSession.h"

#include "Component/FactoryRegistration.h"
#include "FlumenLog.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackStreamSeparator.h"
#include "Rtsp/HttpTalkBack/TalkTransport.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncStream.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

CHttpTalkbackClientSession::CFactory::~CFactory() { unregisterFactory(ITalkback::IFactory::iid()); }

Component::IUnknown* CHttpTalkbackClientSession::CFactory::create()
{
    return static_cast<ITalkback*>(new (std::nothrow) CHttpTalkbackClientSession());
}

namespace {

constexpr int maxTrustFileLength = 1023;

} // namespace

CHttpTalkbackClientSession::CHttpTalkbackClientSession() = default;

CHttpTalkbackClientSession::~CHttpTalkbackClientSession()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CHttpTalkbackClientSession \n", static_cast<void*>(this));
    // The transport went before (its report is one of the conditions of
    // this deletion); the socket goes with the last reference.
    m_challenges.clear();
}

Fundus::CVersion CHttpTalkbackClientSession::getVersion()
{
    return Fundus::CVersion("CTaklbackImpl", 1, 0, 0, "$Rev$", "Mar 10 2026");
}

uint64_t CHttpTalkbackClientSession::maxPutLength()
{
    return Corsa::IStreamSeparator::defaultBufLen - TalkWire::packetHeadSize;
}

bool CHttpTalkbackClientSession::attach(const FrameProc& proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p],  attach invalid proc\n", static_cast<void*>(this));
        return false;
    }
    Fundus::CGuard guard(m_procMutex);
    m_proc = proc;
    return true;
}

void CHttpTalkbackClientSession::deliver(const Stream::CMediaFrame& frame)
{
    Fundus::CGuard guard(m_procMutex);
    if (!m_proc.empty())
        m_proc(frame);
}

bool CHttpTalkbackClientSession::setAuthorization(const char* user, const char* password)
{
    Fundus::CGuard guard(m_authMutex);
    if (!user)
        m_authorizer.SetUserInfo(std::string(), std::string());
    else
        m_authorizer.SetUserInfo(user, password ? password : "");
    return true;
}

bool CHttpTalkbackClientSession::setconfig(HttpTalkClientConfig kind, const void* value, int length)
{
    void* self = static_cast<void*>(this);
    if (!value || length < 0) {
        FLUMEN_LOG(logError, "[%p], invalid args, value:%p, len:%d. \n", self, value, length);
        return false;
    }
    if (kind == talkClientTrustFile) {
        const char* path = static_cast<const char*>(value);
        if (length < 1 || length > maxTrustFileLength || memchr(path, '\0', static_cast<size_t>(length))) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d of the trust file\n", self, length);
            return false;
        }
        Fundus::CGuard guard(m_sockMutex);
        m_trustFile.assign(path, static_cast<size_t>(length));
        return true;
    }
    if (kind != talkClientSendBuffer && kind != talkClientRecvBuffer) {
        FLUMEN_LOG(logError, "[%p], invalid config:%d \n", self, static_cast<int>(kind));
        return false;
    }
    if (length != 4) {
        FLUMEN_LOG(logError, "[%p], invalid len:%d, need %u bytes!\n", self, length, 4u);
        return false;
    }
    uint32_t size = 0;
    std::memcpy(&size, value, sizeof size);
    Fundus::CGuard guard(m_sockMutex);
    (kind == talkClientSendBuffer ? m_sendBufferSize : m_recvBufferSize) = size;
    return true;
}

bool CHttpTalkbackClientSession::start(const char* ip, int port, int option)
{
    void* self = static_cast<void*>(this);
    if (!ip || port < 1 || port > 65535) {
        FLUMEN_LOG(logError, "[%p], Invalid parameter!\n", self);
        return false;
    }
    {
        Fundus::CGuard guard(m_talkMutex);
        if (m_closed) {
            FLUMEN_LOG(logError, "[%p], talk was closed\n", self);
            return false;
        }
    }
    Tessel::CSockAddrStorage address(ip, static_cast<unsigned short>(port));
    if (!address.IsValid()) {
        FLUMEN_LOG(logError, "[%p], Invalid parameter!\n", self);
        return false;
    }
    if (option != talkConnectPlain && option != talkConnectTls) {
        FLUMEN_LOG(logError, "[%p], Invalid option:%d !\n", self, option);
        return false;
    }
    Fundus::CGuard guard(m_sockMutex);
    if (m_sock || m_transport || m_transportClosed) {
        FLUMEN_LOG(logError, "[%p], talk already started\n", self);
        return false;
    }
    Memory::TSharedPtr<Tessel::CSockStream> stream;
    if (option == talkConnectPlain) {
        stream = std::make_shared<Tessel::CSockStream>();
    } else {
        auto tls = std::make_shared<Tessel::CSslAsyncStream>();
        // The device proves itself: its chain and its IP are checked.
        if (!m_trustFile.empty() && tls->SetPemPath(m_trustFile.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], trust file unusable\n", self);
            return false;
        }
        stream = tls;
    }
    if (stream->Connect(address) < 0) {
        FLUMEN_LOG(logError, "[%p], connect failed! port: %d\n", self, port);
        FLUMEN_LOG(logDebug, "[%p], connect failed! remote_ip: %s\n", self, ip);
        return false;
    }
    m_sock = stream;
    if (RegisterSock(m_sock, MASK_WRITE | MASK_EXCEPTION, connectTimeoutUs) < 0) {
        FLUMEN_LOG(logError, "[%p], connect failed! port: %d\n", self, port);
        m_sock.reset();
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpTalkbackClientSession::start\n", self);
    return true;
}

bool CHttpTalkbackClientSession::isOwnSocket(int fd)
{
    Fundus::CGuard guard(m_sockMutex);
    return m_sock && m_sock->GetHandle() == fd;
}

int CHttpTalkbackClientSession::handle_output(int fd)
{
    bool failed = false;
    const int result = connected(fd, failed);
    // Told with no lock held: the host may close from its procedure.
    if (failed)
        fail();
    return result;
}

int CHttpTalkbackClientSession::connected(int fd, bool& failed)
{
    void* self = static_cast<void*>(this);
    // Held through the set-up: close waits for it, or it sees the close.
    Fundus::CGuard guard(m_sockMutex);
    if (!m_sock || m_sock->GetHandle() != fd || m_transport || m_transportClosed)
        return 0;
    Memory::TSharedPtr<Tessel::CSock> sock = m_sock;
    auto* stream = dynamic_cast<Tessel::CSockStream*>(sock.get());
    const int type = sock->GetType();
    if (type == Tessel::CSock::SOCK_TYPE_TCP && stream) {
        const int status = stream->GetConnectStatus();
        if (status == Tessel::CSockStream::connectPending) {
            FLUMEN_LOG(logDebug, "[%p], socket is connecting \n", self);
            return 0;
        }
        if (status == Tessel::CSockStream::connectFailed) {
            FLUMEN_LOG(logError, "[%p], socket connect failed.\n", self);
            failed = true;
        }
    } else if (type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC && stream) {
        const int status = stream->GetConnectStatus();
        if (status == Tessel::CSslAsyncStream::tlsConnectPending) {
            FLUMEN_LOG(logDebug, "[%p], ssl socket is connecting \n", self);
            return 0;
        }
        if (status == Tessel::CSslAsyncStream::tlsConnectFailed) {
            FLUMEN_LOG(logError, "[%p], ssl socket connect failed.\n", self);
            failed = true;
        }
    } else {
        FLUMEN_LOG(logError, "[%p], unknown socktype: %d\n", self, type);
        failed = true;
    }
    RemoveSock(sock);
    if (failed)
        return -1;
    if (!setupTransport(sock) || send_request() < 0) {
        FLUMEN_LOG(logError, "[%p], send request to server failed\n", self);
        failed = true;
        return -1;
    }
    return 0;
}

bool CHttpTalkbackClientSession::setupTransport(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    void* self = static_cast<void*>(this);
    CTalkTransport* transport = CTalkTransport::create(GetID());
    if (!transport) {
        FLUMEN_LOG(logError, "[%p], new transport failed\n", self);
        return false;
    }
    {
        Fundus::CGuard guard(m_resourceMutex);
        m_resources |= resourceTransport;
    }
    // Called with the socket lock held.
    m_transport = transport;
    m_transportId = transport->GetID();
    const uint32_t sendBuffer = m_sendBufferSize;
    const uint32_t recvBuffer = m_recvBufferSize;
    transport->addInterleaveChannel(0);
    transport->setMediaCallback(Corsa::ChannelMediaProc(&CHttpTalkbackClientSession::on_recv_audio, this));
    transport->setCommandCallback(Corsa::ChannelCommandProc(&CHttpTalkbackClientSession::on_recv_cmd, this));
    transport->setExceptionCallback(Corsa::ChannelExceptionProc(&CHttpTalkbackClientSession::on_exception, this));
    // Before the socket, so that no byte is ever cut by another separator.
    auto* separator = new (std::nothrow) CHttpTalkbackStreamSeparator();
    if (!separator || transport->setStreamSeparator(separator, true) < 0) {
        FLUMEN_LOG(logError, "[%p], set streamseparator failed\n", self);
        delete separator;
        return false;
    }
    if (transport->setInterleaveChannelSock(sock, true) < 0) {
        FLUMEN_LOG(logError, "[%p], set interleave channel sock faild\n", self);
        return false;
    }
    const int sendValue = static_cast<int>(sendBuffer);
    const int recvValue = static_cast<int>(recvBuffer);
    if (sendBuffer > 0)
        transport->setOption("TransportOptSndBuffer", &sendValue, 4);
    if (recvBuffer >= 1)
        transport->setOption("TransportOptRecvBuffer", &recvValue, 4);
    return true;
}

int CHttpTalkbackClientSession::dropOnFault(int fd, const char* faultLog)
{
    if (!isOwnSocket(fd))
        return -1;
    FLUMEN_LOG(logWarn, faultLog, static_cast<void*>(this));
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_sockMutex);
        sock = m_sock;
    }
    RemoveSock(sock);
    fail();
    return 0;
}

int CHttpTalkbackClientSession::handle_output_timeout(int fd)
{
    return dropOnFault(fd, "[%p], handle_output_timeout\n");
}

int CHttpTalkbackClientSession::handle_exception(int fd) { return dropOnFault(fd, "[%p], handle_exception\n"); }

bool CHttpTalkbackClientSession::close()
{
    FLUMEN_LOG(logInfo, "[%p], stop talk\n", static_cast<void*>(this));
    CTalkTransport* transport = nullptr;
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_sockMutex);
        transport = m_transport;
        m_transport = nullptr;
        m_transportClosed = true;
        sock = m_sock;
    }
    if (transport)
        transport->stop();
    {
        Fundus::CGuard guard(m_resourceMutex);
        m_resources |= resourceHandler;
    }
    CSessionAliveTimer* timer = nullptr;
    {
        Fundus::CGuard guard(m_talkMutex);
        timer = m_aliveTimer;
        m_aliveTimer = nullptr;
        m_talking = 0;
        m_closed = true;
    }
    if (timer) {
        {
            Fundus::CGuard guard(m_resourceMutex);
            m_resources |= resourceTimer;
        }
        // Waits for a tick running right now; the timer reports once closed.
        timer->release();
    }
    {
        Fundus::CGuard guard(m_procMutex);
        m_proc = FrameProc();
    }
    if (sock && sock->IsValid())
        RemoveSock(sock);
    // Ends the connection; the transport goes once its running callback
    // has returned, and its last word lets go of this object.
    if (transport)
        transport->destroy();
    return true;
}

void CHttpTalkbackClientSession::destroy()
{
    if (m_destroyed.exchange(true))
        return;
    // A talk never closed still has its timer and transport calling in.
    close();
    Notify(GetID(), msgRelease, 0);
}

int CHttpTalkbackClientSession::handle_message(long fromId, unsigned int msg, long)
{
    if (msg == msgAliveFailed) {
        fail();
        return 0;
    }
    if (msg != msgRelease)
        return 0;
    uint32_t left = 0;
    {
        Fundus::CGuard guard(m_resourceMutex);
        if (fromId == m_aliveTimerId && m_aliveTimerId != 0)
            m_resources &= ~static_cast<uint32_t>(resourceTimer);
        else if (fromId == GetID())
            m_resources &= ~static_cast<uint32_t>(resourceHandler);
        else if (fromId == m_transportId && m_transportId != 0)
            m_resources &= ~static_cast<uint32_t>(resourceTransport);
        left = m_resources;
    }
    const bool destroyed = m_destroyed.load();
    FLUMEN_LOG(logInfo, "[%p], session_resource:%#x, closesession: %d\n", static_cast<void*>(this), left,
               destroyed && left == 0 ? 1 : 0);
    if (destroyed && left == 0)
        Close();
    return 0;
}

int CHttpTalkbackClientSession::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return -1;
}

} // namespace Ostrel::Flumen

void initFlumenHttpTalkClientComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenHttpTalkClientComponent \n");
    static CHttpTalkbackClientSession::CFactory factory;
    Component::registerFactoryOnce(factory, ITalkback::IFactory::iid());
}
