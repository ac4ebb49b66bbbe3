#include "Rtsp/UdpPortPair.h"

#include "Corsa/Random.h"
#include "Fundus/Mutex.h"
#include "Tessel/SockDgram.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// Process-wide cursors; only their read-and-advance is locked, the probes
// run outside the locks.
Fundus::CMutex g_allocatorMutex;
uint16_t g_baseCursor = 9970;

Fundus::CMutex g_rangeMutex;
int32_t g_defaultRangeCursor = 0;
int32_t g_userRangeCursor = 0;

} // namespace

CUdpPortRange::CUdpPortRange() : m_minPort(10000), m_maxPort(60000), m_userRange(false) {}

CUdpPortRange::CUdpPortRange(uint32_t minPort, uint32_t maxPort)
    : m_minPort(minPort), m_maxPort(maxPort), m_userRange(true)
{
}

int CUdpPortRange::getPortPairInRange(uint32_t& rtpPort, uint32_t& rtcpPort)
{
    for (;;) {
        uint32_t port;
        {
            Fundus::CGuard guard(g_rangeMutex);
            int32_t& cursor = m_userRange ? g_userRangeCursor : g_defaultRangeCursor;
            if (cursor >= 0 && static_cast<uint32_t>(cursor) >= m_minPort && static_cast<uint32_t>(cursor) <= m_maxPort)
                port = static_cast<uint32_t>(cursor);
            else
                port = m_minPort;
            cursor = static_cast<int32_t>(port + 2);
        }
        // A probe must prove the pair free, so it binds without address
        // reuse: a reuse bind would succeed on a port another session's
        // socket holds. Both probe sockets are open together so that the pair is tested as
        // a pair; they close at the end of the attempt.
        Tessel::CSockDgram rtp;
        Tessel::CSockDgram rtcp;
        bool ok = port != 0 && port + 1 <= 65535 &&
                  rtp.Open(Tessel::CSockAddrIPv4(static_cast<uint32_t>(0), static_cast<unsigned short>(port)),
                           false, false) == 0 &&
                  rtcp.Open(Tessel::CSockAddrIPv4(static_cast<uint32_t>(0), static_cast<unsigned short>(port + 1)),
                            false, false) == 0;
        if (ok) {
            rtpPort = port;
            rtcpPort = port + 1;
            return 0;
        }
        if (port == 0 || m_maxPort < 2 || port > m_maxPort - 2)
            return -1;
    }
}

uint16_t CUdpPortPairAllocator::drawBasePort()
{
    Fundus::CGuard guard(g_allocatorMutex);
    g_baseCursor = static_cast<uint16_t>(g_baseCursor + 30);
    if (60000 - static_cast<int>(g_baseCursor) < 1000)
        g_baseCursor = static_cast<uint16_t>((g_baseCursor - 9960) % 30 + 9970);
    uint32_t r = Corsa::random_uint32();
    uint32_t base = g_baseCursor + (r % 10);
    if (base & 1u)
        base += 1;
    return static_cast<uint16_t>(base);
}

CUdpPortPairAllocator::CUdpPortPairAllocator(const Tessel::CSockAddrIPv4& localAddr)
    : m_pairCount(0),
      m_addedCount(0),
      m_rtpSockets(nullptr),
      m_rtcpSockets(nullptr),
      m_rtpAddr(localAddr),
      m_rtcpAddr(localAddr),
      m_basePort(drawBasePort())
{
}

CUdpPortPairAllocator::~CUdpPortPairAllocator() { freeArrays(); }

void CUdpPortPairAllocator::renewBasePort() { m_basePort = drawBasePort(); }

int CUdpPortPairAllocator::setPairCount(int count)
{
    if (count < 1 || 2 * count >= 59000 - static_cast<int>(m_basePort))
        return -1;
    freeArrays();
    m_rtpSockets = new (std::nothrow) Tessel::CSockDgram*[count]();
    m_rtcpSockets = new (std::nothrow) Tessel::CSockDgram*[count]();
    if (!m_rtpSockets || !m_rtcpSockets) {
        freeArrays();
        return -1;
    }
    m_pairCount = count;
    m_addedCount = 0;
    return count;
}

int CUdpPortPairAllocator::addSocketPair(Tessel::CSockDgram* rtp, Tessel::CSockDgram* rtcp)
{
    if (m_addedCount >= m_pairCount || !m_rtpSockets || !m_rtcpSockets)
        return -1;
    m_rtpSockets[m_addedCount] = rtp;
    m_rtcpSockets[m_addedCount] = rtcp;
    return ++m_addedCount;
}

void CUdpPortPairAllocator::closePairs(int count)
{
    for (int i = 0; i < count && i < m_addedCount; ++i) {
        if (m_rtpSockets[i])
            m_rtpSockets[i]->Close();
        if (m_rtcpSockets[i])
            m_rtcpSockets[i]->Close();
    }
}

int CUdpPortPairAllocator::tryOpen()
{
    for (int i = 0; i < m_addedCount; ++i) {
        m_rtpAddr.SetPort(static_cast<uint16_t>(m_basePort + 2 * i));
        m_rtcpAddr.SetPort(static_cast<uint16_t>(m_basePort + 2 * i + 1));
        bool ok = m_rtpSockets[i] && m_rtcpSockets[i] && m_rtpSockets[i]->Open(m_rtpAddr) >= 0 &&
                  m_rtcpSockets[i]->Open(m_rtcpAddr) >= 0;
        if (!ok) {
            closePairs(i + 1);
            return i;
        }
    }
    return -1;
}

int CUdpPortPairAllocator::openPairs()
{
    for (;;) {
        int failed = tryOpen();
        if (failed < 0) {
            int base = m_basePort;
            if (base > 0)
                m_basePort = static_cast<uint16_t>(m_basePort + 2 * m_addedCount);
            return base;
        }
        m_basePort = static_cast<uint16_t>(m_basePort + 2 * (failed + 1));
        if (static_cast<int>(m_basePort) + 2 * m_pairCount > 60000)
            return -1;
    }
}

int CUdpPortPairAllocator::openPairsOnce()
{
    int failed = tryOpen();
    if (failed < 0)
        return m_basePort;
    m_basePort = static_cast<uint16_t>(m_basePort + 2 * (failed + 1));
    return -1;
}

int CUdpPortPairAllocator::releasePairs(int n)
{
    closePairs(n);
    if (n > 0)
        m_basePort = static_cast<uint16_t>(m_basePort + 2 * n);
    return -1;
}

void CUdpPortPairAllocator::freeArrays()
{
    delete[] m_rtpSockets;
    delete[] m_rtcpSockets;
    m_rtpSockets = nullptr;
    m_rtcpSockets = nullptr;
    m_pairCount = 0;
    m_addedCount = 0;
}

} // namespace Ostrel::Flumen
