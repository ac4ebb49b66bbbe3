// Authentication of a running server as real clients see it: ffprobe with
// credentials in the URL (Digest MD5 and Basic), a small Python client for
// Digest SHA-256 (ffprobe offers only MD5), and wrong passwords refused
// with 401.
#include "support/MissingPeer.h"
#include "components/auth/HostAccounts.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "device/Recordings.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Fundus/Function.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Stream/StreamSource.h"
#include "Tessel/SockAddr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace Ostrel::Flumen;

namespace {

constexpr const char* password = "s3cret!pw";
// "admin:s3cret!pw" in Base64, as Basic and the "authbasic" pair carry it.
constexpr const char* basicCredential = "YWRtaW46czNjcmV0IXB3";

char* keepUrl(const char* url, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", url);
    return out;
}

// Sends DESCRIBE, answers the Digest challenge of the wanted algorithm and
// prints the status of both replies: "401 200" when the password is right.
// With "replay" it then sends the same answer over a new connection, and
// (with qop) the next nc's answer over another, and prints their statuses
// too ("-" for no qop).
constexpr const char* digestClient = R"PY(
import hashlib, re, socket, sys
host, port, path, user, password, algorithm = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
url = "rtsp://%s:%d/%s" % (host, port, path)
sock = socket.create_connection((host, port), timeout=20)
def exchange(cseq, extra):
    sock.sendall(("DESCRIBE %s RTSP/1.0\r\nCSeq: %d\r\nAccept: application/sdp\r\n%s\r\n" % (url, cseq, extra)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    head = head.decode(errors="replace")
    length = re.search(r"(?im)^Content-Length:\s*(\d+)", head)
    need = int(length.group(1)) if length else 0
    while len(rest) < need:
        chunk = sock.recv(4096)
        if not chunk:
            break
        rest += chunk
    return int(head.split()[1]), head
status, head = exchange(1, "")
challenge = None
for value in re.findall(r"(?im)^WWW-Authenticate:\s*(.*)$", head):
    plain = value.replace('"', "")
    named = re.search(r"algorithm=([\w-]+)", plain)
    # A challenge without an algorithm is MD5.
    if value.startswith("Digest") and (named.group(1) if named else "MD5") == algorithm:
        challenge = value
if challenge is None:
    print(status, "no-challenge")
    sys.exit(0)
params = dict((k, v.strip('"')) for k, v in re.findall(r'(\w+)=("[^"]*"|[^,\s]+)', challenge))
h = lambda text: hashlib.sha256(text.encode()).hexdigest() if algorithm == "SHA-256" else hashlib.md5(text.encode()).hexdigest()
ha1 = h("%s:%s:%s" % (user, params["realm"], password))
ha2 = h("DESCRIBE:%s" % url)
def answer_with(nc):
    text = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=%s' % (user, params["realm"], params["nonce"], url, algorithm)
    if "qop" in params:
        cnonce = "f2a1c0de"
        response = h("%s:%s:%s:%s:auth:%s" % (ha1, params["nonce"], nc, cnonce, ha2))
        text += ', qop=auth, nc=%s, cnonce="%s"' % (nc, cnonce)
    else:
        response = h("%s:%s:%s" % (ha1, params["nonce"], ha2))
    text += ', response="%s"' % response
    if "opaque" in params:
        text += ', opaque="%s"' % params["opaque"]
    return text
answer = answer_with("00000001")
second, _ = exchange(2, "Authorization: %s\r\n" % answer)
if len(sys.argv) > 7 and sys.argv[7] == "replay":
    sock = socket.create_connection((host, port), timeout=20)
    replayed, _ = exchange(3, "Authorization: %s\r\n" % answer)
    following = "-"
    if "qop" in params:
        sock = socket.create_connection((host, port), timeout=20)
        following, _ = exchange(4, "Authorization: %s\r\n" % answer_with("00000002"))
    print(status, second, replayed, following)
else:
    print(status, second)
)PY";

Json::Value accountCaps()
{
    Json::Value caps(Json::arrayValue);
    caps.append("HttpDigest");
    caps.append("DigestSHA2_256");
    return caps;
}

// The server's log of a login: neither the password nor its Basic form, and
// the credential line still there, masked.
void expectNoSecretIn(const std::string& log)
{
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(log.find(basicCredential), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization: ***"), std::string::npos) << log;
}

class SessionAuthEndToEnd : public ::testing::Test {
protected:
    // authType: 1 Basic, 2 Digest; sha256 lets Digest offer SHA-256 too.
    void startServer(uint32_t authType, bool sha256)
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

        m_previous = sharedSessionConfig();
        RtspSvrSessionConfig config;
        config.rtspAuthType = authType;
        config.block72.flag = sha256 ? 1 : 0;
        const Fundus::TFunction3<char*, const char*, char*, unsigned> map(&keepUrl);
        std::memcpy(static_cast<void*>(&config.urlMapProc), &map, sizeof map);
        m_server = CRtspSvr::create();
        ASSERT_NE(m_server, nullptr);
        m_server->setConfig(config);
        ASSERT_EQ(m_server->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
        Tessel::CSockAddrStorage bound;
        ASSERT_EQ(m_server->getLocalAddr(bound), 0);
        m_port = bound.GetPort();
    }

    void TearDown() override
    {
        if (m_server) {
            m_server->stop(true, true);
            m_server->Close();
            m_server = nullptr;
            replaceSharedSessionConfig(m_previous);
        }
        if (m_registered)
            m_factory.unregisterFactory(Stream::IStreamSource::IFactory::iid());
        m_accounts.unregisterAll();
    }

    std::string url(const std::string& who) const
    {
        return "rtsp://" + who + "@127.0.0.1:" + std::to_string(m_port) + "/rec1.mp4";
    }

    // ffprobe's exit code and output for a URL; "trace" also prints every
    // line of the replies and every request sent.
    int probe(const std::string& target, std::string& output, const char* level = "error")
    {
        return Host::runProgram({"ffprobe", "-v", level, "-rtsp_transport", "tcp", "-timeout", "10000000",
                                 "-show_entries", "stream=codec_name", "-of", "csv=p=0", target},
                                output, 60000);
    }

    std::string pythonDescribe(const std::string& user, const std::string& pass, const char* algorithm,
                               const char* mode = "once")
    {
        const std::string script = m_folder.file("digest_client.py");
        if (!TestSupport::writeFile(script, digestClient))
            return "no script";
        std::string output;
        Host::runProgram({"/usr/bin/python3", script, "127.0.0.1", std::to_string(m_port), "rec1.mp4", user, pass,
                          algorithm, mode},
                         output, 60000);
        return output.substr(0, output.find('\n'));
    }

    TestSupport::CTempFolder m_folder{"flumen-aux-e2e"};
    Host::CRecordings m_recordings;
    Host::CRecordingStreamSourceFactory m_factory{m_recordings};
    Host::CHostAccounts m_accounts{"TestDevice", accountCaps()};
    bool m_registered = false;
    RtspSvrSessionConfig m_previous;
    CRtspSvr* m_server = nullptr;
    int m_port = -1;
    std::string m_clip;
};

} // namespace

TEST_F(SessionAuthEndToEnd, FfprobeWithDigestMd5CredentialsInTheUrl)
{
    if (!Host::programAvailable("ffprobe"))
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    startServer(2, false);
    if (IsSkipped() || HasFatalFailure())
        return;
    std::string output;
    testing::internal::CaptureStderr();
    EXPECT_EQ(probe(url(std::string("admin:") + password), output), 0) << output;
    expectNoSecretIn(testing::internal::GetCapturedStderr());
    EXPECT_NE(output.find("h264"), std::string::npos) << output;
    EXPECT_NE(probe(url("admin:wrong"), output), 0);
    EXPECT_NE(output.find("401"), std::string::npos) << output;
}

TEST_F(SessionAuthEndToEnd, FfprobeWithBasicCredentialsInTheUrl)
{
    if (!Host::programAvailable("ffprobe"))
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    startServer(1, false);
    if (IsSkipped() || HasFatalFailure())
        return;
    std::string output;
    testing::internal::CaptureStderr();
    EXPECT_EQ(probe(url(std::string("admin:") + password), output), 0) << output;
    expectNoSecretIn(testing::internal::GetCapturedStderr());
    EXPECT_NE(output.find("aac"), std::string::npos) << output;
    EXPECT_NE(probe(url("admin:wrong"), output), 0);
    EXPECT_NE(output.find("401"), std::string::npos) << output;
}

TEST_F(SessionAuthEndToEnd, DigestSha256ClientAndWrongPassword)
{
    if (!Host::programAvailable("python3"))
        FLUMEN_SKIP_OR_FAIL() << "python3 missing";
    startServer(2, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pythonDescribe("admin", password, "SHA-256"), "401 200");
    expectNoSecretIn(testing::internal::GetCapturedStderr());
    EXPECT_EQ(pythonDescribe("admin", "wrong", "SHA-256"), "401 401");
    EXPECT_EQ(pythonDescribe("admin", password, "MD5"), "401 200");
}

// A captured answer sent again over a new connection is refused; a client
// that counts its nc on with the same nonce is taken on any connection.
TEST_F(SessionAuthEndToEnd, AReplayedDigestAnswerIsRefused)
{
    if (!Host::programAvailable("python3"))
        FLUMEN_SKIP_OR_FAIL() << "python3 missing";
    startServer(2, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(pythonDescribe("admin", password, "SHA-256", "replay"), "401 200 401 200");
    EXPECT_EQ(pythonDescribe("admin", password, "MD5", "replay"), "401 200 401 -");
}

// A login in the URL's query opens the stream, and the server writes the URL
// back (Content-Base, on which ffprobe builds its SETUP) without it.
TEST_F(SessionAuthEndToEnd, FfprobeWithAuthbasicInTheQueryGetsNoCredentialBack)
{
    if (!Host::programAvailable("ffprobe"))
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    startServer(1, false);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(m_port) + "/rec1.mp4";
    std::string output;
    testing::internal::CaptureStderr();
    EXPECT_EQ(probe(base + "?authbasic=" + basicCredential, output, "trace"), 0) << output;
    testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("aac"), std::string::npos) << output;
    EXPECT_NE(output.find("line='Content-Base: " + base + "/'"), std::string::npos) << output;
    EXPECT_NE(output.find("SETUP " + base + "/trackID="), std::string::npos) << output;
    // The credential is in what ffprobe sent (DESCRIBE), never in a reply line.
    size_t lines = 0;
    for (size_t at = output.find("line='"); at != std::string::npos; at = output.find("line='", at + 1), ++lines)
        EXPECT_EQ(output.substr(at, output.find('\n', at) - at).find(basicCredential), std::string::npos);
    EXPECT_GT(lines, 5u);
    EXPECT_NE(probe(base + "?authbasic=YWRtaW46d3Jvbmc=", output), 0);
    EXPECT_NE(output.find("401"), std::string::npos) << output;
}
