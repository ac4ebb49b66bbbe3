#pragma once

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace Tessel::Detail {

// Set on a thread that keeps SIGPIPE blocked for its whole life (the
// reactor's own loops, which do most of the sending): a guard there has
// nothing to do, and a send costs no signal-mask calls. A SIGPIPE raised on
// such a thread stays pending on it and is never delivered.
inline thread_local bool t_sigpipeBlockedForGood = false;

// For a thread the library owns, at its start.
inline void blockSigpipeForGood()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    t_sigpipeBlockedForGood = pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
}

// OpenSSL writes to its socket with write(), which raises SIGPIPE when the
// peer has gone; a library must not kill its host for that. While one of
// these lives, SIGPIPE is blocked on this thread, and one raised meanwhile is
// taken back before the old mask returns (unless it was pending already).
class CNoSigpipe {
public:
    CNoSigpipe()
    {
        if (t_sigpipeBlockedForGood)
            return;
        sigset_t pending;
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~CNoSigpipe()
    {
        if (!m_blocked)
            return;
        sigset_t pending;
        sigpending(&pending);
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            timespec none{0, 0};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    CNoSigpipe(const CNoSigpipe&) = delete;
    CNoSigpipe& operator=(const CNoSigpipe&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_old{};
    bool m_wasPending = false;
    bool m_blocked = false;
};

} // namespace Tessel::Detail
