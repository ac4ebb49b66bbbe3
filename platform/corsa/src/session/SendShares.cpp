#include "Corsa/Session/SendShares.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Session/SendBatch.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Corsa {

namespace {

// What the caller of one run waits on. Decremented and signalled under its
// lock, so that the caller (which owns it, on its stack) sees the last
// share done only once no sender thread touches it any more.
struct Done {
    std::mutex mutex;
    std::condition_variable cond;
    size_t left = 0;
};

struct Task {
    const CSendShares::Part* part;
    size_t begin;
    size_t end;
    Done* done;
};

void runShare(const CSendShares::Part& part, size_t begin, size_t end)
{
    CSendBatch::CScope batch;
    part(begin, end);
}

// Each sender thread takes the shares posted to it, in turn. A caller's
// share k always goes to the same thread, so that a peer's state, and the
// order its thread keeps of the peers it reaches (the lines fetched ahead
// along the hand-out), stay with one thread frame after frame instead of
// moving between cores with whichever thread took the share first.
class CPool {
public:
    explicit CPool(size_t count) : m_slots(count)
    {
        for (size_t i = 0; i < count; ++i) {
            m_threads.emplace_back([this, i] { loop(m_slots[i]); });
            pthread_setname_np(m_threads.back().native_handle(), "flumen-send");
        }
    }

    size_t size() const { return m_slots.size(); }

    void post(size_t thread, const Task& task)
    {
        Slot& slot = m_slots[thread % m_slots.size()];
        {
            std::lock_guard<std::mutex> g(slot.mutex);
            slot.tasks.push_back(task);
        }
        slot.cond.notify_one();
    }

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable cond;
        std::deque<Task> tasks;
    };

    [[noreturn]] static void loop(Slot& slot)
    {
        for (;;) {
            Task task{};
            {
                std::unique_lock<std::mutex> lock(slot.mutex);
                slot.cond.wait(lock, [&slot] { return !slot.tasks.empty(); });
                task = slot.tasks.front();
                slot.tasks.pop_front();
            }
            runShare(*task.part, task.begin, task.end);
            std::lock_guard<std::mutex> g(task.done->mutex);
            if (--task.done->left == 0) task.done->cond.notify_one();
        }
    }

    std::vector<Slot> m_slots;
    std::vector<std::thread> m_threads; // never joined: the pool outlives every caller
};

// The first sender thread of the calling thread's shares: fixed for the
// caller, and callers (the channels' source threads) spread over the pool.
size_t firstSenderOfCaller(size_t poolSize)
{
    static std::atomic<size_t> callers{0};
    thread_local const size_t first = callers.fetch_add(1, std::memory_order_relaxed);
    return first % std::max<size_t>(poolSize, 1);
}

struct Choice {
    size_t threads;
    size_t perShare;
};

Choice choose()
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    Choice c{std::clamp<size_t>(cores / 2, 1, CSendShares::maxThreads), CSendShares::defaultPeersPerShare};
    if (const char* forced = std::getenv("FLUMEN_FANOUT_SHARE")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(forced, &end, 10);
        if (end != forced && *end == '\0' && n > 0 && n <= 1000000) c.perShare = n;
    }
    CORSA_LOG(logInfo, "[%p], fan-out send threads: %zu (one more per %zu peers of a frame, %zu cores)\n", nullptr,
              c.threads, c.perShare, cores);
    return c;
}

const Choice& choice()
{
    static const Choice c = choose();
    return c;
}

// Never destroyed: a source thread may hand out a frame while the process
// runs its exit-time destructors.
CPool& pool()
{
    static auto* p = new CPool(CSendShares::threads() - 1);
    return *p;
}

} // namespace

size_t CSendShares::threads() { return choice().threads; }

size_t CSendShares::peersPerShare() { return choice().perShare; }

size_t CSendShares::shareCount(size_t peers, size_t perShare)
{
    perShare = std::max<size_t>(perShare, 1);
    if (peers <= perShare) return 1;
    return std::min((peers + perShare - 1) / perShare, threads());
}

std::pair<size_t, size_t> CSendShares::bounds(size_t peers, size_t shares, size_t k)
{
    shares = std::max<size_t>(shares, 1);
    k = std::min(k, shares);
    const size_t base = peers / shares;
    const size_t extra = peers % shares; // the first `extra` shares take one more
    const size_t first = k * base + std::min(k, extra);
    const size_t size = k < shares ? base + (k < extra ? 1 : 0) : 0;
    return {first, first + size};
}

void CSendShares::run(size_t peers, size_t shares, const Part& part)
{
    shares = std::clamp<size_t>(shares, 1, std::max<size_t>(std::min(peers, threads()), 1));
    if (shares == 1) {
        runShare(part, 0, peers);
        return;
    }
    CPool& p = pool();
    Done done;
    done.left = shares - 1;
    const size_t first = firstSenderOfCaller(p.size());
    for (size_t k = 1; k < shares; ++k) {
        const auto [begin, end] = bounds(peers, shares, k);
        p.post(first + k - 1, {&part, begin, end, &done});
    }
    const auto [begin, end] = bounds(peers, shares, 0);
    runShare(part, begin, end);
    std::unique_lock<std::mutex> lock(done.mutex);
    done.cond.wait(lock, [&done] { return done.left == 0; });
}

} // namespace Corsa
