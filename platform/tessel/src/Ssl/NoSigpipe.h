#pragma once

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace Tessel::Detail {

// OpenSSL writes to its socket with write(), which raises SIGPIPE when the
// peer has gone; a library must not kill its host for that. While one of
// these lives, SIGPIPE is blocked on this thread, and one raised meanwhile is
// taken back before the old mask returns (unless it was pending already).
class CNoSigpipe {
public:
    CNoSigpipe()
    {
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
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_blocked = false;
};

} // namespace Tessel::Detail
