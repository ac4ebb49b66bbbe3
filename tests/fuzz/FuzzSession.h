#pragma once
// Shared by the session harnesses: a connection's socket that hands out the
// input as a peer's bytes arrive and swallows what the session sends, and a
// turn on the one reactor thread, so that the harness's steps and the
// session's own messages take turns there as they do on a live reactor.
#include "Tessel/NetHandler.h"
#include "Tessel/SockStream.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace FuzzSession {

// A stream socket fed by the harness: each arrival (arm) brings `step` more
// bytes of the input, which Recv hands out; then Recv says 0 (nothing more
// now) or, once ended, -1 (the peer has gone). What the session sends goes
// to onSend (when set) and is dropped. Read on the reactor thread, armed
// from the harness's.
class CMemoryStream : public Tessel::CSockStream {
public:
    // A type other than TCP, so that every send goes through Send (a TLS
    // stream's type for owners that tell stream sockets apart by it).
    explicit CMemoryStream(SOCKET_TYPE type = SOCK_TYPE_UNSET) : Tessel::CSockStream(type) {}

    // For owners that register the socket with the reactor: an event
    // counter as the descriptor, readable exactly while armed bytes wait,
    // so that the reactor calls the owner as a socket's data would.
    bool withReadinessDescriptor()
    {
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            return false;
        SetHandle(fd, true);
        return true;
    }

    void load(const uint8_t* data, size_t size, size_t step)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_data.assign(data, data + size);
        m_at = 0;
        m_arrived = 0;
        m_step = std::max<size_t>(step, 1);
        m_ended = false;
    }
    // More bytes from the peer after those loaded; they arrive with arm.
    void append(const uint8_t* data, size_t size)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_data.insert(m_data.end(), data, data + size);
    }
    // The next step's bytes have arrived (all of them with `all`).
    void arm(bool all = false)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_arrived = all ? m_data.size() : std::min(m_data.size(), m_arrived + m_step);
        }
        signal();
    }
    // The peer has gone: once its bytes are read, Recv fails.
    void end()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_ended = true;
            m_arrived = m_data.size();
        }
        signal();
    }
    bool drained() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_at >= m_data.size();
    }
    // Every arrived byte has been read.
    bool caughtUp() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_at >= m_arrived;
    }
    // The bytes read so far (valid until the next load or append).
    const uint8_t* data() const { return m_data.data(); }
    size_t read() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_at;
    }
    // Rewrites the bytes not read yet in place (same length).
    template <class Edit>
    void editUnread(Edit&& edit)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        edit(m_data.data() + m_at, m_data.size() - m_at);
    }

    int Recv(void* buf, size_t len) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_at >= m_data.size() && m_ended)
            return -1;
        if (m_at >= m_arrived) {
            quiet();
            return 0;
        }
        const size_t n = std::min(len, m_arrived - m_at);
        std::memcpy(buf, m_data.data() + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    int Send(const void* buf, size_t len) override { return take(buf, len); }
    int Send_n(const void* buf, size_t len, long) override { return take(buf, len); }
    // The owner lets the connection go: it reads and sends no more.
    int Close() override
    {
        m_closed = true;
        return 0;
    }
    bool closedByOwner() const { return m_closed; }

    std::function<void(const char*, size_t)> onSend;

private:
    int take(const void* buf, size_t len)
    {
        if (onSend)
            onSend(static_cast<const char*>(buf), len);
        return static_cast<int>(len);
    }
    void signal()
    {
        if (m_fd < 0)
            return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(m_fd, &one, sizeof one);
    }
    void quiet()
    {
        if (m_fd < 0 || m_ended)
            return;
        uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(m_fd, &count, sizeof count);
    }

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_data;
    size_t m_at = 0;
    size_t m_arrived = 0;
    size_t m_step = 1;
    bool m_ended = false;
    std::atomic<bool> m_closed{false};
};

// Call before the first handler is made: with one reactor thread every
// handler's messages go through one queue in the order they were posted.
inline void oneReactorThread() { Tessel::SetReactorThreadCount(1); }

// Runs steps on the reactor thread and waits for each; whatever the reactor
// had queued before a step runs before it.
class CReactorTurn : public Tessel::CNetHandler {
public:
    static constexpr unsigned msgStep = 1;

    void run(const std::function<void()>& step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_step = step;
        m_done = false;
        if (Notify(GetID(), msgStep, 0) < 0)
            return;
        m_changed.wait(lock, [&] { return m_done; });
    }
    // Lets the reactor deliver what sessions posted to themselves.
    void settle(int rounds = 2)
    {
        for (int i = 0; i < rounds; ++i)
            run([] {});
    }
    // Settles until done() or `ms` milliseconds have passed; done()'s answer.
    template <class Done>
    bool settleUntil(Done&& done, int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            settle(1);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return done();
    }

    int handle_message(long, unsigned int msg, long) override
    {
        if (msg != msgStep)
            return 0;
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            step = m_step;
        }
        step();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
        return 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_step;
    bool m_done = true;
};

} // namespace FuzzSession
