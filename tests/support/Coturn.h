#pragma once

// coturn as a STUN-only server on loopback (UDP only, on a free port and
// the port after it) for as long as the object lives.

#include <sys/types.h>

namespace TestSupport {

class CCoturn {
public:
    CCoturn();
    ~CCoturn();
    CCoturn(const CCoturn&) = delete;
    CCoturn& operator=(const CCoturn&) = delete;

    // Whether Debian's coturn (turnserver) is installed.
    static bool available();
    // The STUN port, -1 when no free port could be had.
    int port() const { return m_port; }

private:
    int m_port;
    pid_t m_pid = -1;
};

} // namespace TestSupport
