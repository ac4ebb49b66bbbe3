// The server and the client driven with every kind of secret a request or
// an answer can carry, the log captured at its most verbose level: no
// secret may appear, and the lines that carried one must still be there,
// masked.
#include "support/MissingPeer.h"
#include "ClientTestSupport.h"

#include "components/auth/HostAccounts.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "device/Recordings.h"
#include "support/TestMedia.h"

#include "Corsa/PrintLog.h"
#include "Fundus/Function.h"
#include "Rtsp/Client/RtspClientDefs.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Stream/StreamSource.h"
#include "Tessel/SockAddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

// These texts are searched for verbatim in the captured log, so they must be strings that nothing
// else would print. Distinct values let a failed check name the secret that got through.
constexpr const char* password = "Pw0rdSecret9";
constexpr const char* basicValue = "YWRtaW46UHcwcmRTZWNyZXQ5"; // admin:Pw0rdSecret9
constexpr const char* urlToken = "TokSecret77";
constexpr const char* queryBasic = "QmFzaWNTZWNyZXQ";
constexpr const char* sdesKey = "S2V5U2VjcmV0U2FsdFNlY3JldDEyMzQ1";
constexpr const char* mikeyMessage = "AQAFgMikeySecretPayload";
constexpr const char* cookie = "CookieSecret42";
constexpr const char* tunnelCookie = "TunnelSecret31";

// Maps a URL to itself. The result is cut to size - 1 characters and terminated, so a long URL
// comes back shortened rather than written past out.
char* keepUrl(const char* url, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", url);
    return out;
}

Json::Value accountCaps()
{
    Json::Value caps(Json::arrayValue);
    caps.append("HttpDigest");
    return caps;
}

// One request on a fresh connection; the answer's head, or "" after 5 s.
std::string askServer(int port, const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return "";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // The request must leave in one send; a short or failed one leaves the answer empty.
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // whole test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        // The 5 s limit applies to a single wait for data, not to the answer as a whole. On
        // timeout, close or error the bytes read so far are returned, and the last read may bring
        // some of the body along with the head.
        while (answer.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) == 1) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// Lines of the log that begin like a log line of their own but came from a peer.
bool hasForgedLine(const std::string& log)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 compares only the start of the line. A forged text that the log
        // has indented with a tab therefore doesn't count, while the same text in the first column
        // does.
        if (line.rfind("E main.cpp:1", 0) == 0)
            return true;
    }
    return false;
}

// Runs an RTSP server on a loopback port with one recording and one account, and raises the log
// level for the length of the test. What SetUp changes process-wide (stream factory, accounts,
// shared session config, log level) is put back by TearDown. gtest calls TearDown even when SetUp
// stops early, which is why the steps there test m_server and m_registered.
class LogRedactEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (m_clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string bytes;
        ASSERT_TRUE(TestSupport::readFile(m_clip, bytes));
        ASSERT_TRUE(TestSupport::writeFile(m_folder.file("rec1.mp4"), bytes));
        ASSERT_EQ(m_recordings.setFolder(m_folder.path()), 0);
        ASSERT_TRUE(m_factory.registerFactory(Stream::IStreamSource::IFactory::iid()));
        m_registered = true;
        m_accounts.credentials().add("admin", password, {"All"});
        m_accounts.registerAll();

        // Kept before the server receives its own config, because TearDown needs the old shared
        // one to restore it for later tests.
        m_previous = sharedSessionConfig();
        RtspSvrSessionConfig config;
        config.rtspAuthType = m_authType;
        const Fundus::TFunction3<char*, const char*, char*, unsigned> map(&keepUrl);
        std::memcpy(static_cast<void*>(&config.urlMapProc), &map, sizeof map);
        m_server = CRtspSvr::create();
        ASSERT_NE(m_server, nullptr);
        m_server->setConfig(config);
        // Port 0 lets the system choose a free port, so the real number can be asked for only
        // after start has succeeded.
        ASSERT_EQ(m_server->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
        Tessel::CSockAddrStorage bound;
        ASSERT_EQ(m_server->getLocalAddr(bound), 0);
        m_port = bound.GetPort();
        // The old level is read before it is raised. If SetUp ended earlier, m_level still holds
        // its initial logInfo and TearDown sets that.
        m_level = Corsa::CPrintLog::getLevel();
        Corsa::CPrintLog::setLevel(Corsa::logConsole);
    }

    void TearDown() override
    {
        Corsa::CPrintLog::setLevel(m_level);
        if (m_server) {
            // The order matters: the server is stopped and closed first, and only then does the
            // old shared config return, so no running session sees it change.
            m_server->stop(true, true);
            m_server->Close();
            m_server = nullptr;
            replaceSharedSessionConfig(m_previous);
        }
        if (m_registered)
            m_factory.unregisterFactory(Stream::IStreamSource::IFactory::iid());
        m_accounts.unregisterAll();
    }

    // The client's way through a URL until it is ready or has failed.
    void runClient(const std::string& url)
    {
        // Ready and failed both count as an end, since only the log lines written on the way are
        // of interest. The caller's URL may well lead to a failure, as with the fake server that
        // answers nothing after DESCRIBE.
        COwner owner;
        CTestClient* client = new CTestClient();
        client->settings().message_timeout = 5;
        ASSERT_EQ(client->init(url.c_str(), owner.GetID(), -1, false, CTestClient::MsgProc()), 0);
        bool ended = false;
        // A round waits up to 100 ms for ready and 1 ms for failure, so 100 rounds give the client
        // about 10 s before the check below fails.
        for (int i = 0; i < 100 && !ended; ++i)
            ended = owner.waitFor(MSG_RTSP_READY, 100ms) || owner.waitFor(MSG_RTSP_FAIL, 1ms);
        EXPECT_TRUE(ended);
        // The client isn't deleted here: close begins its end and waitAllGone waits up to 10 s for
        // it. This also lets its last lines reach the log before the capture is read, and keeps
        // owner alive until the client is gone.
        client->close();
        EXPECT_TRUE(CTestClient::waitAllGone(10s));
    }

    TestSupport::CTempFolder m_folder{"flumen-log-redact"};
    // Must stay above m_factory, which is built from it; members are constructed in declaration
    // order and destroyed in reverse.
    Host::CRecordings m_recordings;
    Host::CRecordingStreamSourceFactory m_factory{m_recordings};
    Host::CHostAccounts m_accounts{"TestDevice", accountCaps()};
    bool m_registered = false;
    RtspSvrSessionConfig m_previous;
    CRtspSvr* m_server = nullptr;
    int m_port = -1;
    int m_level = Corsa::logInfo;
    uint32_t m_authType = 2;
    std::string m_clip;
};

// The same server without logins, for what it offers on a plain connection.
class PlainConnectionOffers : public LogRedactEndToEnd {
protected:
    // SetUp copies m_authType into the server's config, so it has to be changed here, in the
    // constructor, which runs before SetUp.
    PlainConnectionOffers() { m_authType = 0; }
};

// Sends the secrets in by three ways: a raw request, a tunnel POST and two client runs. The log is
// then checked from both sides. Absence alone would also hold for a log that dropped the lines, so
// the masked forms must be found as well.
TEST_F(LogRedactEndToEnd, NoSecretOfARequestOrAnswerReachesTheLog)
{
    const std::string host = "127.0.0.1:" + std::to_string(m_port);
    const std::string secretUrl = std::string("rtsp://admin:") + password + "@" + host + "/rec1.mp4?authbasic=" +
                                  queryBasic + "&token=" + urlToken + "&pwd=" + password;

    // An SDES and MIKEY answer with cookies, read by the client.
    CFakeServer keyed([&](const CFakeServer::Request& r) {
        if (r.method == "OPTIONS")
            return reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
        if (r.method == "DESCRIBE")
            return reply(r, "200 OK",
                         std::string("Content-Type: application/sdp\r\nSet-Cookie: sid=") + cookie + "\r\n",
                         std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=keyed\r\nt=0 0\r\n") +
                             "a=key-mgmt:mikey " + mikeyMessage + "\r\nm=video 0 RTP/SAVP 96\r\n" +
                             "a=rtpmap:96 H264/90000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + sdesKey +
                             "\r\na=control:track0\r\n");
        // The DESCRIBE answer has already carried the cookie and both kinds of key, so later
        // requests need no real reply.
        return std::string("<close>");
    });

    // Started after the fixture is up. The capture takes the stderr of the whole process, so lines
    // from server and client threads are in it too.
    testing::internal::CaptureStderr();
    // A request carrying every form, and a bare LF that tries to forge a line.
    const std::string answer =
        askServer(m_port, "DESCRIBE " + secretUrl + " RTSP/1.0\r\nCSeq: 2\r\n" + "Authorization: Basic " +
                             basicValue + "\r\nProxy-Authorization: Basic " + basicValue +
                             "\r\nX-Authorization: " + urlToken + "\r\nCookie: sid=" + cookie + "\r\nEncKey: " +
                             sdesKey + "\r\nx-sessioncookie: " + tunnelCookie +
                             "\r\nUser-Agent: probe\nE main.cpp:1 forged\r\n\r\n");
    // A tunnel POST naming a GET that never came.
    askServer(m_port, std::string("POST /rec1.mp4 HTTP/1.0\r\nx-sessioncookie: ") + tunnelCookie +
                         "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n");
    // The client logs in with Digest against the real server, then reads the keyed answer.
    runClient(std::string("rtsp://admin:") + password + "@" + host + "/rec1.mp4");
    // Here the client's own URL holds a token and a password, and the answer it reads holds the
    // cookie and the keys, so the client's logging is tested in both directions.
    runClient("rtsp://admin:" + std::string(password) + "@127.0.0.1:" + std::to_string(keyed.port()) +
              "/live?token=" + urlToken);
    const std::string log = testing::internal::GetCapturedStderr();

    // Shows that the server really read and answered the request; without that the searches below
    // would prove little.
    EXPECT_NE(answer.find("RTSP/1.0"), std::string::npos) << answer;
    for (const char* secret : {password, basicValue, urlToken, queryBasic, sdesKey, mikeyMessage, cookie, tunnelCookie})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    EXPECT_FALSE(hasForgedLine(log)) << log;
    // WWW-Authenticate is in none of the requests written here: it comes from the server's login
    // challenge. Set-Cookie, a=crypto and a=key-mgmt come from the fake server's answer. The tab
    // before the forged text is the mark put after a line break inside a message. The literals are
    // wrapped in std::string because a braced list in a range-for needs a single type.
    for (const std::string& masked :
         {"DESCRIBE rtsp://***@" + host + "/rec1.mp4?authbasic=***&token=***&pwd=*** RTSP/1.0",
          std::string("Authorization: ***"), std::string("Proxy-Authorization: ***"), std::string("X-Authorization: ***"),
          std::string("Cookie: ***"), std::string("EncKey: ***"), std::string("x-sessioncookie: ***"),
          std::string("WWW-Authenticate: ***"), std::string("Set-Cookie: ***"),
          std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***"), std::string("a=key-mgmt:mikey ***"),
          std::string("\tE main.cpp:1 forged"), std::string("/live?token=***")})
        EXPECT_NE(log.find(masked), std::string::npos) << masked << " missing in\n" << log;
}

TEST_F(PlainConnectionOffers, NoStreamKeysCrossAPlainConnection)
{
    // The URL already has a query, so the loop can append srtpmode with a plain &.
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(m_port) + "/rec1.mp4?a=1";
    for (const char* mode : {"1", "2", "3"}) {
        const std::string answer = askServer(m_port, "DESCRIBE " + base + "&srtpmode=" + mode +
                                                         " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
        EXPECT_EQ(answer.rfind("RTSP/1.0 403", 0), 0u) << mode << "\n" << answer;
        EXPECT_EQ(answer.find("inline:"), std::string::npos) << answer;
    }
    // The counterpart to the loop: the same URL without srtpmode must succeed, which shows that
    // the 403 came from the mode and not from the file, the login or the request's form.
    const std::string plain =
        askServer(m_port, "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
    EXPECT_EQ(plain.rfind("RTSP/1.0 200", 0), 0u) << plain;
}

} // namespace
