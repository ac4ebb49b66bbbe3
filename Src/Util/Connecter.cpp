/*
 * Makes one outgoing TCP connection and reports its outcome once through a stored procedure. init
 * binds the socket, start begins the connect and has the reactor watch for writability, and then
 * one of three callbacks (output, time-out, exception) ends the watch. The callbacks share
 * m_reported and m_stopped under the mutex: whichever comes first sets m_reported, and the later
 * ones find it set and do nothing more. The procedure is copied under the mutex and called after
 * it is released.
 */
#include "Util/Connecter.h"

#include "FlumenLog.h"
#include "Tessel/SockAddr.h"

#include <new>

namespace Ostrel::Flumen {

CConnecter* CConnecter::create()
{
    CConnecter* connecter = new (std::nothrow) CConnecter();
    if (!connecter)
        FLUMEN_LOG(logError, "create CConnecter failed\n");
    return connecter;
}

CConnecter::CConnecter() { FLUMEN_LOG(logInfo, "[%p], create CConnecter\n", static_cast<void*>(this)); }

CConnecter::~CConnecter()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CConnecter\n", static_cast<void*>(this));
    m_sock.reset();
}

int CConnecter::init(int, const char* localIp, uint16_t localPort)
{
    // Port 0 is refused, so the caller has to pick the local port itself.
    if (!localIp || localPort == 0) {
        FLUMEN_LOG(logError, "[%p], invalid args, localIp:%p, port:%d\n", static_cast<void*>(this),
                   static_cast<const void*>(localIp), localPort);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    m_sock.reset(new (std::nothrow) Tessel::CSockStream());
    if (!m_sock) {
        FLUMEN_LOG(logError, "[%p], malloc m_sock failed \n", static_cast<void*>(this));
        return -1;
    }
    Tessel::CSockAddrStorage local(localIp, localPort);
    if (!local.IsValid() || m_sock->OpenEx(local) < 0) {
        FLUMEN_LOG(logError, "[%p], bind local addr failed, localIp:%s, port:%d\n", static_cast<void*>(this), localIp,
                   localPort);
        // An unbound socket would connect from a port nobody announced.
        m_sock.reset();
        return -1;
    }
    return 0;
}

int CConnecter::start(const AcceptProc& proc, const char* remoteIp, uint16_t remotePort)
{
    if (!remoteIp || remotePort == 0) {
        FLUMEN_LOG(logError, "[%p], invalid args, remoteIp:%p, port :%d\n", static_cast<void*>(this),
                   static_cast<const void*>(remoteIp), remotePort);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    if (!m_sock) {
        FLUMEN_LOG(logError, "[%p], invalid m_sock\n", static_cast<void*>(this));
        return -1;
    }
    // Stored before the socket is registered, since the reactor may call back as soon as it
    // watches the socket; the mutex held here makes such a callback wait until start is done.
    m_sockproc = proc;
    Tessel::CSockAddrStorage remote(remoteIp, remotePort);
    if (!remote.IsValid() || m_sock->ConnectEx(remote, false, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], connect failed\n", static_cast<void*>(this));
        return -1;
    }
    if (RegisterSock(m_sock, MASK_WRITE, connectTimeoutUs) < 0) {
        FLUMEN_LOG(logError, "[%p], connect failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CConnecter::stop()
{
    {
        Fundus::CGuard guard(m_mutex);
        if (m_sock)
            RemoveSock(m_sock);
        // Set under the same mutex the callbacks take, so a callback that locks later sees it and
        // does not call the procedure.
        m_stopped = true;
    }
    const void* self = this;
    // From here on the reactor may delete the connector at any moment.
    Close();
    FLUMEN_LOG(logInfo, "[%p], close CConnecter\n", self);
    return 0;
}

int CConnecter::handle_output(int fd)
{
    AcceptProc proc;
    Memory::TSharedPtr<Tessel::CSock> handed;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_stopped || !m_sock || m_sockproc.empty() || m_reported) {
            FLUMEN_LOG(logError, "[%p], invalid m_sock:%p or m_sockproc:%d\n", static_cast<void*>(this),
                       static_cast<void*>(m_sock.get()), m_sockproc.empty() ? 1 : 0);
            return -1;
        }
        if (fd != m_sock->GetHandle())
            return 0;
        if (m_sock->GetType() != Tessel::CSock::SOCK_TYPE_TCP) {
            FLUMEN_LOG(logError, "[%p], invalid socktype.\n", static_cast<void*>(this));
            return -1;
        }
        int status = m_sock->GetConnectStatus();
        // Still connecting: the watch stays in place, so a later write report or the time-out
        // settles the outcome.
        if (status == Tessel::CSockStream::connectPending) {
            FLUMEN_LOG(logInfo, "[%p], socket is connecting \n", static_cast<void*>(this));
            return 0;
        }
        // Either way the socket is no longer watched, so the time-out cannot
        // report the same connect a second time.
        RemoveSock(m_sock);
        m_reported = true;
        proc = m_sockproc;
        if (status == Tessel::CSockStream::connectFailed) {
            FLUMEN_LOG(logError, "[%p], sock connect failed \n", static_cast<void*>(this));
        } else {
            // Ownership moves to the receiver. With m_sock empty, a later stop cannot unregister a
            // socket that the receiver may have registered with a handler of its own.
            handed = m_sock;
            m_sock.reset();
        }
    }
    // handed is empty after a failed connect. Only locals are used from here on, because the
    // procedure may have called stop.
    proc(handed, nullptr, 0);
    // Drops the local reference; if the procedure kept no copy, the socket ends here.
    handed.reset();
    return 0;
}

int CConnecter::failWatch(const char* what)
{
    AcceptProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        // After a reported outcome or a stop this is a quiet no-op, which keeps a late time-out
        // from reporting a second result.
        if (!m_sock || m_stopped || m_reported)
            return 0;
        FLUMEN_LOG(logWarn, "[%p], %s\n", static_cast<void*>(this), what);
        RemoveSock(m_sock);
        m_reported = true;
        proc = m_sockproc;
    }
    if (!proc.empty()) {
        Memory::TSharedPtr<Tessel::CSock> none;
        proc(none, nullptr, 0);
    }
    return 0;
}

int CConnecter::handle_output_timeout(int) { return failWatch("handle_output_timeout"); }

int CConnecter::handle_exception(int) { return failWatch("handle_exception"); }

} // namespace Ostrel::Flumen
