#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Tessel::Detail {

class CLoop;
struct HandlerState;

// The process-wide pool of loops and the registry that maps handler ids to
// live handlers. Messages find their target through the registry, so no
// thread ever keeps a raw handler pointer across a post.
class CReactor {
public:
    static CReactor& instance();
    static int setThreadCount(int count);
    static int threadCount();

    CLoop* pickLoop();
    long add(const std::shared_ptr<HandlerState>& state);
    void remove(long id, const HandlerState* state);
    std::shared_ptr<HandlerState> find(long id);
    long nextTimerId();
    // An id from the handlers' space for something that is not a handler
    // (messages to it are not delivered); no handler gets it until released.
    long reserveId();
    void releaseId(long id);

private:
    CReactor();
    long takeFreeIdLocked();

    std::vector<CLoop*> m_loops;
    std::atomic<unsigned> m_next{0};
    std::mutex m_mutex;
    // Plain pointers: a handler state leaves the registry (its handler's
    // end or destructor) before it can go, and find() takes a strong
    // reference under the lock.
    std::unordered_map<long, HandlerState*> m_handlers;
    // Reserved ids, sorted: four bytes each, where a registry entry of
    // their own would cost a node.
    std::vector<int32_t> m_reserved;
    long m_lastId = 0;
    std::atomic<long> m_timerId{0};
};

} // namespace Tessel::Detail
