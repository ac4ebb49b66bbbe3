/*
 * Runs CHttpClient against real peers on the loopback address and, for the cutting of replies, on
 * bytes handed straight to process(). A networked test usually goes through fetch, which builds
 * the request, starts a client and blocks in Outcome::wait until onReport has stored the first
 * report and closed the client. Python, nginx and openssl serve as peers in child processes, and
 * their tests skip or fail when the program is missing. The tests never delete a client: close()
 * is the last call each one gets.
 */
#include "Http/HttpStream/HttpClient/HttpClient.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "PeerProcess.h"
#include "support/LoopbackListener.h"
#include "support/MissingPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace Ostrel::Flumen;

namespace {

// Collects the first report of one client and ends the client there.
struct Outcome {
    // Guards the members that onReport writes. A test may read them without the lock once wait has
    // returned true, because later reports change nothing.
    std::mutex mutex;
    std::condition_variable changed;
    // Zero means that nothing was reported yet, which works because every reported code is
    // nonzero.
    int code = 0;
    std::string reply;
    std::string contentLength;
    uint32_t status = 0;
    // Has to be set before sendRequest is called, since onReport closes the client through it.
    CHttpClient* client = nullptr;

    void onReport(int reportCode, std::string& text, CHttpMsgParser& parsed)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first report counts. Without this return a second one would overwrite the
        // result and close the client again.
        if (code != 0)
            return;
        code = reportCode;
        reply = text;
        status = parsed.getStatusCode();
        parsed.getField("Content-Length", contentLength);
        // The client is closed from inside its own callback, with the mutex of this Outcome still
        // held.
        client->close();
        changed.notify_all();
    }
    // The default of 15 seconds has to stay above the ten seconds of silence after which the
    // client reports 1003, or the silent-server test would give up first. The condition is checked
    // before sleeping, so a report that came before this call is not missed.
    bool wait(int seconds = 15)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return code != 0; });
    }
};

// One request; the outcome once reported (code 0 when sendRequest refused).
void fetch(Outcome& out, const std::string& url, const std::string& path, int sockType,
           const char* pem = nullptr, const char* tlsName = nullptr)
{
    CHttpHelper helper;
    helper.appendHead("Host", "127.0.0.1");
    // This header makes nginx compress its answer and so send it in chunked coding, which the
    // nginx test depends on.
    helper.appendHead("Accept-Encoding", "gzip");
    std::string request;
    helper.getRequest(HttpMethod::get, path, request);
    out.client = new CHttpClient();
    // The name to check the certificate against is set before the request starts.
    if (tlsName)
        out.client->SetOption(HttpClientOption::tlsHostName, tlsName);
    // The path already stands in the request text, and the URL says where to connect. The callback
    // keeps the address of out, so the Outcome must outlive the client's reports. After a refusal
    // no report is awaited, the client is closed here and the code stays 0.
    if (out.client->sendRequest(request, url, sockType, CHttpClient::ResponseProc(&Outcome::onReport, &out), pem) <
        0) {
        out.client->close();
        return;
    }
    // A fatal assertion in a helper only leaves the helper. The calling test goes on to its own
    // checks and then finds code 0.
    ASSERT_TRUE(out.wait()) << url;
}

// The numbers are written out so that a renumbering fails here. The 200 for reply is the client's
// own code and is kept apart from the HTTP status, which Outcome stores in status.
TEST(HttpClient, CodesKeepTheirNumbers)
{
    EXPECT_EQ(HttpClientCode::reply, 200);
    EXPECT_EQ(HttpClientCode::connectFailed, 1000);
    EXPECT_EQ(HttpClientCode::sendFailed, 1001);
    EXPECT_EQ(HttpClientCode::recvFailed, 1002);
    EXPECT_EQ(HttpClientCode::recvTimeout, 1003);
    EXPECT_EQ(HttpClientSock::tcp, 1);
    EXPECT_EQ(HttpClientSock::tls, 8);
    EXPECT_EQ(HttpClientSock::quic, 9);
}

// The reply cutting, on bytes as they arrive.
struct Cut {
    // Never connected: process() is called on it directly, so no socket or timing plays a part.
    CHttpClient* client = new CHttpClient();
    ~Cut() { client->close(); }
    // The result is 0 while the reply is incomplete, -1 when it is refused, and otherwise the
    // number of input bytes used. Each call passes all the bytes from the start, with a fresh
    // parser and an empty reply.
    int run(const std::string& data, std::string& reply)
    {
        CHttpMsgParser parser;
        reply.clear();
        return client->process(data.data(), static_cast<uint32_t>(data.size()), reply, parser);
    }
};

TEST(HttpClient, ReplyFraming)
{
    Cut cut;
    std::string reply;
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    ASSERT_EQ(plain.size(), 43u);
    // The first 30 bytes end inside the name Content-Length, so even the head is incomplete.
    EXPECT_EQ(cut.run(plain.substr(0, 30), reply), 0);
    EXPECT_EQ(cut.run(plain, reply), 43);
    EXPECT_EQ(reply, plain);

    // The head is 27 bytes long and a 204 has no body, so "extra" is neither counted nor copied.
    EXPECT_EQ(cut.run("HTTP/1.1 204 No Content\r\n\r\nextra", reply), 27);
    EXPECT_EQ(reply, "HTTP/1.1 204 No Content\r\n\r\n");

    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nServer: t\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    // The count refers to the chunked input, while the reply is the rewritten form: the coding
    // line is gone and a Content-Length with the joined size stands last in the head.
    EXPECT_EQ(cut.run(chunked, reply), static_cast<int>(chunked.size()));
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nServer: t\r\nContent-Length: 5\r\n\r\nhello");
    // Three bytes short, the input ends in "0\r". The last chunk is not complete, so the client
    // must wait for more.
    EXPECT_EQ(cut.run(chunked.substr(0, chunked.size() - 3), reply), 0);

    const std::string big = std::string(34, 'x');
    // Chunk sizes are hexadecimal and Content-Length is decimal: 22 becomes 34.
    EXPECT_GT(cut.run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n22\r\n" + big + "\r\n0\r\n\r\n", reply), 0);
    EXPECT_NE(reply.find("Content-Length: 34\r\n\r\n" + big), std::string::npos);

    // A chunk extension such as ";a=b" is refused rather than skipped, and so is a trailer field
    // after the last chunk in the next check.
    EXPECT_EQ(cut.run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\n\r\n", reply), -1);
    EXPECT_EQ(cut.run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", reply),
              -1);
    // The largest 32-bit size is refused as soon as its line is read. Waiting for the data would
    // never end, and adding to such a number in 32 bits would wrap.
    EXPECT_EQ(cut.run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", reply), -1);
    // A length too big for the client is refused from the head alone, before any body arrives.
    EXPECT_EQ(cut.run("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n", reply), -1);
}

TEST(HttpClient, RefusedRequests)
{
    const CHttpClient::ResponseProc none;
    // The first three rows fail by their URL: no host, no scheme, port 0. The last two have a
    // usable URL and fail by the socket type, and 9 is refused although HttpClientSock names it.
    const std::pair<const char*, int> refused[] = {
        {"http:///x", 1}, {"nothing", 1}, {"http://127.0.0.1:0/x", 1}, {"http://127.0.0.1:1/x", 5},
        {"http://127.0.0.1:1/x", 9},
    };
    for (const auto& [url, type] : refused) {
        CHttpClient* c = new CHttpClient();
        EXPECT_EQ(c->sendRequest("GET / HTTP/1.1\r\n\r\n", url, type, none, nullptr), -1) << url << " " << type;
        c->close();
    }
    CHttpClient* c = new CHttpClient();
    EXPECT_EQ(c->SetOption(1, "x"), -1);
    EXPECT_EQ(c->SetOption(0, nullptr), -1);
    c->close();
}

TEST(HttpClient, ConnectRefusedReports1000)
{
    Outcome out;
    // Nobody listens on a port that was merely found free, so the connection is refused at once.
    fetch(out, "http://127.0.0.1:" + std::to_string(HttpTest::freePort()) + "/", "/", HttpClientSock::tcp);
    EXPECT_EQ(out.code, HttpClientCode::connectFailed);
}

// A listener that never answers: ten seconds of silence report 1003.
TEST(HttpClient, SilentServerReports1003)
{
    int port = 0;
    // The listener never calls accept, but the system completes the TCP connection for it. The
    // client therefore connects and sends, and only the reply is missing, which gives 1003 and not
    // 1000.
    const int fd = TestSupport::listenLoopbackTcp(port);
    ASSERT_GE(fd, 0);
    Outcome out;
    fetch(out, "http://127.0.0.1:" + std::to_string(port) + "/", "/", HttpClientSock::tcp);
    ::close(fd);
    EXPECT_EQ(out.code, HttpClientCode::recvTimeout);
}

// python3 -m http.server on a loopback port of the system's choosing.
class PythonServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HttpTest::havePeer("python3"))
            FLUMEN_SKIP_OR_FAIL() << "python3 missing";
        m_dir = HttpTest::makeTempDir();
        ASSERT_FALSE(m_dir.empty());
        // These lines take 8, 13 and 8 bytes, which is the Content-Length of 29 checked below. The
        // unnamed stream closes at the end of the statement, so the file is complete before the
        // server starts.
        std::ofstream(m_dir + "/index.m3u8") << "#EXTM3U\n#EXTINF:2.0,\nseg0.ts\n";
        std::ofstream(m_dir + "/big.bin") << std::string(10000, 'b');
        m_port = HttpTest::freePort();
        m_pid = HttpTest::startBackground("python3 -m http.server " + std::to_string(m_port) +
                                          " --bind 127.0.0.1 --directory " + m_dir + " >/dev/null 2>&1");
        // Without this wait the client could connect before Python listens and report 1000.
        ASSERT_TRUE(HttpTest::waitForPort(m_port, 10000));
    }
    // GoogleTest calls this even after SetUp skipped or failed, so the process number may still be
    // -1 and the directory name empty.
    void TearDown() override
    {
        HttpTest::stopProcess(m_pid);
        HttpTest::removeDir(m_dir);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::string m_dir;
    int m_port = 0;
    int m_pid = -1;
};

TEST_F(PythonServer, FetchesAReplyWithContentLength)
{
    Outcome out;
    fetch(out, url(), "/index.m3u8", HttpClientSock::tcp);
    EXPECT_EQ(out.code, HttpClientCode::reply);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.contentLength, "29");
    EXPECT_NE(out.reply.find("\r\n\r\n#EXTM3U\n"), std::string::npos);
}

TEST_F(PythonServer, OneRequestPerClient)
{
    Outcome out;
    out.client = new CHttpClient();
    const std::string request = "GET /index.m3u8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const CHttpClient::ResponseProc proc(&Outcome::onReport, &out);
    ASSERT_EQ(out.client->sendRequest(request, url() + "/", HttpClientSock::tcp, proc, nullptr), 0);
    // The second request is turned down at once, and the first must still deliver its reply.
    EXPECT_EQ(out.client->sendRequest(request, url() + "/", HttpClientSock::tcp, proc, nullptr), -1);
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(out.code, HttpClientCode::reply);
}

TEST_F(PythonServer, ReplyAboveTheBufferReports1002)
{
    Outcome out;
    fetch(out, url() + "/", "/big.bin", HttpClientSock::tcp);
    // The connection itself works. The 10000 bytes of the file are more than the client takes, and
    // that is reported as a receive failure.
    EXPECT_EQ(out.code, HttpClientCode::recvFailed);
}

// nginx answers a gzip-accepting request in chunked coding; the client
// hands it on in Content-Length form.
TEST(HttpClientNginx, ChunkedReplyRewritten)
{
    if (!HttpTest::havePeer("nginx") && !HttpTest::havePeer("/usr/sbin/nginx"))
        FLUMEN_SKIP_OR_FAIL() << "nginx missing";
    const std::string dir = HttpTest::makeTempDir();
    ASSERT_FALSE(dir.empty());
    std::string list = "#EXTM3U\n";
    for (int i = 0; i < 50; ++i)
        list += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
    HttpTest::run("mkdir -p " + dir + "/www " + dir + "/logs");
    std::ofstream(dir + "/www/index.m3u8") << list;
    // nginx's worker drops its privileges: it must be able to read the files.
    HttpTest::run("chmod -R a+rX " + dir);
    const int port = HttpTest::freePort();
    // With "daemon off" nginx stays in the foreground, so the process started here is the one to
    // stop later. All its temporary paths lie in the test directory, which removeDir clears away.
    std::ofstream(dir + "/nginx.conf")
        << "daemon off; worker_processes 1; pid " << dir << "/nginx.pid; error_log " << dir << "/logs/error.log;\n"
        << "events { worker_connections 16; }\nhttp { access_log off; gzip on; gzip_min_length 1;\n"
        << " gzip_types application/vnd.apple.mpegurl;\n types { application/vnd.apple.mpegurl m3u8; }\n"
        << " client_body_temp_path " << dir << "/b; proxy_temp_path " << dir << "/p; fastcgi_temp_path " << dir
        << "/f; uwsgi_temp_path " << dir << "/u; scgi_temp_path " << dir << "/s;\n"
        << " server { listen 127.0.0.1:" << port << "; root " << dir << "/www; } }\n";
    const int pid = HttpTest::startBackground("nginx -p " + dir + " -c " + dir + "/nginx.conf >/dev/null 2>&1");
    ASSERT_TRUE(HttpTest::waitForPort(port, 10000));
    Outcome out;
    fetch(out, "http://127.0.0.1:" + std::to_string(port) + "/", "/index.m3u8", HttpClientSock::tcp);
    // Stopping and removing come before the assertions, since a failing ASSERT would leave the
    // test and skip them.
    HttpTest::stopProcess(pid);
    HttpTest::removeDir(dir);
    ASSERT_EQ(out.code, HttpClientCode::reply);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.reply.find("Transfer-Encoding"), std::string::npos);
    const size_t body = out.reply.find("\r\n\r\n") + 4;
    ASSERT_FALSE(out.contentLength.empty());
    // The length counts the body as sent, still compressed, because the client undoes the chunked
    // coding but not the gzip.
    EXPECT_EQ(std::to_string(out.reply.size() - body), out.contentLength);
    // A gzip stream.
    EXPECT_EQ(out.reply.substr(body, 2), "\x1f\x8b");
}

// openssl s_server -www with a test CA: the chain and the address must
// check out against the trust file given.
class TlsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HttpTest::havePeer("openssl"))
            FLUMEN_SKIP_OR_FAIL() << "openssl missing";
        m_dir = HttpTest::makeTempDir();
        ASSERT_FALSE(m_dir.empty());
        int status = -1;
        const std::string d = m_dir;
        // Makes two authorities and one server certificate, signed by ca.pem and valid for the
        // address 127.0.0.1. The one in other.pem signs nothing and serves as the wrong trust
        // file. The steps are joined by "&&", so a failure in any of them shows in the status.
        HttpTest::run("cd " + d +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                          "-subj /CN=FlumenTestCA"
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 "
                          "-subj /CN=OtherCA"
                          " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1"
                          " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
                          " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
                          "-days 2 -extfile ext.cnf",
                      &status);
        ASSERT_EQ(status, 0);
        m_port = HttpTest::freePort();
        m_pid = HttpTest::startBackground("openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(m_port) +
                                          " -cert " + d + "/srv.pem -key " + d + "/srv.key >/dev/null 2>&1");
        ASSERT_TRUE(HttpTest::waitForPort(m_port, 10000));
    }
    void TearDown() override
    {
        HttpTest::stopProcess(m_pid);
        HttpTest::removeDir(m_dir);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

    std::string m_dir;
    int m_port = 0;
    int m_pid = -1;
};

TEST_F(TlsServer, TrustedCaPasses)
{
    Outcome out;
    // No name is given, so the address from the URL is what the certificate has to match. The
    // c_str() pointer comes from a temporary string that lives until fetch returns, which is after
    // the report.
    fetch(out, url(), "/", HttpClientSock::tlsAlias, (m_dir + "/ca.pem").c_str());
    EXPECT_EQ(out.code, HttpClientCode::reply);
    EXPECT_EQ(out.status, 200u);
}

TEST_F(TlsServer, OtherCaReports1000)
{
    Outcome out;
    // The server is the same as before and only the trust file differs. A failed certificate check
    // is reported like a failed connection.
    fetch(out, url(), "/", HttpClientSock::tls, (m_dir + "/other.pem").c_str());
    EXPECT_EQ(out.code, HttpClientCode::connectFailed);
}

TEST_F(TlsServer, WrongNameReports1000)
{
    Outcome out;
    // The chain is fine here, but the given name replaces the address in the check, and the
    // certificate holds only 127.0.0.1.
    fetch(out, url(), "/", HttpClientSock::tls, (m_dir + "/ca.pem").c_str(), "camera.example");
    EXPECT_EQ(out.code, HttpClientCode::connectFailed);
}

TEST_F(TlsServer, UnloadableTrustFileReports1000)
{
    Outcome out;
    // The request is still accepted and the bad path surfaces through the report. A refusal by
    // sendRequest would have left the code at 0.
    fetch(out, url(), "/", HttpClientSock::tls, (m_dir + "/missing.pem").c_str());
    EXPECT_EQ(out.code, HttpClientCode::connectFailed);
}

} // namespace
