// The HLS client over TLS against python's ssl web server with a test
// certificate trusted through SSL_CERT_FILE: redirects stay on https, and
// flumen-pull reads ffmpeg's live HLS over https (a server that closes the
// connection after each reply).
#include "support/EndingOwner.h"
#include "ScriptedHttpServer.h"

#include "Component/Component.h"
#include "Flumen/IHlsClient.h"
#include "Tessel/NetHandler.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

using namespace Ostrel::Flumen;

// One check covers every test in the suite, so a machine without ffmpeg also leaves out the
// redirect and certificate tests, which use only python3 and openssl.
bool peersPresent()
{
    return Host::programAvailable("python3") && Host::programAvailable("openssl") &&
           TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable();
}

// A self-signed certificate for 127.0.0.1 (its own CA) in dir/name.pem and .key.
bool makeCertificate(const TestSupport::CTempFolder& dir, const std::string& name, std::string& out)
{
    return Host::runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-nodes", "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".pem"), "-days",
                             "1", "-subj", "/CN=flumen test", "-addext", "subjectAltName=IP:127.0.0.1"},
                            out) == 0;
}

// Runs the TLS web server script as a child process for the life of the object. Tests declare it
// after the certificate and media folders, so it is stopped before those folders are destroyed.
class CTlsWebServer {
public:
    // Returns true only once the child has printed "serving", within 15 s, so a caller may request
    // url() straight after. False means that no port was found, the child did not start or the
    // text did not come.
    bool start(const TestSupport::CTempFolder& certs, const std::string& folder,
               const std::vector<std::string>& redirects)
    {
        m_port = TestSupport::freeTcpPort();
        if (m_port <= 0)
            return false;
        std::vector<std::string> argv{"python3", TLS_WEB_SERVER, std::to_string(m_port), certs.file("server.pem"),
                                      certs.file("server.key"), folder};
        argv.insert(argv.end(), redirects.begin(), redirects.end());
        return m_process.start(argv) == 0 && m_process.waitForOutput("serving", 15000);
    }
    ~CTlsWebServer()
    {
        m_process.signal(SIGTERM);
        m_process.wait(10000);
    }
    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_port = -1;
    Host::CChildProcess m_process;
};

// Collects the messages sent to this owner under a lock, so that the test thread can wait for one
// while another thread delivers it.
class COwner : public TestSupport::CEndingOwner {
public:
    // This has to run in this destructor: by the time the base destructor runs, the mutex, the
    // condition and the list are destroyed, and a virtual call no longer reaches handle_message
    // here.
    ~COwner() override { endAndWait(); }
    int handle_message(long, unsigned int msg, long) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(msg);
        m_cond.notify_all();
        return 0;
    }
    // Messages are kept, not consumed. One that arrived before the call satisfies the wait at
    // once, and a later wait for the same message succeeds again. Returns false on timeout.
    bool waitFor(unsigned int msg, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(m_messages.begin(), m_messages.end(), msg) != m_messages.end();
        });
    }
    size_t count(unsigned int msg)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return size_t(std::count(m_messages.begin(), m_messages.end(), msg));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<unsigned int> m_messages;
};

// The reply a client gets for url: ready or failed.
unsigned int firstMessage(const std::string& url)
{
    initFlumenHlsClientComponent();
    auto client = Component::createComponentObject<IHlsClient>(IHlsClient::IFactory::iid(), "Local");
    COwner ownerHandler;
    COwner* owner = &ownerHandler;
    unsigned int result = 0;
    if (client && client->init(url.c_str(), owner->GetID(), IHlsClient::StatusProc(), nullptr) == 0) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             result == 0 && std::chrono::steady_clock::now() < end;) {
            // The wait is cut into slices of 100 ms so that a failure is noticed after about one
            // slice instead of after the full 20 s. Ready is looked for first and wins if both
            // messages are in the list.
            if (owner->waitFor(HlsClientMessage::ready, 100))
                result = HlsClientMessage::ready;
            else if (owner->count(HlsClientMessage::failed))
                result = HlsClientMessage::failed;
        }
    }
    // The client is closed and released before ownerHandler leaves scope. Locals are destroyed in
    // reverse order, so without the reset the owner would go first, while the client it was
    // registered with still existed.
    if (client)
        client->close();
    client.reset();
    return result;
}

TEST(HlsClientTlsTest, RedirectsStayOnHttps)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "python3, openssl or ffmpeg missing";
    TestSupport::CTempFolder certs("flumen-hls-tls");
    std::string out;
    ASSERT_TRUE(makeCertificate(certs, "server", out)) << out;
    ASSERT_TRUE(TestSupport::writeFile(certs.file("b.m3u8"), "#EXTM3U\n#EXTINF:2,\nb0.ts\n"));
    // The plain server holds a valid playlist, so a client that followed the downgrade would
    // report ready, and the request would show in requests().
    HlsClientTest::CScriptedHttpServer plain;
    ASSERT_TRUE(plain.ok());
    plain.setBody("/b.m3u8", "#EXTM3U\r\n#EXTINF:2,\r\nb0.ts\r\n");
    CTlsWebServer server;
    ASSERT_TRUE(server.start(certs, certs.path(), {}));
    // Started last because its redirect arguments need the ports of the two other servers.
    CTlsWebServer redirecting;
    ASSERT_TRUE(redirecting.start(certs, certs.path(),
                                  {"/down.m3u8=" + plain.url("/b.m3u8"), "/up.m3u8=" + server.url("/b.m3u8")}));
    // The client runs inside this process, so the variable is set here, before the first
    // connection. Both TLS servers present the same certificate, so one trust file covers them.
    setenv("SSL_CERT_FILE", certs.file("server.pem").c_str(), 1);
    EXPECT_EQ(firstMessage(server.url("/b.m3u8")), HlsClientMessage::ready);
    EXPECT_EQ(firstMessage(redirecting.url("/up.m3u8")), HlsClientMessage::ready);
    EXPECT_EQ(firstMessage(redirecting.url("/down.m3u8")), HlsClientMessage::failed);
    // A failed message alone could also come after the plain request was sent; the empty list
    // shows that no request reached the http server.
    EXPECT_TRUE(plain.requests().empty()) << "https was redirected to http";
    unsetenv("SSL_CERT_FILE");
}

TEST(HlsClientTlsTest, CertificateOfAnotherCaIsRefused)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "python3, openssl or ffmpeg missing";
    TestSupport::CTempFolder certs("flumen-hls-tls");
    std::string out;
    ASSERT_TRUE(makeCertificate(certs, "server", out)) << out;
    ASSERT_TRUE(makeCertificate(certs, "other", out)) << out;
    ASSERT_TRUE(TestSupport::writeFile(certs.file("b.m3u8"), "#EXTM3U\n#EXTINF:2,\nb0.ts\n"));
    CTlsWebServer server;
    ASSERT_TRUE(server.start(certs, certs.path(), {}));
    // Both certificates carry the same subject and the same address, so the name check would pass
    // for either. Only the signing key differs, which makes trust the one reason for refusal.
    setenv("SSL_CERT_FILE", certs.file("other.pem").c_str(), 1);
    EXPECT_EQ(firstMessage(server.url("/b.m3u8")), HlsClientMessage::failed);
    unsetenv("SSL_CERT_FILE");
}

TEST(HlsClientTlsTest, FlumenPullReadsFfmpegsLiveHlsOverHttps)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "python3, openssl or ffmpeg missing";
    TestSupport::CTempFolder certs("flumen-hls-tls");
    TestSupport::CTempFolder live("flumen-hls-tls-live");
    std::string out;
    ASSERT_TRUE(makeCertificate(certs, "server", out)) << out;
    constexpr int seconds = 6;
    Host::CChildProcess muxer;
    // The -re flag makes ffmpeg write at playing speed, as a live source does. A key frame every
    // 25 frames at 25 fps lets the muxer cut at 2 s, and four listed segments give a window of
    // about 8 s. The length is 6 + 40 = 46 s, which leaves room for the 20 s wait below and the
    // pull.
    ASSERT_EQ(muxer.start({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                           "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:v", "libx264", "-g", "25",
                           "-preset", "ultrafast", "-c:a", "aac", "-t", std::to_string(seconds + 40), "-f", "hls",
                           "-hls_time", "2", "-hls_list_size", "4", "-hls_flags", "delete_segments",
                           live.file("live.m3u8")}),
              0);
    CTlsWebServer server;
    ASSERT_TRUE(server.start(certs, live.path(), {}));
    std::string playlist;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;) {
        if (TestSupport::readFile(live.file("live.m3u8"), playlist) && playlist.find("#EXTINF") != std::string::npos)
            break;
        // Used as a pause of up to 200 ms between two looks at the file, since the text is not
        // expected in ffmpeg's output.
        muxer.waitForOutput("never printed", 200);
    }
    ASSERT_NE(playlist.find("#EXTINF"), std::string::npos) << muxer.output();
    const std::string pulled = certs.file("pulled.mp4");
    // Set in this process so that the flumen-pull child inherits it.
    setenv("SSL_CERT_FILE", certs.file("server.pem").c_str(), 1);
    std::string log;
    const int code = Host::runProgram({FLUMEN_PULL_BINARY, server.url("/live.m3u8"), "-o", pulled, "-t",
                                       std::to_string(seconds)},
                                      log, 90000);
    unsetenv("SSL_CERT_FILE");
    ASSERT_EQ(code, 0) << log;
    std::vector<TestSupport::ProbePacket> video, audio;
    ASSERT_TRUE(TestSupport::probePackets(pulled, "v:0", video));
    ASSERT_TRUE(TestSupport::probePackets(pulled, "a:0", audio));
    // Six seconds at 25 fps are 150 frames; 95 % of that is 142.5, cut to 142 by the conversion.
    EXPECT_GE(video.size(), size_t(seconds * 25 * 0.95));
    EXPECT_FALSE(audio.empty());
    // The muxer may have many seconds of its 46 left, so it is ended here rather than waited for.
    muxer.signal(SIGTERM);
    muxer.wait(10000);
}

} // namespace
