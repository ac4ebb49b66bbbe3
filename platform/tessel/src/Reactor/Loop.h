#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct event_base;
struct event;

namespace Tessel::Detail {

// One reactor thread: a libevent base and a queue of commands that other
// threads hand to it. Every libevent object of a handler is created, changed
// and freed by commands on the handler's loop, never from another thread.
class CLoop {
public:
    CLoop();
    ~CLoop() = delete; // loops live as long as the process

    event_base* base() const { return m_base; }
    bool isCurrent() const { return std::this_thread::get_id() == m_threadId; }
    void post(std::function<void()> fn);

private:
    static void onWake(int, short, void* arg);
    void run();

    event_base* m_base;
    event* m_wake;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_queue;
    bool m_wakePending = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace Tessel::Detail
