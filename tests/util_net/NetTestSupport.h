#pragma once

#include "support/EndingOwner.h"
#include "Memory/SharedPtr.h"
#include "support/ServedHost.h"
#include "Tessel/Tessel.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace NetTest {

// Polls pred until it holds or the (generous) time-out passes.
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    return TestSupport::waitUntil(pred, timeoutMs);
}

inline bool haveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and gives its standard output and exit status.
struct CommandResult {
    std::string out;
    int status = -1;
};

inline CommandResult runCommand(const std::string& cmd)
{
    CommandResult result;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return result;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        result.out.append(buf, n);
    int rc = pclose(pipe);
    result.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return result;
}

// A command run on its own thread (the test keeps driving the reactor side).
class BackgroundCommand {
public:
    explicit BackgroundCommand(std::string cmd)
        : m_thread([this, cmd = std::move(cmd)] {
              CommandResult r = runCommand(cmd);
              std::lock_guard<std::mutex> lock(m_mutex);
              m_result = r;
          })
    {
    }
    ~BackgroundCommand()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    CommandResult wait()
    {
        m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }

private:
    std::mutex m_mutex;
    CommandResult m_result;
    std::thread m_thread;
};

// Whether port is free for a TCP listener on 127.0.0.1.
inline bool tcpPortFree(unsigned short port)
{
    Tessel::CSockAcceptor probe;
    return probe.Open(Tessel::CSockAddrStorage("127.0.0.1", port), false) == 0;
}

// A TCP port that was free a moment ago, from the shared test range below
// the ephemeral ports, so no outgoing connection of a test beside this one
// takes it between the probe and the bind.
inline unsigned short freeTcpPort()
{
    int port = TestSupport::freeTcpPort();
    return port > 0 ? static_cast<unsigned short>(port) : 0;
}

// n consecutive free TCP ports, each block above every block handed out
// before in this process, so that the transmitters' shared port counter
// always starts outside a new block.
inline unsigned short freeTcpPortBlock(int n)
{
    static std::mutex mutex;
    static unsigned next = 20000 + unsigned(getpid() % 2000) * 10;
    std::lock_guard<std::mutex> lock(mutex);
    for (; next + unsigned(n) < 65000; ++next) {
        bool ok = true;
        for (int i = 0; i < n && ok; ++i)
            ok = tcpPortFree(static_cast<unsigned short>(next + unsigned(i)));
        if (ok) {
            unsigned base = next;
            next += unsigned(n) + 1;
            return static_cast<unsigned short>(base);
        }
    }
    return 0;
}

// A handler that reads one socket: collects what arrives, optionally
// answers once a marker text is in, and notes end of stream.
class StreamReader : public Tessel::CNetHandler {
public:
    std::string replyOn;   // when this text has arrived ...
    std::string reply;     // ... send this and close
    std::atomic<bool> eof{false};
    std::atomic<int> closeMessages{0};

    explicit StreamReader(Memory::TSharedPtr<Tessel::CSock> sock) : m_sock(std::move(sock)) {}
    ~StreamReader() override { RemoveSock(m_sock); }

    int begin() { return RegisterSock(m_sock, MASK_READ); }

    std::string received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }

    int handle_input(int) override
    {
        auto* stream = dynamic_cast<Tessel::CSockStream*>(m_sock.get());
        char buf[1024];
        int n = stream ? stream->Recv(buf, sizeof(buf)) : -1;
        if (n > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_data.append(buf, size_t(n));
            if (!replyOn.empty() && !m_replied && m_data.find(replyOn) != std::string::npos) {
                m_replied = true;
                stream->Send_n(reply.data(), reply.size(), 5000000);
                RemoveSock(m_sock);
                m_sock->Close();
            }
        } else if (n < 0) {
            RemoveSock(m_sock);
            eof = true;
        }
        return 0;
    }
    int handle_message(long, unsigned msg, long) override
    {
        if (msg == 1)
            ++closeMessages;
        return 0;
    }

private:
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    std::mutex m_mutex;
    std::string m_data;
    bool m_replied = false;
};

// Receives "closed" messages (1) from the handlers it owns.
class OwnerHandler : public TestSupport::CEndingOwner {
public:
    ~OwnerHandler() override { endAndWait(); }
    std::atomic<int> closed{0};
    int handle_message(long, unsigned msg, long param) override
    {
        if (msg == 1 && param == 0)
            ++closed;
        return 0;
    }
};

// Calls of an accept / connect procedure: the sockets, user data and length.
struct SockCalls {
    struct Call {
        Memory::TSharedPtr<Tessel::CSock> sock;
        const char* data;
        int len;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    bool keep = true; // keep a copy of each socket
    std::function<void(Memory::TSharedPtr<Tessel::CSock>&)> then;

    int onSock(Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int len)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({keep ? sock : Memory::TSharedPtr<Tessel::CSock>(), data, len});
        }
        if (then)
            then(sock);
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
    Call at(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.at(i);
    }
};

// A throw-away self-signed certificate for 127.0.0.1 / localhost, made with
// the openssl program: separate PEM files, one combined file and a
// password-protected copy of the key.
struct TestCert {
    std::string dir, cert, key, combined, encryptedKey;
    std::string password = "test-only-pass";
    bool ok = false;

    TestCert()
    {
        char tmpl[] = "/tmp/util-net-cert-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        cert = dir + "/cert.pem";
        key = dir + "/key.pem";
        combined = dir + "/combined.pem";
        encryptedKey = dir + "/key-enc.pem";
        std::string cmd = "cd " + dir +
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout key.pem -out cert.pem -days 2 -subj /CN=localhost"
                          " -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
                          " && cat cert.pem key.pem > combined.pem"
                          " && openssl pkey -in key.pem -aes256 -passout pass:" +
                          password + " -out key-enc.pem";
        ok = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~TestCert()
    {
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }
};

} // namespace NetTest
