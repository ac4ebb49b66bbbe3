#pragma once

#include "Tessel/Tessel.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace TesselTest {

// Polls pred until it holds or the (generous) time-out passes.
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    return TestSupport::waitUntil(pred, timeoutMs);
}

inline int openFdCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Descriptor count once the reactor (whose loops hold descriptors of their
// own) runs.
inline int baselineFdCount();

// Waits until the descriptor count is back to what it was (other threads of
// the test binary may briefly hold one).
inline bool fdCountReturnsTo(int before)
{
    return waitFor([&] { return openFdCount() <= before; }, 5000);
}

// A handler whose callbacks are std::functions; records its thread and
// whether two callbacks ever overlapped.
class FuncHandler : public Tessel::CNetHandler {
public:
    std::function<void(int)> onInput, onOutput, onException, onInputTimeout, onOutputTimeout,
        onExceptionTimeout;
    std::function<void(long)> onTimeout;
    std::function<void(long, unsigned, long)> onMessage;
    std::function<void()> onClose;

    std::atomic<int> closeCount{0};
    std::atomic<bool> overlapped{false};

    // Handlers end through Close: after handle_close the reactor has
    // forgotten them, so nothing can still be running on them when they go.
    ~FuncHandler() override
    {
        if (closeCount.load() == 0)
            closeAndWait();
    }
    void closeAndWait()
    {
        Close();
        waitFor([&] { return closeCount.load() > 0; });
    }

    int handle_input(int fd) override { return run([&] { if (onInput) onInput(fd); }); }
    int handle_output(int fd) override { return run([&] { if (onOutput) onOutput(fd); }); }
    int handle_exception(int fd) override { return run([&] { if (onException) onException(fd); }); }
    int handle_input_timeout(int fd) override { return run([&] { if (onInputTimeout) onInputTimeout(fd); }); }
    int handle_output_timeout(int fd) override { return run([&] { if (onOutputTimeout) onOutputTimeout(fd); }); }
    int handle_exception_timeout(int fd) override
    {
        return run([&] { if (onExceptionTimeout) onExceptionTimeout(fd); });
    }
    int handle_timeout(long id) override { return run([&] { if (onTimeout) onTimeout(id); }); }
    int handle_message(long from, unsigned msg, long param) override
    {
        return run([&] { if (onMessage) onMessage(from, msg, param); });
    }
    int handle_close(Tessel::CNetHandler*) override
    {
        if (m_inside.exchange(true))
            overlapped = true;
        ++closeCount;
        m_inside = false;
        auto fn = onClose; // it may delete this handler
        if (fn)
            fn();
        return 0;
    }

private:
    template <class F> int run(F&& f)
    {
        if (m_inside.exchange(true))
            overlapped = true;
        // A callback may throw (the reactor then closes the handler).
        struct Leave {
            std::atomic<bool>& inside;
            ~Leave() { inside = false; }
        } leave{m_inside};
        f();
        return 0;
    }
    std::atomic<bool> m_inside{false};
};

inline int baselineFdCount()
{
    { FuncHandler warm; }
    return openFdCount();
}

inline unsigned short localPort(const Tessel::CSock& sock)
{
    Tessel::CSockAddrStorage a;
    return sock.GetLocalAddr(a) == 0 ? a.GetPort() : 0;
}

// Both ends of one loopback TCP connection through a listener of its own.
inline bool openLoopbackPair(Tessel::CSockAcceptor& acceptor, Tessel::CSockStream& client, Tessel::CSockStream& served)
{
    if (acceptor.Open(Tessel::CSockAddrStorage("127.0.0.1", 0), false) != 0)
        return false;
    if (client.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000) != 0)
        return false;
    return waitFor([&] { return acceptor.Accept(served, nullptr) == 0; });
}

} // namespace TesselTest
