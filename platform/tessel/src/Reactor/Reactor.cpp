/*
 * Starts the pool of loops on first use and keeps the id registry that messages are routed by.
 * Handler ids and reserved ids come from one counter under m_mutex, so they cannot collide.
 * pickLoop and nextTimerId need only atomics, as m_loops no longer changes once the constructor is
 * done.
 */
#include "Reactor.h"

#include "HandlerState.h"
#include "HeapKeeper.h"
#include "Loop.h"

#include <event2/thread.h>

#include <algorithm>
#include <thread>

namespace Tessel::Detail {

namespace {
std::atomic<int> g_threadCount{0};
std::atomic<bool> g_started{false};

int defaultThreadCount()
{
    // hardware_concurrency() may return 0 when the count is unknown; that becomes 2, while 4 stays
    // 4 and 32 becomes 8.
    int n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 2, 8);
}
} // namespace

int CReactor::setThreadCount(int count)
{
    if (count < 1 || count > 64 || g_started.load())
        return -1;
    g_threadCount = count;
    return 0;
}

int CReactor::threadCount()
{
    int n = g_threadCount.load();
    return n > 0 ? n : defaultThreadCount();
}

CReactor& CReactor::instance()
{
    // Never destroyed: reactor threads may still run while static objects
    // of the host go away at exit.
    static CReactor* reactor = new CReactor();
    return *reactor;
}

CReactor::CReactor()
{
    // From here on setThreadCount() answers -1.
    g_started = true;
    // Must come before the first CLoop: libevent gives locks only to bases created after this
    // call, and post() wakes a loop from other threads.
    evthread_use_pthreads();
    int n = threadCount();
    for (int i = 0; i < n; ++i)
        m_loops.push_back(new CLoop());
    CLoop* keeperLoop = m_loops.front();
    keeperLoop->post([keeperLoop] { startHeapKeeper(keeperLoop->base()); });
}

CLoop* CReactor::pickLoop()
{
    // Round robin: with 4 loops, the fifth handler shares the first one's loop.
    return m_loops[m_next.fetch_add(1) % m_loops.size()];
}

long CReactor::takeFreeIdLocked()
{
    // Ids fit 31 bits (callers keep them in 32-bit fields); skip 0 and any
    // id still in use after a wrap.
    for (;;) {
        // After 0x7fffffff the mask gives 0, which is skipped, so 1 is tried next. A freed id is
        // not handed out again before such a wrap.
        m_lastId = (m_lastId + 1) & 0x7fffffff;
        if (m_lastId == 0)
            continue;
        if (m_handlers.count(m_lastId) != 0)
            continue;
        if (std::binary_search(m_reserved.begin(), m_reserved.end(), static_cast<int32_t>(m_lastId)))
            continue;
        return m_lastId;
    }
}

long CReactor::add(const std::shared_ptr<HandlerState>& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    long id = takeFreeIdLocked();
    m_handlers[id] = state.get();
    return id;
}

long CReactor::reserveId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    long id = takeFreeIdLocked();
    auto value = static_cast<int32_t>(id);
    // Inserting in order keeps the binary searches here and in releaseId() valid.
    m_reserved.insert(std::upper_bound(m_reserved.begin(), m_reserved.end(), value), value);
    return id;
}

void CReactor::releaseId(long id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto value = static_cast<int32_t>(id);
    auto it = std::lower_bound(m_reserved.begin(), m_reserved.end(), value);
    if (it != m_reserved.end() && *it == value)
        m_reserved.erase(it);
}

void CReactor::remove(long id, const HandlerState* state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return;
    // After a wrap the id may belong to another handler, whose entry must stay.
    if (it->second == state)
        m_handlers.erase(it);
}

std::shared_ptr<HandlerState> CReactor::find(long id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return nullptr;
    return it->second->weak_from_this().lock();
}

long CReactor::nextTimerId()
{
    for (;;) {
        // fetch_add returns the old value, hence the + 1: the first timer id is 1.
        long id = (m_timerId.fetch_add(1) + 1) & 0x7fffffff;
        if (id != 0)
            return id;
    }
}

} // namespace Tessel::Detail
