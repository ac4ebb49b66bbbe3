#pragma once

#include "components/auth/HostAccounts.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace AuthTest {

// The sample host's account components with two accounts, registered for
// the life of the object.
struct HostAccountsFixture {
    static constexpr const char* realmText = "TestDevice";
    static constexpr const char* realm = "Login to TestDevice";

    explicit HostAccountsFixture(Json::Value caps = defaultCaps());
    ~HostAccountsFixture();

    static Json::Value defaultCaps();

    Host::CHostAccounts accounts;
};

// Runs a program through the shell; its standard output, and its exit code
// in status. Empty output and -1 when it could not be started.
std::string runCommand(const std::string& command, int* status = nullptr);
bool haveProgram(const char* name);

// A tiny HTTP responder on a loopback port: every request (headers only)
// goes to the handler, whose answer is sent back before the connection is
// closed.
class CLoopbackHttp {
public:
    using Handler = std::function<std::string(const std::string& request)>;

    explicit CLoopbackHttp(Handler handler);
    ~CLoopbackHttp();
    int port() const { return m_port; }

private:
    void run();

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

// One request to 127.0.0.1:port; the whole reply until the server closes.
std::string httpExchange(int port, const std::string& request);
// A free loopback port at the time of the call (for programs that cannot
// be told to take port 0).
int pickFreePort();

// The header values of a reply (name compared without regard to case).
std::vector<std::string> headerValues(const std::string& reply, const std::string& name);
int statusCode(const std::string& reply);

} // namespace AuthTest
