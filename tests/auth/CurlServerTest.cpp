/*
 * Runs the real curl program against a loopback HTTP server guarded by one authentication module,
 * and checks the status code curl ends up with. Each request passes from the server's callback to
 * the module: an accepted Authorization header gives 200, anything else gives 401 with the headers
 * the module wants sent. Replies close the connection, so curl's answer to a Digest challenge
 * arrives on a new one, while the same module serves both and can recognise its own nonce. The
 * tests need curl and the host accounts that the fixture holds.
 */
#include "support/MissingPeer.h"
#include "AuthCenter/AuthModule.h"
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace Ostrel::Flumen;

namespace {

// A protected HTTP resource behind one authentication module, as a server
// session would drive it.
class CProtectedResource {
public:
    CProtectedResource(uint32_t authType, const DigestAuthOption* option)
        : m_module(CAuthModule::create(authType, 1, option)),
          m_http([this](const std::string& request) { return answer(request); })
    {
        m_module->setOption(1, 0, 0, nullptr);
    }
    ~CProtectedResource() = default;

    int port() const { return m_http.port(); }

private:
    // Runs as the server's callback. The lock lets one request at a time use the module, from
    // checking the answer to building the next challenge.
    std::string answer(const std::string& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string method = request.substr(0, request.find(' '));
        auto values = AuthTest::headerValues("X\r\n" + request, "Authorization");
        if (!values.empty()) {
            std::string text = values.front();
            // The Digest response is computed over the HTTP method too, which the Authorization
            // header does not carry. It is appended here, so "Digest ..." from a GET gains `,
            // Method="GET"`. Basic text goes in unchanged.
            if (text.rfind("Digest", 0) == 0)
                text += ", Method=\"" + method + "\"";
            if (m_module->challenge(text, "127.0.0.1") == authOk)
                return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        }
        std::pair<std::string, std::string> headers[3];
        int count = 0;
        std::string reply = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n";
        // A refused answer falls through to here as well, so it gets a new 401. If the module
        // returns anything but 1, that 401 goes out without challenge headers.
        if (m_module->checkAuth(headers, count) == 1)
            for (int i = 0; i < count; ++i)
                reply += headers[i].first + ": " + headers[i].second + "\r\n";
        return reply + "\r\n";
    }

    struct Deleter {
        void operator()(IAuthModule* module) const { module->destroy(); }
    };
    std::mutex m_mutex;
    std::unique_ptr<IAuthModule, Deleter> m_module;
    // Declared last because its callback uses the mutex and the module: both exist before the
    // server is built and outlive it on destruction.
    AuthTest::CLoopbackHttp m_http;
};

// The options are pasted into a shell command, so a caller must quote them for the shell. Output
// that is not a number becomes 0, which matches no expected status.
int curlStatus(int port, const std::string& options)
{
    int status = -1;
    std::string out = AuthTest::runCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + options +
                                               " http://127.0.0.1:" + std::to_string(port) + "/live/ch01",
                                           &status);
    return std::atoi(out.c_str());
}

class CurlAgainstModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!AuthTest::haveProgram("curl"))
            FLUMEN_SKIP_OR_FAIL() << "curl not installed";
    }
    AuthTest::HostAccountsFixture host;
};

} // namespace

TEST_F(CurlAgainstModules, BasicAndDigestTable)
{
    struct Case {
        const char* name;
        uint32_t authType;
        uint32_t algorithms;
        const char* curlOptions;
        int expected;
    };
    const Case cases[] = {
        {"basic", 1, 0, "--basic -u admin:s3cret!pw", 200},
        {"basic wrong password", 1, 0, "--basic -u admin:nope", 401},
        {"basic unknown user", 1, 0, "--basic -u ghost:s3cret!pw", 401},
        {"basic, account with only this channel", 1, 0, "--basic -u viewer:v1ew", 200},
        {"no credentials", 1, 0, "", 401},
        {"digest md5", 2, digestMd5, "--digest -u admin:s3cret!pw", 200},
        {"digest md5 wrong password", 2, digestMd5, "--digest -u admin:nope", 401},
        {"digest md5 unknown user", 2, digestMd5, "--digest -u ghost:s3cret!pw", 401},
        {"digest sha-256", 2, digestSha256, "--digest -u admin:s3cret!pw", 200},
        {"digest sha-256 wrong password", 2, digestSha256, "--digest -u admin:nope", 401},
        {"either, curl digest", 3, digestMd5, "--digest -u admin:s3cret!pw", 200},
        {"either, curl basic", 3, digestMd5, "--basic -u admin:s3cret!pw", 200},
        {"malformed header", 2, digestMd5, "-H 'Authorization: Digest ,,==\"'", 401},
    };
    for (const Case& c : cases) {
        // The same algorithm mask fills both middle fields. The Basic rows pass 0, since no digest
        // is computed for them.
        DigestAuthOption option{0, c.algorithms, c.algorithms, 0};
        CProtectedResource resource(c.authType, &option);
        ASSERT_GT(resource.port(), 0);
        EXPECT_EQ(curlStatus(resource.port(), c.curlOptions), c.expected) << c.name;
    }
}
