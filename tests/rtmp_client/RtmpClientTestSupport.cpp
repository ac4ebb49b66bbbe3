#include "RtmpClientTestSupport.h"

#include "RtmpPeerHarness.h"
#include "support/Ffprobe.h"
#include "support/LoopbackListener.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace RtmpClientTest {

COwner::~COwner()
{
    endAndWait();
}

int COwner::handle_message(long, unsigned int msg, long)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(msg);
    m_cond.notify_all();
    return 0;
}

bool COwner::waitFor(unsigned int msg, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (unsigned int m : m_messages)
            if (m == msg)
                return true;
        return false;
    });
}

int COwner::count(unsigned int msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (unsigned int m : m_messages)
        n += m == msg;
    return n;
}

void CFrameSink::onFrame(int index, Corsa::CMediaFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index == 0 || index == 1)
        ++m_counts[index];
    m_frames.push_back(frame);
    m_cond.notify_all();
}

bool CFrameSink::waitVideo(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_counts[0] >= n; });
}

std::vector<Corsa::CMediaFrame> CFrameSink::frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

size_t CFrameSink::count(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index == 0 || index == 1 ? m_counts[index] : 0;
}

namespace {

std::string rtmpModule()
{
    for (const char* path : {"/usr/lib/nginx/modules/ngx_rtmp_module.so", "/usr/share/nginx/modules/ngx_rtmp_module.so"})
        if (::access(path, R_OK) == 0)
            return path;
    return "";
}

std::string streamModule()
{
    for (const char* path :
         {"/usr/lib/nginx/modules/ngx_stream_module.so", "/usr/share/nginx/modules/ngx_stream_module.so"})
        if (::access(path, R_OK) == 0)
            return path;
    return "";
}

} // namespace

bool nginxPresent() { return Host::programAvailable("nginx") && !rtmpModule().empty() && !streamModule().empty(); }

bool peersPresent() { return TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable(); }

CNginx::CNginx(const TestSupport::CTempFolder& dir, const std::string& rtmp, const std::string& tlsCert,
               const std::string& tlsKey)
    : m_dir(dir.path())
{
    m_port = TestSupport::freeTcpPort();
    ::mkdir((m_dir + "/logs").c_str(), 0755);
    std::ofstream conf(m_dir + "/nginx.conf");
    conf << "load_module " << rtmpModule() << ";\n";
    if (!tlsCert.empty())
        conf << "load_module " << streamModule() << ";\n";
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << m_dir << "/logs/error.log info;\npid " << m_dir << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen 127.0.0.1:" << m_port << "; chunk_size 4096;\n"
         << rtmp << "\n} }\n";
    if (!tlsCert.empty()) {
        m_tlsPort = TestSupport::freeTcpPort();
        conf << "stream { server { listen 127.0.0.1:" << m_tlsPort << " ssl; ssl_certificate " << tlsCert
             << "; ssl_certificate_key " << tlsKey << "; proxy_pass 127.0.0.1:" << m_port << "; } }\n";
    }
    conf.close();
    m_process.start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf"});
}

CNginx::~CNginx() { stop(); }

bool CNginx::ready()
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && m_process.running()) {
        int fd = RtmpPeer::connectLoopback(m_port);
        if (fd >= 0) {
            ::close(fd);
            if (m_tlsPort < 0)
                return true;
            fd = RtmpPeer::connectLoopback(m_tlsPort);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
        }
        m_process.wait(50);
    }
    return false;
}

void CNginx::stop()
{
    if (m_process.running()) {
        m_process.signal(SIGQUIT);
        if (!m_process.wait(10000))
            m_process.signal(SIGKILL);
        m_process.wait(5000);
    }
}

bool CNginx::waitForLog(const std::string& text, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (log().find(text) != std::string::npos)
            return true;
        m_process.wait(50);
    }
    return false;
}

std::string CNginx::log() const
{
    std::string text;
    TestSupport::readFile(m_dir + "/logs/error.log", text);
    return text;
}

bool loadClip(const std::string& name, std::vector<Corsa::CMediaFrame>& frames)
{
    const std::string path = TestSupport::testMediaFile(name);
    std::string error;
    return !path.empty() && TestSupport::readMediaFrames(path, frames, error) && !frames.empty();
}

CPacedFeeder::CPacedFeeder(Ostrel::Flumen::CRtmpPushClient* client, const std::vector<Corsa::CMediaFrame>& frames)
    : m_client(client), m_frames(frames)
{
}

CPacedFeeder::~CPacedFeeder() { stop(); }

void CPacedFeeder::start() { m_thread = std::thread([this] { run(); }); }

void CPacedFeeder::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool CPacedFeeder::waitDone(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_done && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return m_done;
}

void CPacedFeeder::run()
{
    const auto start = Clock::now();
    const uint64_t first = m_frames.empty() ? 0 : m_frames.front().getPts();
    for (const Corsa::CMediaFrame& f : m_frames) {
        if (m_stop)
            break;
        // A frame goes when its time has come, as an encoder delivers it.
        const auto due = start + std::chrono::milliseconds(f.getPts() - first);
        while (!m_stop && Clock::now() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Corsa::CMediaFrame copy = f;
        m_client->InputData(copy);
        ++m_fed;
    }
    m_done = true;
}

bool pushClip(const std::string& url, const std::vector<Corsa::CMediaFrame>& frames, std::string& failure,
              int attempts, bool enhancedRtmp)
{
    namespace Msg = Ostrel::Flumen::RtmpClientMessage;
    using Ostrel::Flumen::CRtmpPushClient;
    initFlumenRtmpPushClientComponent();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        COwner owner;
        CRtmpPushClient* client = CRtmpPushClient::create();
        const uint8_t on = 1;
        if (client && enhancedRtmp &&
            client->setConfig(Ostrel::Flumen::RtmpPushClientConfig::clientConfigERTMPProtocol, &on, 1) != 0) {
            client->close();
            failure = "the Enhanced RTMP option was refused";
            return false;
        }
        if (!client || client->init(url.c_str(), owner.GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true) < 0) {
            failure = "init failed";
            return false;
        }
        bool ready = false;
        const auto start = Clock::now();
        while (msSince(start) < 10000 && !ready && owner.count(Msg::failed) == 0)
            ready = owner.waitFor(Msg::ready, 50);
        if (!ready) {
            client->close();
            failure = "not published";
            // A listening ffmpeg may not be up yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        if (client->addMedia(Ostrel::Flumen::RtmpPushMedia::video, nullptr) != 0 ||
            client->addMedia(Ostrel::Flumen::RtmpPushMedia::audio, nullptr) != 0) {
            client->close();
            failure = "addMedia failed";
            return false;
        }
        CPacedFeeder feeder(client, frames);
        feeder.start();
        const bool done = feeder.waitDone(30000);
        feeder.stop();
        const bool failed = owner.count(Msg::failed) != 0;
        client->close();
        if (!done || failed) {
            failure = done ? "the push failed" : "feeding did not end";
            return false;
        }
        return true;
    }
    return false;
}

COneConnectionServer::COneConnectionServer(int acceptMs)
{
    m_listen = TestSupport::listenLoopbackTcp(m_port);
    if (m_listen < 0) return;
    m_thread = std::thread([this, acceptMs] {
        const int fd = RtmpPeer::acceptWithin(m_listen, acceptMs);
        if (fd >= 0) m_result = RtmpPeer::serveConnection(fd, {});
    });
}

COneConnectionServer::~COneConnectionServer()
{
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

std::string COneConnectionServer::url(const std::string& path) const
{
    return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

const RtmpPeer::ServerResult& COneConnectionServer::result()
{
    if (m_thread.joinable()) m_thread.join();
    return m_result;
}

void expectH265Tags(const std::vector<RtmpPeer::FlvTag>& tags, bool enhanced, size_t atLeast)
{
    size_t video = 0;
    for (const RtmpPeer::FlvTag& tag : tags) {
        if (tag.type != 9 || tag.body.size() < 5) continue;
        const uint8_t first = tag.body[0];
        if (enhanced) {
            EXPECT_TRUE(first & 0x80) << "tag " << video;
            EXPECT_EQ(std::string(tag.body.begin() + 1, tag.body.begin() + 5), "hvc1") << "tag " << video;
            if (video == 0) {
                EXPECT_EQ(first, 0x90) << "a key frame's sequence start first";
            }
        } else {
            EXPECT_EQ(first & 0x0F, 12) << "tag " << video;
            EXPECT_FALSE(first & 0x80) << "tag " << video;
        }
        ++video;
    }
    EXPECT_GE(video, atLeast) << "enhanced " << enhanced;
}

Component::TComPtr<Ostrel::Flumen::IRtmpPullClient> makePullClient()
{
    using Ostrel::Flumen::IRtmpPullClient;
    initFlumenRtmpPullClientComponent();
    return Component::createComponentObject<IRtmpPullClient>(IRtmpPullClient::IFactory::iid(), "Local");
}

bool startPull(Ostrel::Flumen::IRtmpPullClient& client, COwner& owner, CFrameSink& sink, const std::string& url)
{
    using Ostrel::Flumen::IRtmpPullClient;
    if (client.init(url.c_str(), owner.GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true) != 0)
        return false;
    if (!owner.waitFor(Ostrel::Flumen::RtmpClientMessage::ready, 10000))
        return false;
    return client.play(IRtmpPullClient::FrameProc(&CFrameSink::onFrame, &sink)) == 0;
}

bool makeCertificate(const TestSupport::CTempFolder& dir, const std::string& stem, const std::string& san)
{
    std::string out;
    return Host::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                             "/CN=flumen-test", "-addext", "subjectAltName=" + san, "-keyout",
                             dir.file(stem + ".key"), "-out", dir.file(stem + ".crt")},
                            out) == 0;
}

} // namespace RtmpClientTest
