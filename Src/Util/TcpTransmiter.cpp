/*
 * Gets the TCP socket of a media stream, either by connecting out or by accepting. init draws
 * local ports from a counter shared by the process until a connector or listener accepts one, and
 * returns that port. start then passes the callback on to that object, so it returns -1 before a
 * successful init. stop lets go of the object, after which init can be called again, and destroy
 * ends the transmitter itself.
 */
#include "Util/TcpTransmiter.h"

#include "FlumenLog.h"
#include "Tessel/Sock.h"
#include "Util/Connecter.h"
#include "Util/ListenSvr.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// The next local port to try, shared by every transmitter of either mode.
Fundus::CMutex g_portMutex;
int32_t g_nextPort = 0;

// Attempts that start from portMin before giving up (the whole range, then
// portMin once more).
constexpr int maxWraps = 2;

} // namespace

CTcpTransmiter* CTcpTransmiter::create(int mode)
{
    CTcpTransmiter* transmiter = new (std::nothrow) CTcpTransmiter(mode);
    if (!transmiter)
        FLUMEN_LOG(logError, "create CGetlinksock failed\n");
    return transmiter;
}

CTcpTransmiter::CTcpTransmiter(int mode) : m_mode(mode)
{
    FLUMEN_LOG(logInfo, "[%p], create CTcpTransmiter mode:%d\n", static_cast<void*>(this), mode);
}

CTcpTransmiter::~CTcpTransmiter() = default;

uint16_t CTcpTransmiter::takePort(uint16_t portMin, uint16_t portMax, bool& wrapped)
{
    Fundus::CGuard guard(g_portMutex);
    int32_t port = g_nextPort;
    wrapped = false;
    // A counter outside the caller's range restarts at portMin: with 30000 to 30002 and the
    // counter at 30003, this call gives 30000 and the next one 30001.
    if (port < int32_t(portMin) || port > int32_t(portMax)) {
        port = portMin;
        wrapped = true;
    }
    // Held in 32 bits, so the step past 65535 gives 65536, which the next range test sees as
    // outside, and not port 0.
    g_nextPort = port + 1;
    return uint16_t(port);
}

int CTcpTransmiter::init(int, const char* localIp, uint16_t portMin, uint16_t portMax, const Json::Value& options)
{
    Fundus::CGuard guard(m_mutex);
    if (m_mode != modeActive && m_mode != modePassive)
        return 0;
    if ((m_mode == modeActive && m_connecter) || (m_mode == modePassive && m_listener))
        return 0;

    int wraps = 0;
    for (;;) {
        bool wrapped = false;
        uint16_t port = takePort(portMin, portMax, wrapped);
        if (wrapped)
            ++wraps;
        // Port 0 would bind an ephemeral port that nobody could announce.
        if (port != 0) {
            if (m_mode == modeActive) {
                m_connecter = CConnecter::create();
                if (!m_connecter) {
                    FLUMEN_LOG(logError, "[%p], create CConnecter failed\n", static_cast<void*>(this));
                    return -1;
                }
                if (m_connecter->init(Tessel::CSock::SOCK_TYPE_TCP, localIp, port) == 0)
                    return port;
                m_connecter->stop();
                m_connecter = nullptr;
            } else {
                m_listener = CListenSvr::create();
                if (!m_listener) {
                    FLUMEN_LOG(logError, "[%p], create listensvr failed\n", static_cast<void*>(this));
                    return -1;
                }
                if (m_listener->init(Tessel::CSock::SOCK_TYPE_TCP, port, localIp, options) == 0)
                    return port;
                m_listener->stop();
                m_listener = nullptr;
            }
        }
        // Tested after the attempt, so the port of the second restart is still tried: from 30001
        // in 30000 to 30002 the order is 30001, 30002, 30000, 30001, 30002, 30000, then 0 is
        // returned.
        if (wraps >= maxWraps)
            return 0;
    }
}

int CTcpTransmiter::start(const AcceptProc& proc, const char* remoteIp, uint16_t remotePort)
{
    Fundus::CGuard guard(m_mutex);
    if (m_mode == modeActive && m_connecter)
        return m_connecter->start(proc, remoteIp, remotePort);
    if (m_mode == modePassive && m_listener)
        return m_listener->start(proc, nullptr, 0);
    return -1;
}

int CTcpTransmiter::stopLocked()
{
    if (m_mode == modeActive && m_connecter) {
        m_connecter->stop();
        m_connecter = nullptr;
        return 0;
    }
    if (m_mode == modePassive && m_listener) {
        int result = m_listener->stop();
        m_listener = nullptr;
        return result;
    }
    return -1;
}

int CTcpTransmiter::stop()
{
    Fundus::CGuard guard(m_mutex);
    return stopLocked();
}

int CTcpTransmiter::destroy()
{
    // stop has released the mutex by the time it returns; a guard still held here would unlock a
    // member that the delete has destroyed.
    stop();
    FLUMEN_LOG(logInfo, "[%p], destroy CTcpTransmiter\n", static_cast<void*>(this));
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
