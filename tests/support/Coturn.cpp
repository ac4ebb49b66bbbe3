#include "support/Coturn.h"

#include "support/ServedHost.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

CCoturn::CCoturn() : m_port(freeUdpPortPair())
{
    if (m_port < 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        // UDP only, on our two ports: coturn's default TCP, TLS and DTLS
        // listeners would collide with a second coturn of a test beside.
        const std::string listen = "--listening-port=" + std::to_string(m_port);
        const std::string alt = "--alt-listening-port=" + std::to_string(m_port + 1);
        execlp("turnserver", "turnserver", "--stun-only", "--listening-ip=127.0.0.1", listen.c_str(), alt.c_str(),
               "--no-tls", "--no-dtls", "--no-tcp", "--no-cli", "--log-file=stdout", "--no-stdout-log",
               static_cast<char*>(nullptr));
        _exit(127);
    }
}

CCoturn::~CCoturn()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool CCoturn::available()
{
    return std::system("command -v turnserver >/dev/null 2>&1") == 0;
}

} // namespace TestSupport
