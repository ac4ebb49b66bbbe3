// RTSP tunnelled in an HTTP GET/POST pair: the init variants, the two
// connects and what happens when either is done or fails.
#include "Rtsp/Client/RtspOverHttpClientSession.h"
#include "Rtsp/Client/RtspOverHttpPostChannel.h"

#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncStream.h"

namespace Ostrel::Flumen {

namespace {

constexpr long connectTimeoutUs = 5000000;

} // namespace

CRtspOverHttpClientSession::CRtspOverHttpClientSession()
{
    trans_type = rtspTransHttpTunnel;
    FLUMEN_LOG(logInfo, "[%p], create CRtspOverHttpClientSession \n", static_cast<void*>(this));
}

CRtspOverHttpClientSession::~CRtspOverHttpClientSession()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CRtspOverHttpClientSession \n", static_cast<void*>(this));
}

// ---- init

int CRtspOverHttpClientSession::init(const char* url, long ownerId, int socketType,
                                     const Memory::TSharedPtr<Tessel::CSock>& sock, void* extra, bool flag,
                                     const MsgProc& proc)
{
    void* self = static_cast<void*>(this);
    if (sock) {
        FLUMEN_LOG(logError, "[%p], RtspOverHttp mode, outter sockHandle is not supported!\n", self);
        return -1;
    }
    if (!url) {
        FLUMEN_LOG(logError, "[%p], input param error!\n", self);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], init Rtsp Over Http Client Session, socketType: %d, ownerID: %ld \n", self, socketType,
               ownerId);
    m_tunnel_param.url = url;
    m_tunnel_param.owner_id = ownerId;
    m_tunnel_param.flag = flag;
    m_tunnel_param.sock_type = socketType;
    if (socketType == Tessel::CSock::SOCK_TYPE_SSL)
        m_tunnel_param.sock_type = Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    m_tunnel_param.msg_proc = proc;
    m_tunnel_param.pem_path = extra ? static_cast<const char*>(extra) : "";
    return initSession();
}

int CRtspOverHttpClientSession::init(const char* url, long ownerId, int fd, bool flag, const MsgProc& proc)
{
    void* self = static_cast<void*>(this);
    // Descriptors of Tessel sockets are 3 or above; 0 and -1 both mean none.
    if (fd > 0) {
        FLUMEN_LOG(logError, "[%p], RtspOverHttp mode, outter sockHandle is not supported!\n", self);
        return -1;
    }
    if (!url) {
        FLUMEN_LOG(logError, "[%p], input param error!\n", self);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], init Rtsp Over Http Client Session, ownerID: %ld\n", self, ownerId);
    m_tunnel_param.url = url;
    m_tunnel_param.owner_id = ownerId;
    m_tunnel_param.sock_type = Tessel::CSock::SOCK_TYPE_TCP;
    m_tunnel_param.flag = flag;
    m_tunnel_param.msg_proc = proc;
    return initSession();
}

int CRtspOverHttpClientSession::initSession()
{
    void* self = static_cast<void*>(this);
    // The engine's own init (once the tunnel stands) prepares the request
    // side; doing it twice would add its extra header lines twice. Here only
    // the credentials leave the URL, so that nothing below logs or sends them.
    m_plain_url = m_tunnel_param.url;
    takeUserInfo(m_plain_url);
    if (m_plain_url.empty()) {
        FLUMEN_LOG(logError, "[%p], init_client_request failed\n", self);
        return -1;
    }
    reportInitStart(m_plain_url);
    m_msg_proc = m_tunnel_param.msg_proc;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = m_tunnel_param.owner_id;
    }
    Fundus::CGuard guard(m_tunnel_mutex);
    if (initGetConnect() < 0) {
        FLUMEN_LOG(logError, "[%p], init GET connect error!\n", self);
        return -1;
    }
    return 0;
}

int CRtspOverHttpClientSession::initGetConnect() { return initConnect(getSock, "GET"); }

int CRtspOverHttpClientSession::initPostConnect() { return initConnect(postSock, "POST"); }

int CRtspOverHttpClientSession::initConnect(SockSlot& slot, const char* name)
{
    void* self = static_cast<void*>(this);
    int type = m_tunnel_param.sock_type;
    uint16_t port = type == Tessel::CSock::SOCK_TYPE_TCP ? 80
                    : (type == Tessel::CSock::SOCK_TYPE_SSL || type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC) ? 443
                                                                                                     : 554;
    Tessel::CSockAddrStorage address;
    if (m_plain_url.empty() ||
        m_rtsp_proto_Info.req_parser->getIPFromUrl(m_plain_url.c_str(), static_cast<int>(m_plain_url.size()), address,
                                                   port) < 0) {
        FLUMEN_LOG(logError, "[%p], getIPFromUrl failed, sockType: %d\n", self, type);
        return -1;
    }
    if (&slot == &getSock)
        m_addr_type = address.GetRealType();
    if (initSock(address, slot) < 0) {
        FLUMEN_LOG(logError, "[%p], create %s socket failed!\n", self, name);
        return -1;
    }
    return 0;
}

int CRtspOverHttpClientSession::initSock(const Tessel::CSockAddrStorage& address, SockSlot& slot)
{
    void* self = static_cast<void*>(this);
    switch (m_tunnel_param.sock_type) {
    case Tessel::CSock::SOCK_TYPE_TCP:
        if (initStreamSockConnect(address, slot) < 0) {
            FLUMEN_LOG(logError, "[%p], initStreamSockConnect FAILED!\n", self);
            return -1;
        }
        return 0;
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
        if (initSslSockConnect(address, slot) < 0) {
            FLUMEN_LOG(logError, "[%p], initSslSockConnect FAILED!\n", self);
            return -1;
        }
        return 0;
    default:
        FLUMEN_LOG(logError, "[%p], sockType:%d invalid!\n", self, m_tunnel_param.sock_type);
        return -1;
    }
}

int CRtspOverHttpClientSession::initStreamSockConnect(const Tessel::CSockAddrStorage& address, SockSlot& slot)
{
    void* self = static_cast<void*>(this);
    auto stream = std::make_shared<Tessel::CSockStream>();
    if (stream->Connect(address) < 0) {
        FLUMEN_LOG(logError, "[%p], get sockStream connect failed!", self);
        return -1;
    }
    return registerConnecting(slot, stream, "[%p], get sockStream register WRITE_MASK failed!\n");
}

int CRtspOverHttpClientSession::initSslSockConnect(const Tessel::CSockAddrStorage& address, SockSlot& slot)
{
    void* self = static_cast<void*>(this);
    auto stream = std::make_shared<Tessel::CSslAsyncStream>();
    const std::string& pemPath = m_tunnel_param.pem_path;
    if (!pemPath.empty() && stream->SetPemPath(pemPath.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], SetPemPath failed \n", self);
        FLUMEN_LOG(logDebug, "[%p], pempath: %s \n", self, pemPath.c_str());
    }
    // The same checks as the engine's own TLS connect: the chain against the
    // CA file (or the system store) and the name the URL gives, unless the
    // host explicitly turned verification off.
    m_tls_host = hostOfRtspUrl(m_plain_url);
    if (!m_tls_host.empty())
        stream->SetOption(Tessel::CSslAsyncStream::OPT_HOST_NAME, 0, m_tls_host.c_str());
    if (m_settings.tls_no_verify)
        stream->SetOption(Tessel::CSslAsyncStream::OPT_NO_VERIFY, 1, nullptr);
    if (stream->Connect(address) < 0) {
        FLUMEN_LOG(logError, "[%p], ssl rtsp connect failed!\n", self);
        return -1;
    }
    return registerConnecting(slot, stream, "[%p], sslStream register WRITE_MASK failed!\n");
}

int CRtspOverHttpClientSession::registerConnecting(SockSlot& slot, const SockSlot& stream, const char* registerLog)
{
    if (isClosed())
        return -1;
    setSlot(slot, stream);
    if (RegisterSock(slot, MASK_WRITE, connectTimeoutUs) < 0) {
        FLUMEN_LOG(logError, registerLog, static_cast<void*>(this));
        setSlot(slot, {});
        return -1;
    }
    return 0;
}

CRtspOverHttpClientSession::SockSlot CRtspOverHttpClientSession::slotOf(const SockSlot& slot)
{
    Fundus::CGuard guard(m_slot_mutex);
    return slot;
}

void CRtspOverHttpClientSession::setSlot(SockSlot& slot, const SockSlot& value)
{
    Fundus::CGuard guard(m_slot_mutex);
    slot = value;
}

// ---- connection progress

int CRtspOverHttpClientSession::connectStatus(const SockSlot& slot, const char* name)
{
    void* self = static_cast<void*>(this);
    int type = slot->GetType();
    if (type == Tessel::CSock::SOCK_TYPE_TCP) {
        int status = static_cast<Tessel::CSockStream*>(slot.get())->GetConnectStatus();
        if (status == Tessel::CSockStream::connectPending) {
            FLUMEN_LOG(logWarn, "[%p], %sSocket is connecting \n", self, name);
            return tunnelConnecting;
        }
        if (status == Tessel::CSockStream::connectFailed) {
            FLUMEN_LOG(logError, "[%p], %sSocket connect failed!\n", self, name);
            return tunnelConnectFailed;
        }
        return tunnelConnected;
    }
    if (type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        int status = static_cast<Tessel::CSslAsyncStream*>(slot.get())->GetConnectStatus();
        if (status == Tessel::CSslAsyncStream::tlsConnectPending) {
            FLUMEN_LOG(logWarn, "[%p], %sSocket ssl is connecting \n", self, name);
            return tunnelConnecting;
        }
        if (status == Tessel::CSslAsyncStream::tlsConnectFailed) {
            FLUMEN_LOG(logError, "[%p], %sSocket ssl connect failed!\n", self, name);
            return tunnelConnectFailed;
        }
        return tunnelConnected;
    }
    FLUMEN_LOG(logError, "[%p], unknow socktype: %d\n", self, type);
    return tunnelConnectFailed;
}

int CRtspOverHttpClientSession::handle_output(int fd)
{
    void* self = static_cast<void*>(this);
    SockSlot get = slotOf(getSock), post = slotOf(postSock);
    bool isGet = get && get->GetHandle() == fd;
    bool isPost = !isGet && post && post->GetHandle() == fd;
    if (!isGet && !isPost)
        return 0;
    const SockSlot& slot = isGet ? get : post;
    int status = connectStatus(slot, isGet ? "get" : "post");
    if (status == tunnelConnecting)
        return 0;
    if (status == tunnelConnectFailed) {
        Fundus::CGuard guard(m_tunnel_mutex);
        RemoveSock(slot);
        reportDgsError(rtspCodeConnectDiag);
        failTunnel(isGet ? "[GET connect failed]" : "[POST connect failed]", rtspCodeConnectFailed,
                   RtspClientError::connectFailed);
        return 0;
    }
    // The whole step runs under the tunnel lock, so that a close from the
    // host either comes before it (and the step does nothing) or after it.
    Fundus::CGuard guard(m_tunnel_mutex);
    if (isClosed())
        return 0;
    RemoveSock(slot, MASK_WRITE);
    if (isGet) {
        if (initGet() < 0) {
            FLUMEN_LOG(logError, "[%p], initGet failed !\n", self);
            RemoveSock(slot);
            failTunnel("[initGet failed]", rtspCodeSendFailed, RtspClientError::general);
        }
        return 0;
    }
    if (initPost() < 0) {
        FLUMEN_LOG(logError, "[%p], initPost failed !\n", self);
        RemoveSock(slot);
        failTunnel("[initPost failed]", rtspCodeSendFailed, RtspClientError::general);
    }
    return 0;
}

int CRtspOverHttpClientSession::handle_output_timeout(int fd)
{
    return handle_socket_trouble(fd, "connect timeout", rtspCodeTimeout, RtspClientError::connectFailed);
}

int CRtspOverHttpClientSession::handle_input_timeout(int fd)
{
    // Only the GET answer is waited for with a time-out; once the engine
    // owns the connection its own watchdogs take over.
    return handle_socket_trouble(fd, "answer timeout", rtspCodeTimeout, RtspClientError::connectFailed);
}

int CRtspOverHttpClientSession::handle_exception(int fd)
{
    return handle_socket_trouble(fd, "exception", rtspCodeConnectFailed, RtspClientError::remoteClosed);
}

int CRtspOverHttpClientSession::handle_socket_trouble(int fd, const char* what, uint32_t code, uint32_t cause)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_tunnel_mutex);
    const char* name = nullptr;
    if (getSock && getSock->GetHandle() == fd && fd >= 0) {
        name = "GET";
        RemoveSock(getSock);
    } else if (postSock && postSock->GetHandle() == fd && fd >= 0) {
        name = "POST";
        RemoveSock(postSock);
    }
    if (!name)
        return 0;
    FLUMEN_LOG(logWarn, "[%p], %s socket %s!\n", self, name, what);
    std::string trace = std::string("[") + name + " socket " + what + "]";
    failTunnel(trace.c_str(), code, cause);
    return 0;
}

void CRtspOverHttpClientSession::failTunnel(const char* trace, uint32_t code, uint32_t cause)
{
    // A session the owner has already left keeps its first cause.
    long owner;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        owner = m_client_sink.id;
    }
    if (owner == 0)
        return;
    failureReport(trace, cause, code);
}

} // namespace Ostrel::Flumen
