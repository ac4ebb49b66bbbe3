/*
 * Opens a listening socket of one of five types and hands what arrives on it to a stored
 * procedure. init opens the socket, start stores the procedure and registers the socket with the
 * reactor, handle_input accepts a connection (or, for UDP, shares the datagram socket) and calls
 * the procedure, and stop closes the sockets and ends the handler. The stream types use
 * m_acceptor, owned through a raw pointer, while UDP uses the shared m_dgramSock; m_sockType tells
 * which one counts. The mutex guards these members but is not held while the procedure runs.
 */
#include "Util/ListenSvr.h"

#include "FlumenLog.h"
#include "Util/ListenAddress.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncAcceptor.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {
// Listening or datagram input.
constexpr int listenMask = Tessel::CNetHandler::MASK_LISTEN | Tessel::CNetHandler::MASK_READ;
} // namespace

CListenSvr* CListenSvr::create()
{
    CListenSvr* listener = new (std::nothrow) CListenSvr();
    if (!listener)
        FLUMEN_LOG(logError, "create CListenSvr failed\n");
    return listener;
}

CListenSvr::CListenSvr() { FLUMEN_LOG(logInfo, "[%p], create CListenSvr\n", static_cast<void*>(this)); }

CListenSvr::~CListenSvr()
{
    {
        Fundus::CGuard guard(m_mutex);
        closeSocketsLocked();
    }
    FLUMEN_LOG(logInfo, "[%p], destroy CListenSvr\n", static_cast<void*>(this));
    m_dgramSock.reset();
}

void CListenSvr::dropAcceptorLocked()
{
    if (!m_acceptor)
        return;
    // Unregistered before it is closed: the system may give a closed descriptor's number to a new
    // socket, which the reactor would then take for this one.
    RemoveSock(m_acceptor);
    if (m_acceptor->IsValid())
        m_acceptor->Close();
    delete m_acceptor;
    m_acceptor = nullptr;
}

void CListenSvr::closeSocketsLocked()
{
    dropAcceptorLocked();
    // The datagram socket may still be held by a receiver; it only closes.
    if (m_dgramSock && m_dgramSock->IsValid()) {
        RemoveSock(m_dgramSock.get());
        // Closing affects the one socket that holders of the shared pointer also see, so their
        // copies turn invalid too, though the object lives until the last copy goes.
        m_dgramSock->Close();
    }
}

int CListenSvr::openTcp(const Tessel::CSockAddrStorage& addr, uint16_t port)
{
    if (!addr.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", static_cast<void*>(this), port);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    // An earlier acceptor goes first, which lets init try a second address after a failed first
    // one without leaking the first acceptor.
    dropAcceptorLocked();
    auto* acceptor = new (std::nothrow) Tessel::CSockAcceptor();
    if (!acceptor) {
        FLUMEN_LOG(logError, "[%p], m_acceptor is null\n", static_cast<void*>(this));
        return -1;
    }
    // Stored before Open, so after a failure the member still owns the object, and the next open,
    // stop or the destructor frees it.
    m_acceptor = acceptor;
    if (acceptor->Open(addr, false) < 0) {
        FLUMEN_LOG(logError, "[%p], open listen failed, port:%d\n", static_cast<void*>(this), port);
        return -1;
    }
    // Set only after a successful open; start, getLocalAddr and handle_input choose their socket
    // by it.
    m_sockType = Tessel::CSock::SOCK_TYPE_TCP;
    FLUMEN_LOG(logInfo, "[%p], open Listen Server success! listen port: %d, ip_type: %d\n", static_cast<void*>(this),
               port, addr.GetRealType());
    return 0;
}

int CListenSvr::openUdp(const Tessel::CSockAddrStorage& addr, uint16_t port)
{
    if (!addr.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", static_cast<void*>(this), port);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    if (m_dgramSock && m_dgramSock->IsValid()) {
        RemoveSock(m_dgramSock.get());
        m_dgramSock->Close();
    }
    // The new object replaces only this class's reference; a receiver that kept the old socket
    // still holds that one, now closed.
    m_dgramSock.reset(new (std::nothrow) Tessel::CSockDgram());
    // Reuse: the UDP listener's port is meant to be shared with the
    // per-peer sockets its owner connects.
    if (!m_dgramSock || m_dgramSock->Open(addr, true) != 0) {
        FLUMEN_LOG(logError, "[%p], open udp port failed, port:%d\n", static_cast<void*>(this), port);
        return -1;
    }
    m_sockType = Tessel::CSock::SOCK_TYPE_UDP;
    FLUMEN_LOG(logInfo, "[%p], open udp Server success! udp port: %d, ip_type: %d\n", static_cast<void*>(this), port,
               addr.GetRealType());
    return 0;
}

int CListenSvr::openBySockType(int sockType, const char* ip, uint16_t port, const Json::Value& options)
{
    // An address that does not parse is not caught here; the open functions for TCP and UDP check
    // IsValid and return -1.
    Tessel::CSockAddrStorage addr(ip, port);
    switch (sockType) {
    case Tessel::CSock::SOCK_TYPE_TCP:
        return openTcp(addr, port);
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
        return openSsl(addr, port, options);
    case Tessel::CSock::SOCK_TYPE_UDP:
        return openUdp(addr, port);
    case Tessel::CSock::SOCK_TYPE_UDT:
        return openUdt(addr, port);
    case Tessel::CSock::SOCK_TYPE_QUIC:
        // The options reach only the TLS and QUIC opens; the other types ignore them.
        return openQuic(addr, port, options);
    default:
        return -1;
    }
}

int CListenSvr::init(int sockType, uint16_t port, const char* ip, const Json::Value& options)
{
    if (!ip) {
        FLUMEN_LOG(logError, "[%p], ipaddr invalid\n", static_cast<void*>(this));
        return -1;
    }
    switch (sockType) {
    case Tessel::CSock::SOCK_TYPE_TCP:
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
    case Tessel::CSock::SOCK_TYPE_UDP:
    case Tessel::CSock::SOCK_TYPE_UDT:
    case Tessel::CSock::SOCK_TYPE_QUIC:
        break;
    default:
        FLUMEN_LOG(logWarn, "[%p], unsupport socktype: %d\n", static_cast<void*>(this), sockType);
        return -1;
    }
    const std::string where = listenAddressFor(ip);
    // ip now points into where, which must therefore stay in scope until the last log line below.
    ip = where.c_str();
    if (openBySockType(sockType, ip, port, options) == 0)
        return 0;
    if (sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC)
        FLUMEN_LOG(logWarn, "[%p], open ssl port failed\n, ipaddr: %s, port: %d\n", static_cast<void*>(this), ip, port);
    else
        FLUMEN_LOG(logWarn, "[%p], open port failed, ipaddr:%s, port:%d \n", static_cast<void*>(this), ip, port);
    return -1;
}

int CListenSvr::init(int sockType, uint16_t port, const char* ip1, const char* ip2, const Json::Value& options)
{
    // One of the two addresses may be empty, but not both, and neither may be null.
    if (!ip1 || !ip2 || (ip1[0] == '\0' && ip2[0] == '\0')) {
        FLUMEN_LOG(logError, "[%p], ipaddr invalid\n", static_cast<void*>(this));
        return -1;
    }
    const char* first = ip1;
    const char* second = ip2;
    switch (sockType) {
    case Tessel::CSock::SOCK_TYPE_TCP:
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
    case Tessel::CSock::SOCK_TYPE_UDT:
    case Tessel::CSock::SOCK_TYPE_QUIC:
        break;
    case Tessel::CSock::SOCK_TYPE_UDP:
        first = ip2;
        second = ip1;
        break;
    default:
        FLUMEN_LOG(logError, "[%p], unsupport socktype\n", static_cast<void*>(this));
        return -1;
    }
    // The host's one listen address replaces each wildcard (and is tried once).
    const std::string firstAddress = listenAddressFor(first);
    const std::string secondAddress = listenAddressFor(second);
    first = firstAddress.c_str();
    second = secondAddress == firstAddress ? "" : secondAddress.c_str();
    int result = -1;
    if (first[0] != '\0')
        result = openBySockType(sockType, first, port, options);
    // The second address is a fallback only: it is tried when the first was empty or failed, so at
    // most one socket ends up listening.
    if (result != 0 && second[0] != '\0')
        result = openBySockType(sockType, second, port, options);
    if (result != 0) {
        FLUMEN_LOG(logWarn, "[%p], open port failed, port:%d, svr type: %d\n", static_cast<void*>(this), port,
                   sockType);
        return -1;
    }
    return 0;
}

int CListenSvr::start(const AcceptProc& proc, const char* userData, int userLen)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_acceptor && !m_dgramSock) {
        FLUMEN_LOG(logError, "[%p], invalid acceptor \n", static_cast<void*>(this));
        return -1;
    }
    Tessel::CSock* sock = m_sockType == Tessel::CSock::SOCK_TYPE_UDP ? m_dgramSock.get() : m_acceptor;
    // A socket whose open failed is held until the next open but cannot be
    // watched.
    if (!sock || !sock->IsValid()) {
        FLUMEN_LOG(logError, "[%p], invalid acceptor \n", static_cast<void*>(this));
        return -1;
    }
    // The procedure and its data are in place before the socket is registered, because input may
    // be reported at once. Only the pointer to the user data is kept, so that data must stay valid
    // for as long as the procedure can be called.
    m_acceptProc = proc;
    m_userData = userData;
    m_userLen = userLen;
    if (RegisterSock(sock, listenMask, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], register listen socket failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CListenSvr::stop()
{
    {
        Fundus::CGuard guard(m_mutex);
        // Closing the sockets and setting m_stopped under one lock means that handle_input either
        // completes its accept before this or sees the flag and returns without accepting.
        closeSocketsLocked();
        m_stopped = true;
    }
    const void* self = this;
    // From here on the reactor may delete the listener at any moment.
    Close();
    FLUMEN_LOG(logInfo, "[%p], close listen\n", self);
    return 0;
}

int CListenSvr::getLocalAddr(Tessel::CSockAddrStorage& addr)
{
    Fundus::CGuard guard(m_mutex);
    Tessel::CSock* sock = m_sockType == Tessel::CSock::SOCK_TYPE_UDP ? m_dgramSock.get() : m_acceptor;
    // Fails with -1 before a successful init and after stop, since there is no open socket to ask.
    if (!sock || !sock->IsValid())
        return -1;
    return sock->GetLocalAddr(addr);
}

int CListenSvr::handle_input(int fd)
{
    AcceptProc proc;
    const char* userData = nullptr;
    int userLen = 0;
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_stopped || (!m_acceptor && !m_dgramSock) || m_acceptProc.empty()) {
            FLUMEN_LOG(logError, "[%p], args invalid, acceptor:%p, dgramsock:%p \n", static_cast<void*>(this),
                       static_cast<void*>(m_acceptor), static_cast<void*>(m_dgramSock.get()));
            return -1;
        }
        // Copies are taken under the mutex so that the call further down can run without it, even
        // if start or stop changes the members meanwhile.
        proc = m_acceptProc;
        userData = m_userData;
        userLen = m_userLen;
        switch (m_sockType) {
        case Tessel::CSock::SOCK_TYPE_TCP: {
            auto* acceptor = dynamic_cast<Tessel::CSockAcceptor*>(m_acceptor);
            auto* stream = new (std::nothrow) Tessel::CSockStream();
            // The checks run in order, so Accept is reached only with both objects present. On
            // failure the stream is still owned here and is deleted; deleting null does nothing.
            if (!acceptor || !stream || acceptor->Accept(*stream) != 0) {
                // The error code is read first, because logging or closing the stream could
                // overwrite it.
                int err = Tessel::CSock::GetLastError();
                FLUMEN_LOG(logError, "[%p], handle_input accept error, socket(fd:%d) status:%d(%s)\n \n",
                           static_cast<void*>(this), fd, err, std::strerror(err));
                delete stream;
                return -1;
            }
            sock.reset(stream);
            break;
        }
        case Tessel::CSock::SOCK_TYPE_SSL_ASYNC: {
            auto* acceptor = dynamic_cast<Tessel::CSslAsyncAcceptor*>(m_acceptor);
            // Unlike the TCP acceptor, which fills a stream made by the caller, this one returns a
            // new stream, and null stands for failure.
            Tessel::CSslAsyncStream* stream = acceptor ? acceptor->Accept() : nullptr;
            if (!stream) {
                int err = Tessel::CSock::GetLastError();
                FLUMEN_LOG(logError, "[%p], handle_input accept error, socket(fd:%d) status:%d(%s)\n \n",
                           static_cast<void*>(this), fd, err, std::strerror(err));
                return -1;
            }
            sock.reset(stream);
            break;
        }
        case Tessel::CSock::SOCK_TYPE_UDT:
        case Tessel::CSock::SOCK_TYPE_QUIC: {
            // UDT and QUIC share this path; the mutex is already held, as the name of the called
            // method says.
            Tessel::CSockStream* stream = acceptConvertedLocked();
            if (!stream) {
                int err = Tessel::CSock::GetLastError();
                FLUMEN_LOG(logError, "[%p], handle_input accept error, socket(fd:%d) status:%d(%s)\n \n",
                           static_cast<void*>(this), fd, err, std::strerror(err));
                return -1;
            }
            sock.reset(stream);
            break;
        }
        case Tessel::CSock::SOCK_TYPE_UDP:
            if (m_dgramSock) {
                // The procedure reads the datagram itself; the socket stays ours.
                sock = m_dgramSock;
                break;
            }
            [[fallthrough]];
        default:
            FLUMEN_LOG(logError, "[%p], handle_input accept error, socktype:%d invalid\n", static_cast<void*>(this),
                       m_sockType);
            return -1;
        }
    }
    // One connection's fault ends that connection, not the listener (the
    // reactor would close the listener for an exception out of here).
    try {
        // The mutex is free here, so the procedure may call methods of this listener that lock it.
        proc(sock, userData, userLen);
    } catch (...) {
        FLUMEN_LOG(logError, "[%p], accept procedure threw, the connection is dropped\n", static_cast<void*>(this));
        // The UDP socket is left open, since it is the listener itself and serves other peers too;
        // an accepted stream belongs to one connection and is closed.
        if (sock && sock != m_dgramSock)
            sock->Close();
    }
    {
        // A socket that the procedure kept no copy of ends here.
        Fundus::CGuard guard(m_mutex);
        // For UDP this drops just the extra reference, and m_dgramSock keeps the socket alive.
        sock.reset();
    }
    return 0;
}

int CListenSvr::handle_exception(int fd)
{
    Fundus::CGuard guard(m_mutex);
    // The exception is only logged, and only for the acceptor's handle; the listener stays
    // registered.
    if (m_acceptor && fd == m_acceptor->GetHandle())
        FLUMEN_LOG(logError, "[%p], acceptor handle:%d exception occur, socktype: %d\n", static_cast<void*>(this), fd,
                   m_sockType);
    return 0;
}

} // namespace Ostrel::Flumen
