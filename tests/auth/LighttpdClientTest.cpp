/*
 * Tests the two client-side Digest builders against a real lighttpd, so their answers are judged
 * by an independent server and not by this program's own checks. A helper class writes a
 * configuration into a temporary directory, starts the server and fetches the guarded page. The
 * test takes the challenge from a refused request, hands it to both builders and compares the
 * status code that each answer earns. The same body runs once for MD5 and once for SHA-256.
 */
#include "support/MissingPeer.h"
#include "AuthCenter/AuthModuleClient.h"
#include "AuthCenter/RtspClientAuthen.h"
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Ostrel::Flumen;

namespace {

// lighttpd with mod_auth guarding /secret/ with Digest, on a loopback port.
class CLighttpd {
public:
    explicit CLighttpd(const char* algorithm)
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it
        // fails, the constructor stops with m_dir empty and m_port 0, and the destructor then runs
        // neither of its commands.
        char pattern[] = "/tmp/flumen-auth-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_dir = pattern;
        AuthTest::runCommand("mkdir -p " + m_dir + "/www/secret && echo ok > " + m_dir + "/www/secret/index.html");
        std::ofstream(m_dir + "/users") << "alice:wonder land\n";
        // A port picked now may be taken before lighttpd binds it: retry.
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
            int port = AuthTest::pickFreePort();
            std::ofstream conf(m_dir + "/lighttpd.conf");
            conf << "server.document-root = \"" << m_dir << "/www\"\n"
                 << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
                 << "server.pid-file = \"" << m_dir << "/pid\"\n"
                 << "server.errorlog = \"" << m_dir << "/error.log\"\n"
                 << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                 << "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" << m_dir << "/users\"\n"
                 << "auth.require = (\"/secret/\" => (\"method\" => \"digest\", \"realm\" => \"flumen test\", "
                 << "\"algorithm\" => \"" << algorithm << "\", \"require\" => \"valid-user\"))\n";
            // Closing flushes the stream; lighttpd must find the whole configuration on disk when
            // it starts.
            conf.close();
            int status = -1;
            AuthTest::runCommand("lighttpd -f " + m_dir + "/lighttpd.conf 2>&1", &status);
            // lighttpd goes into the background once it has started, so the command returns. Only
            // status 0 records the port, which also ends the loop.
            if (status == 0)
                m_port = port;
        }
    }
    ~CLighttpd()
    {
        // The kill has to come first, because the pid file lies in the directory that is removed
        // next.
        if (m_port)
            AuthTest::runCommand("kill $(cat " + m_dir + "/pid) 2>/dev/null");
        if (!m_dir.empty())
            AuthTest::runCommand("rm -rf " + m_dir);
    }
    // 0 means that no attempt to start the server succeeded.
    int port() const { return m_port; }

    std::string get(const std::string& authorization = std::string())
    {
        std::string request = "GET /secret/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!authorization.empty())
            request += "Authorization: " + authorization + "\r\n";
        // lighttpd may still be starting: a few tries.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // The extra line end closes the header block, with or without an Authorization line
            // before it.
            std::string reply = AuthTest::httpExchange(m_port, request + "\r\n");
            if (!reply.empty())
                return reply;
            AuthTest::runCommand("sleep 0.1");
        }
        return {};
    }

private:
    std::string m_dir;
    int m_port = 0;
};

class LighttpdDigest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!AuthTest::haveProgram("lighttpd"))
            FLUMEN_SKIP_OR_FAIL() << "lighttpd not installed";
    }
};

} // namespace

TEST_P(LighttpdDigest, BuildersAnswerTheChallenge)
{
    CLighttpd server(GetParam());
    ASSERT_GT(server.port(), 0) << "lighttpd did not start";
    const std::string refused = server.get();
    ASSERT_EQ(AuthTest::statusCode(refused), 401) << refused;
    const std::vector<std::string> challenges = AuthTest::headerValues(refused, "WWW-Authenticate");
    ASSERT_FALSE(challenges.empty());

    // Both passwords and both builders answer the one challenge fetched above. The wrong password
    // shows that a 200 is earned by the answer.
    for (const char* password : {"wonder land", "wrong"}) {
        const int expected = std::string(password) == "wrong" ? 401 : 200;

        // The RTSP and talkback clients' object.
        CRtspClientAuthen rtsp;
        rtsp.SetUserInfo("alice", password);
        rtsp.SetWWWAuthenticate(challenges);
        rtsp.SetMethodName("GET");
        rtsp.SetUri("/secret/index.html");
        std::string value;
        ASSERT_TRUE(rtsp.GetAuthorization(value));
        EXPECT_EQ(AuthTest::statusCode(server.get(value)), expected) << value;

        // The private HTTP client's builder.
        CDigestAuthClient http;
        // As the values show, item 0 is the user, 1 the password, 2 the uri, 3 the method and 4
        // the challenge.
        http.setAuthInfo(0, "alice");
        http.setAuthInfo(1, password);
        http.setAuthInfo(3, "GET");
        http.setAuthInfo(2, "/secret/index.html");
        http.setAuthInfo(4, challenges.front());
        AuthHeaderList list;
        ASSERT_EQ(http.getAuthorization(list), 0);
        // The list holds name and value pairs; get() writes the header name itself, so only the
        // value is passed.
        EXPECT_EQ(AuthTest::statusCode(server.get(list.front().second)), expected) << list.front().second;
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, LighttpdDigest, ::testing::Values("MD5", "SHA-256"));
