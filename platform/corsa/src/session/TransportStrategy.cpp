#include "Corsa/Session/TransportStrategy.h"

#include "Corsa/PrintLog.h"

#include <atomic>
#include <climits>

namespace Corsa {

namespace {
std::atomic<int> g_globalInits{0};
}

int CTransportStrategy::globalInit(int a, int b, int c, int d)
{
    g_globalInits.fetch_add(1);
    CORSA_LOG(logInfo, "[%p], transport strategy global init (%d, %d, %d, %d)\n", nullptr, a, b, c, d);
    return 0;
}

int CTransportStrategy::globalDeInit()
{
    int n = g_globalInits.load();
    while (n > 0 && !g_globalInits.compare_exchange_weak(n, n - 1)) {
    }
    return 0;
}

bool CTransportStrategy::globalReady() { return g_globalInits.load() > 0; }

int CTransportStrategy::init(const TransportInitInfo& info, Pliant::UserInfo*, void*)
{
    // An adapting send strategy closes on overflow; everything else keeps
    // the stream alive by dropping to the next key frame.
    m_overflow = info.sendStrategy.policy == streamSendAdaptive ? overflowClose : overflowDropToKeyFrame;
    return 0;
}

int CTransportStrategy::setAlgorithm(int algorithm)
{
    m_algorithm = algorithm;
    return 0;
}

int CTransportStrategy::setTransStrategy(const StreamSendStrategy& strategy)
{
    m_overflow = strategy.policy == streamSendAdaptive ? overflowClose : overflowDropToKeyFrame;
    return 0;
}

int CTransportStrategy::setChannelStrategy(const ChannelPolicy& policy)
{
    if (policy.packetLength != 0 && (policy.packetLength < 64 || policy.packetLength > 65507)) return -1;
    return 0;
}

int CTransportStrategy::attachSock(const Memory::TSharedPtr<Tessel::CSock>* socks, int n)
{
    if (n < 0 || n > maxAttachedSocks || (n > 0 && socks == nullptr)) return -1;
    m_socks.assign(socks, socks + n);
    return 0;
}

int CTransportStrategy::pause()
{
    m_paused = true;
    return 0;
}

int CTransportStrategy::start()
{
    m_paused = false;
    return 0;
}

int CTransportStrategy::resetbuffer()
{
    // The request first, then the channel's note of it: a channel that
    // sees the note always finds the request (or has just taken it).
    m_reset.store(true);
    if (m_mirror) m_mirror->reset.store(true);
    return 0;
}

bool CTransportStrategy::takeResetRequest()
{
    if (m_mirror) m_mirror->reset.store(false);
    return m_reset.exchange(false);
}

void CTransportStrategy::bindMirror(Mirror* mirror)
{
    m_mirror = mirror;
    if (!mirror) return;
    mirror->soft.store(m_soft, std::memory_order_relaxed);
    mirror->hard.store(m_hard, std::memory_order_relaxed);
    mirror->reset.store(m_reset.load());
}

int CTransportStrategy::maxLevelWithin(size_t soft, size_t queued)
{
    if (queued < soft / 8) return INT_MAX;
    if (queued < soft / 4) return 2;
    if (queued < soft / 2) return 1;
    return 0;
}

void CTransportStrategy::setQueueLimits(size_t soft, size_t hard)
{
    m_soft = soft;
    m_hard = hard < soft ? soft : hard;
    if (m_mirror) {
        m_mirror->soft.store(m_soft, std::memory_order_relaxed);
        m_mirror->hard.store(m_hard, std::memory_order_relaxed);
    }
}

} // namespace Corsa
