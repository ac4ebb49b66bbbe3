// RTSP over TLS against openssl s_server: the server's certificate and name
// are checked against a given CA file, otherwise against the system store,
// and only an explicit setting turns the check off.
#include "support/MissingPeer.h"
#include "ClientTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/TestMedia.h"
#include "support/WaitUntil.h"

#include "Tessel/Sock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

bool makeCert(const std::string& folder, const std::string& name, const std::string& san)
{
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + san + " -addext subjectAltName=IP:" +
                      san + " -keyout " + folder + "/" + name + ".key -out " + folder + "/" + name +
                      ".pem >/dev/null 2>&1";
    return ::system(cmd.c_str()) == 0;
}

// openssl s_server on 127.0.0.1 with one certificate; what it receives goes to a file.
class CTlsServer {
public:
    CTlsServer(const std::string& folder, const std::string& name) : m_out(folder + "/" + name + ".out")
    {
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                         folder + "/" + name + ".pem", "-key", folder + "/" + name + ".key"};
        std::vector<char*> cargs;
        for (auto& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // s_server ends its connection when its input ends: keep a pipe open.
        int in[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            m_stdin = in[1];
        }
        pid_t pid;
        if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), environ) == 0)
            m_pid = pid;
        posix_spawn_file_actions_destroy(&actions);
        if (in[0] >= 0)
            ::close(in[0]);
        TestSupport::waitUntil(
            [this] {
                if (m_pid <= 0)
                    return true;
                std::string text = output();
                size_t at = text.find("ACCEPT ");
                size_t eol = at == std::string::npos ? at : text.find('\n', at);
                if (eol != std::string::npos)
                    m_port = atoi(text.c_str() + text.rfind(':', eol) + 1);
                return m_port != 0;
            },
            15s);
    }
    ~CTlsServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_stdin >= 0)
            ::close(m_stdin);
    }
    int port() const { return m_port; }
    // True once text shows in what the server printed (it writes when it likes).
    bool waitOutput(const std::string& text, std::chrono::milliseconds timeout) const
    {
        return TestSupport::waitUntil([&] { return output().find(text) != std::string::npos; }, timeout);
    }
    std::string output() const
    {
        std::ifstream in(m_out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_out;
    int m_pid = -1;
    int m_port = 0;
    int m_stdin = -1;
};

struct TlsCase {
    const char* name;
    const char* certSan; // the address the server's certificate names
    bool giveCa;
    bool noVerify;
    bool connects;
};

class ClientTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(ClientTls, CertificateAndNameDecide)
{
    if (::access("/usr/bin/openssl", X_OK) != 0)
        FLUMEN_SKIP_OR_FAIL() << "openssl missing";
    // A peer that closes during the TLS handshake must not kill the process
    // (SIGPIPE); hosts ignore the signal, and so does this test.
    ::signal(SIGPIPE, SIG_IGN);
    const TlsCase& c = GetParam();
    TestSupport::CTempFolder folder("flumen-client-tls");
    ASSERT_TRUE(makeCert(folder.path(), "server", c.certSan));
    CTlsServer server(folder.path(), "server");
    ASSERT_GT(server.port(), 0);

    COwner owner;
    auto* client = new CTestClient();
    client->settings().message_timeout = 1;
    client->settings().tls_no_verify = c.noVerify;
    std::string ca = folder.file("server.pem");
    std::string url = "rtsps://127.0.0.1:" + std::to_string(server.port()) + "/live";
    Memory::TSharedPtr<Tessel::CSock> none;
    ASSERT_EQ(client->init(url.c_str(), owner.GetID(), 8, none, c.giveCa ? ca.data() : nullptr, false,
                           CTestClient::MsgProc()),
              0);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 15s, &code));
    if (c.connects) {
        // Connected and asked: s_server never answers, so the watchdog ends it.
        EXPECT_EQ(code, static_cast<long>(rtspCodeTimeout)) << std::hex << code;
        EXPECT_TRUE(server.waitOutput("OPTIONS " + url + " RTSP/1.0", 10s)) << server.output();
    } else {
        EXPECT_EQ(code, static_cast<long>(rtspCodeConnectFailed)) << std::hex << code;
        EXPECT_EQ(client->getErrorCode(), rtspClientCause(504, 7));
        EXPECT_EQ(server.output().find("OPTIONS"), std::string::npos);
    }
    client->close();
    EXPECT_TRUE(CTestClient::waitAllGone(10s));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientTls,
                         ::testing::Values(TlsCase{"TrustedByCaFile", "127.0.0.1", true, false, true},
                                           TlsCase{"UnknownToSystemStore", "127.0.0.1", false, false, false},
                                           TlsCase{"WrongAddressInCertificate", "127.0.0.2", true, false, false},
                                           TlsCase{"ExplicitlyUnchecked", "127.0.0.2", false, true, true}),
                         [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

} // namespace
