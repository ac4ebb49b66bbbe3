// The private HTTP session over loopback. A listener of the library hands
// each connection to a session under a stand-in of the connection manager;
// live media come from a fake source replaying a test clip; the protocol's
// client is the project's scripts/httpox-play.py, and what it received is
// written back with the media writer and read by ffprobe.
#include "HttpOxClipFixture.h"
#include "HttpOxPlayClient.h"
#include "support/Ffprobe.h"
#include "support/HostWatchers.h"
#include "support/LoopbackMulticast.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "support/WaitUntil.h"
#include "system/ChildProcess.h"

#include "Corsa/IVodStreamSource.h"
#include "Corsa/PrintLog.h"
#include "Flumen/ICapacitySet.h"
#include "Flumen/IStreamSink.h"
#include "Flumen/ISessionTracer.h"
#include "Flumen/InitFlumen.h"
#include "Fundus/Time.h"
#include "Component/Component.h"
#include "Encrypt/MessageModifierRtsv.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Stream/IStreamInfo.h"
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/HttpOx/Server/HpvSessionFactory.h"
#include "Http/HttpOx/Server/HpvSessionManager.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/StreamSource/HttpLiveStreamSource.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"
#include "Http/Protocol/HttpStatus.h"
#include "Http/Protocol/HttpUrlParser.h"
#include "Util/ListenSvr.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The connection manager as far as a session sees it: counts, collection
// and a reaper that destroys collected sessions a moment later, never
// inside the session's own call.
class CTestManager : public IHttpOxSessionManager {
public:
    CTestManager() : m_reaper([this] { reap(); }) {}
    ~CTestManager() override
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            for (IHttpOxManagedSession* s : m_running) {
                m_closing.push_back(s);
            }
        }
        waitIdle(10000);
        m_stop = true;
        m_reaper.join();
    }

    void add(IHttpOxManagedSession* session)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_running.push_back(session);
    }
    int collect(IHttpOxManagedSession* session, Memory::TSharedPtr<Tessel::CSock>) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::erase(m_running, session);
        m_collected.push_back({session, std::chrono::steady_clock::now()});
        ++m_collectCount;
        if (auto* s = dynamic_cast<CHttpOxSession*>(session)) {
            m_exitCodes.push_back(s->exitCode());
        }
        return 0;
    }
    int getSessionCount(int type) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return type == HttpOxCountType::p2p ? m_p2p : static_cast<int>(m_running.size());
    }
    bool upSessionCount(int type) override { return type == HttpOxCountType::p2p && ++m_p2p > 0; }
    bool downSessionCount(int type) override { return type == HttpOxCountType::p2p && --m_p2p >= 0; }
    void notifyClose(IHttpOxManagedSession* session, unsigned int cause) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_closing.push_back(session);
        m_closeCauses.push_back(cause);
    }
    int recordExitedFlow(IHttpOxManagedSession*) override
    {
        ++m_exitedFlows;
        return 0;
    }
    int exitedFlows() const { return m_exitedFlows.load(); }
    int preemptOtherSessions(IHttpOxManagedSession*) override { return 0; }

    // True once every session has been collected and destroyed.
    bool waitIdle(int ms)
    {
        return TestSupport::waitUntil(
            [this] {
                std::lock_guard<std::mutex> g(m_mutex);
                return m_running.empty() && m_collected.empty() && m_closing.empty() && m_destroying == 0;
            },
            ms);
    }
    std::vector<uint32_t> exitCodes()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_exitCodes;
    }
    int running()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return static_cast<int>(m_running.size());
    }

private:
    void reap()
    {
        while (!m_stop) {
            std::vector<IHttpOxManagedSession*> destroy;
            std::vector<std::pair<IHttpOxManagedSession*, unsigned>> close;
            {
                std::lock_guard<std::mutex> g(m_mutex);
                const auto now = std::chrono::steady_clock::now();
                while (!m_collected.empty() && now - m_collected.front().second > std::chrono::milliseconds(300)) {
                    destroy.push_back(m_collected.front().first);
                    m_collected.pop_front();
                }
                // Counted until destroyed: a session popped here still owns
                // its media source until destroy() returns.
                m_destroying += static_cast<int>(destroy.size());
                for (size_t i = 0; i < m_closing.size(); ++i) {
                    close.push_back({m_closing[i], i < m_closeCauses.size() ? m_closeCauses[i] : 0});
                }
                m_closing.clear();
                m_closeCauses.clear();
            }
            for (auto& [session, cause] : close) {
                session->on_session_exit(cause << 16);
            }
            for (IHttpOxManagedSession* session : destroy) {
                session->destroy();
            }
            if (!destroy.empty()) {
                std::lock_guard<std::mutex> g(m_mutex);
                m_destroying -= static_cast<int>(destroy.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::mutex m_mutex;
    std::vector<IHttpOxManagedSession*> m_running;
    std::deque<std::pair<IHttpOxManagedSession*, std::chrono::steady_clock::time_point>> m_collected;
    std::vector<IHttpOxManagedSession*> m_closing;
    std::vector<unsigned> m_closeCauses;
    std::vector<uint32_t> m_exitCodes;
    int m_p2p = 0;
    int m_destroying = 0;
    int m_collectCount = 0;
    std::atomic<int> m_exitedFlows{0};
    std::atomic<bool> m_stop{false};
    std::thread m_reaper;
};

// The default URL map of the library: the private-HTTP URL parser.
int mapUrl(const HttpOxUrlRequest& request, std::string&, HttpOxUrlProcInfo& info)
{
    CHttpUrlParser parser(info.urlMode == 1 ? HttpUrlDialect::media : HttpUrlDialect::liveVod);
    HttpUrlInfo url;
    if (parser.parseUrl(request.url.c_str()) != 0 || parser.getUrlInfo(url) != 0) return -1;
    info.urlType = url.urlType;
    info.channel = url.channel;
    info.sourceId = url.sourceId;
    info.packing = url.packetType == HttpPacketType::rtp ? HttpOxPacking::rtp : HttpOxPacking::privateFrames;
    info.method = url.method;
    info.trackIdFlags = url.trackIdFlags;
    info.subtype = url.subtype;
    info.transType = url.transType;
    info.playbackType = url.vod.playbackType;
    info.filePath = url.vod.filePath;
    return 0;
}

using HttpOxTest::clipSdp;
using HttpOxTest::livePath;

// A private HTTP "server": a library listener whose connections become sessions.
class CSessionServer {
public:
    explicit CSessionServer(const HttpOxSvrConfig& config, const AddOxSessionOption* option = nullptr)
        : m_config(config), m_hasOption(option != nullptr)
    {
        if (option != nullptr) m_option = *option;
    }
    ~CSessionServer() { stop(); }

    bool start()
    {
        m_listener = CListenSvr::create();
        if (m_listener == nullptr) return false;
        m_port = TestSupport::freeTcpPort();
        if (m_port <= 0 || m_listener->init(1, static_cast<uint16_t>(m_port), "127.0.0.1", Json::Value()) != 0 ||
            m_listener->start(AcceptProc(&CSessionServer::onAccept, this), nullptr, 0) != 0) {
            return false;
        }
        return true;
    }
    void stop()
    {
        if (m_listener != nullptr) {
            m_listener->stop();
            m_listener = nullptr;
        }
    }
    int port() const { return m_port; }
    CTestManager& manager() { return m_manager; }

private:
    int onAccept(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
    {
        IHttpOxManagedSession* session = makeHttpOxSession(m_manager);
        if (session == nullptr) return -1;
        m_manager.add(session);
        session->init(sock, m_config, nullptr, 0, m_hasOption ? &m_option : nullptr);
        return 0;
    }

    HttpOxSvrConfig m_config;
    AddOxSessionOption m_option;
    bool m_hasOption = false;
    CTestManager m_manager;
    CListenSvr* m_listener = nullptr;
    int m_port = 0;
};

using TestSupport::PlayResult;
using TestSupport::runClient;

// Whatever a test's client did, the next one plays, and every session ends
// (a test's last step).
void expectNextClientPlays(CSessionServer& server)
{
    PlayResult after = runClient(server.port(), livePath, {"--steps", "frames:20,stop"});
    ASSERT_GE(after.report["replies"].size(), 1u) << after.output;
    EXPECT_EQ(after.report["replies"][0]["status"].asInt(), 200);
    EXPECT_GE(after.report["frames"].asInt(), 20);
    ASSERT_TRUE(server.manager().waitIdle(10000));
}

// The frames of a client dump ([channel u8][length u32 BE][frame]) as
// private frames of the media writer: those of one channel, or all (-1).
std::vector<Memory::CPacket> videoFramesOf(const std::string& dump, int wanted = 0)
{
    std::string bytes;
    std::vector<Memory::CPacket> frames;
    if (!TestSupport::readFile(dump, bytes)) return frames;
    size_t pos = 0;
    while (pos + 5 <= bytes.size()) {
        const uint8_t channel = static_cast<uint8_t>(bytes[pos]);
        const uint32_t length = (uint32_t(uint8_t(bytes[pos + 1])) << 24) | (uint32_t(uint8_t(bytes[pos + 2])) << 16) |
                                (uint32_t(uint8_t(bytes[pos + 3])) << 8) | uint32_t(uint8_t(bytes[pos + 4]));
        pos += 5;
        if (pos + length > bytes.size()) break;
        if (wanted < 0 || channel == wanted) {
            Memory::CPacket packet(length);
            packet.append(bytes.data() + pos, length);
            frames.push_back(std::move(packet));
        }
        pos += length;
    }
    return frames;
}


// The host's sink of pushed media: keeps every frame it is given.
class CTestSink : public IStreamSink {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<Memory::CPacket> frames;
        std::vector<int> indexes;
        std::atomic<int> made{0};
        std::atomic<int> destroyed{0};
        std::string key;
        std::vector<Json::Value> traces;
    };
    explicit CTestSink(Shared& shared) : m_shared(shared) { ++m_shared.made; }
    int init(Corsa::SourceEventProc) override { return 0; }
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override
    {
        std::lock_guard<std::mutex> g(m_shared.mutex);
        Memory::CPacket packet(frame.size());
        packet.append(frame.getBuffer(), frame.size());
        m_shared.frames.push_back(std::move(packet));
        m_shared.indexes.push_back(mediaIndex);
        return 0;
    }
    int rev_query() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override
    {
        ++m_shared.destroyed;
        delete this;
    }
    int setSdp(std::string&) override { return 0; }
    void setTraceInfo(const Json::Value& info) override
    {
        std::lock_guard<std::mutex> g(m_shared.mutex);
        m_shared.traces.push_back(info);
    }

private:
    Shared& m_shared;
};

CTestSink::Shared g_sink;

// A media path on the connection in each packing the tests send it in.
struct PackingCase {
    const char* path;
    bool rtp;
};

void clearSinkFrames()
{
    std::lock_guard<std::mutex> g(g_sink.mutex);
    g_sink.frames.clear();
    g_sink.indexes.clear();
}

// The manager destroys a collected session (and with it its sink) a moment
// after the session left its lists: true once every sink made is gone.
bool sinksDestroyed()
{
    return TestSupport::waitUntil([] { return g_sink.made.load() == g_sink.destroyed.load(); },
                                  std::chrono::seconds(10));
}

IStreamSink* makeSink(const std::string& key)
{
    {
        std::lock_guard<std::mutex> g(g_sink.mutex);
        g_sink.key = key;
    }
    return new CTestSink(g_sink);
}

// A recording for the playback tests: announces the clip's SDP and records
// how the engine steers it (seeks in seconds from its start, speeds).
class CFakeVodSource : public Corsa::IVodStreamSource {
public:
    struct Log {
        std::mutex mutex;
        std::vector<int64_t> seeks;
        std::vector<float> speeds;
        std::vector<std::string> updates;
        std::atomic<int> alive{0};
    };
    static Fundus::CTime begin() { return Fundus::CTime(2026, 1, 1, 0, 0, 0); }

    explicit CFakeVodSource(Log& log) : m_log(log) { ++m_log.alive; }
    ~CFakeVodSource() override
    {
        if (m_thread.joinable()) m_thread.join();
        --m_log.alive;
    }
    int init(Corsa::SourceEventProc proc) override
    {
        m_thread = std::thread([proc] {
            Corsa::TransformatParameter p;
            p.setText(clipSdp);
            proc(0, &p);
        });
        return 0;
    }
    int start(Corsa::SourceFrameProc) override { return 0; }
    int stop() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }
    int pause() override { return 0; }
    int resume() override { return 0; }
    int setSpeed(float speed) override
    {
        std::lock_guard<std::mutex> g(m_log.mutex);
        m_log.speeds.push_back(speed);
        return 0;
    }
    int seekByTime(const Fundus::CTime& time) override
    {
        std::lock_guard<std::mutex> g(m_log.mutex);
        m_log.seeks.push_back(static_cast<int64_t>(time.makeTime()) - static_cast<int64_t>(begin().makeTime()));
        return 0;
    }
    int getFileRange(Fundus::CTime& first, Fundus::CTime& last) override
    {
        first = begin();
        last = Fundus::CTime(begin().makeTime() + 600);
        return 0;
    }
    int getOption(Corsa::IVodStreamSource::opiontype, void*, int) override { return -1; }
    int update(const std::string& url) override
    {
        std::lock_guard<std::mutex> g(m_log.mutex);
        m_log.updates.push_back(url);
        return 0;
    }

private:
    Log& m_log;
    std::thread m_thread;
};

CFakeVodSource::Log g_vod;
Corsa::IVodStreamSource* makeVod(const char*) { return new CFakeVodSource(g_vod); }

class HttpOxSession : public HttpOxTest::HttpOxClipTest {
protected:
    void SetUp() override
    {
        HttpOxClipTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_config.m_url_pro = HttpOxUrlProc(&mapUrl);
        m_config.m_auth_type = HttpOxAuthType::digest;
        m_config.liveSourceCreate = m_source.proc();
        m_config.playbackBlock = false;
    }

    std::unique_ptr<CSessionServer> startServer()
    {
        auto server = std::make_unique<CSessionServer>(m_config);
        EXPECT_TRUE(server->start());
        return server;
    }

    HttpOxSvrConfig m_config;
};

TEST_F(HttpOxSession, DigestLoginsPlayLiveThatFfprobeReads)
{
    for (const char* algorithm : {"MD5", "SHA-256"}) {
        SCOPED_TRACE(algorithm);
        // SHA-256 is offered when the account's capabilities say so.
        m_config.digestAuth.getAuthorityCaps = std::string(algorithm) == "MD5" ? 0 : 1;
        auto server = startServer();
        TestSupport::CTempFolder out;
        const std::string dump = out.file("live.dump");
        PlayResult r = runClient(server->port(), livePath,
                                 {"--user", "admin", "--password", "s3cret!pw", "--algorithm", algorithm, "--steps",
                                  "frames:250,stop,wait_close"},
                                 dump);
        ASSERT_TRUE(r.ran) << r.output;
        const Json::Value& replies = r.report["replies"];
        ASSERT_GE(replies.size(), 3u) << r.output;
        EXPECT_EQ(replies[0]["status"].asInt(), 401);
        EXPECT_NE(replies[0]["head"].asString().find("WWW-Authenticate: Digest"), std::string::npos);
        EXPECT_EQ(replies[1]["status"].asInt(), 200) << r.output;
        const std::string head = replies[1]["head"].asString();
        EXPECT_NE(head.find("Content-Type: video/x-xav\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Private-Type: application/sdp\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("KeepLive-Time: 60\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("User-Agent: Http Stream Server/1.0\r\n"), std::string::npos) << head;
        EXPECT_NE(r.report["sdp"].asString().find("m=video"), std::string::npos);
        EXPECT_NE(r.report["sdp"].asString().find("a=x-packetization-supported:IV"), std::string::npos);
        EXPECT_GE(r.report["frames"].asInt(), 250);
        EXPECT_EQ(replies[replies.size() - 1]["status"].asInt(), 200);
        EXPECT_TRUE(r.report["closed"].asBool()) << "STOP ends the connection";

        const std::vector<Memory::CPacket> video = videoFramesOf(dump);
        ASSERT_GT(video.size(), 40u);
        if (!TestSupport::ffprobeAvailable()) {
            FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
        }
        std::string error;
        const std::string h264 = out.file("live.h264");
        ASSERT_TRUE(TestSupport::writePrivateFrames(video, h264, error)) << error;
        Json::Value info;
        ASSERT_TRUE(TestSupport::probeFile(h264, info));
        ASSERT_GE(info["streams"].size(), 1u);
        EXPECT_EQ(info["streams"][0]["codec_name"].asString(), "h264");
        EXPECT_EQ(info["streams"][0]["width"].asInt(), 640);
        EXPECT_EQ(info["streams"][0]["height"].asInt(), 360);
        EXPECT_GE(TestSupport::countDecodedFrames(h264, "v:0"), static_cast<long>(video.size()) - 2);
        ASSERT_TRUE(server->manager().waitIdle(10000));
        EXPECT_EQ(server->manager().exitCodes(), std::vector<uint32_t>{0x10000u}) << "ended by STOP";
    }
}

TEST_F(HttpOxSession, WsseLoginAndWrongPasswords)
{
    auto server = startServer();
    PlayResult wsse = runClient(server->port(), livePath,
                                {"--user", "admin", "--password", "s3cret!pw", "--auth", "wsse", "--realm",
                                 AuthTest::HostAccountsFixture::realm, "--steps", "frames:20,stop"});
    ASSERT_TRUE(wsse.ran) << wsse.output;
    ASSERT_GE(wsse.report["replies"].size(), 2u) << wsse.output;
    EXPECT_EQ(wsse.report["replies"][1]["status"].asInt(), 200) << wsse.output;
    EXPECT_GE(wsse.report["frames"].asInt(), 20);

    // A wrong password is challenged again, and no media flow.
    for (const char* auth : {"digest", "wsse"}) {
        PlayResult wrong =
            runClient(server->port(), livePath,
                      {"--user", "admin", "--password", "nope", "--auth", auth, "--realm",
                       AuthTest::HostAccountsFixture::realm});
        const Json::Value& replies = wrong.report["replies"];
        ASSERT_GE(replies.size(), 2u) << wrong.output;
        EXPECT_EQ(replies[replies.size() - 1]["status"].asInt(), 401) << auth;
        EXPECT_EQ(wrong.report["frames"].asInt(), 0);
    }
    // The PLAY spelling of the request line is a GET.
    PlayResult play = runClient(server->port(), livePath,
                                {"--user", "admin", "--password", "s3cret!pw", "--method", "PLAY", "--steps", "frames:5"});
    ASSERT_GE(play.report["replies"].size(), 2u) << play.output;
    EXPECT_EQ(play.report["replies"][1]["status"].asInt(), 200) << play.output;
}

// The flags of a handed-over connection: a trusted origin plays without a
// login on a server that asks for one; a connection the host wants
// protected is refused over plain TCP unless the stream itself is encrypted
// (its description names an "encryptalg"), and no media flow then.
TEST_F(HttpOxSession, HandOverFlagsDecideLoginAndProtection)
{
    struct Case {
        uint32_t preAuthenticated;
        uint32_t mustProtect;
        bool encryptedStream;
        int status;
    };
    const uint32_t set = AddOxSessionOption::flagSet;
    const Case cases[] = {
        {0, 0, false, httpStatusUnauthorized},
        {set, 0, false, httpStatusOk},
        {set, set, false, httpStatusUnsupportedTransport},
        {0, set, false, httpStatusUnauthorized},
        {set, set, true, httpStatusOk},
    };
    const std::string encryptedSdp =
        std::string("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\na=encryptalg:test\r\n") +
        (std::strstr(clipSdp, "m=video") != nullptr ? std::strstr(clipSdp, "m=video") : "");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preAuthenticated " << c.preAuthenticated << " mustProtect "
                                        << c.mustProtect << (c.encryptedStream ? " encrypted" : ""));
        m_source.sdp = c.encryptedStream ? encryptedSdp : std::string(clipSdp);
        AddOxSessionOption option;
        option.preAuthenticated = c.preAuthenticated;
        option.mustProtect = c.mustProtect;
        CSessionServer server(m_config, &option);
        ASSERT_TRUE(server.start());
        PlayResult r = runClient(server.port(), livePath, {"--steps", "frames:5,stop"});
        ASSERT_TRUE(r.ran) << r.output;
        const Json::Value& replies = r.report["replies"];
        ASSERT_GE(replies.size(), 1u) << r.output;
        EXPECT_EQ(replies[0]["status"].asInt(), c.status) << r.output;
        if (c.status == httpStatusOk) {
            EXPECT_GE(r.report["frames"].asInt(), 5);
        } else {
            EXPECT_EQ(r.report["frames"].asInt(), 0);
        }
        ASSERT_TRUE(server.manager().waitIdle(10000));
    }
}

TEST_F(HttpOxSession, PauseKeepAliveAndPlayAgain)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    auto server = startServer();
    PlayResult r = runClient(server->port(), livePath,
                             {"--steps", "frames:30,pause,drain:1,count:1.5,keepalive,play,frames:30,stop"});
    ASSERT_TRUE(r.ran) << r.output;
    const Json::Value& replies = r.report["replies"];
    ASSERT_EQ(replies.size(), 5u) << r.output;
    for (const Json::Value& reply : replies) {
        EXPECT_EQ(reply["status"].asInt(), 200) << reply["head"].asString();
        EXPECT_NE(reply["head"].asString().find("Session-Id: "), std::string::npos);
    }
    EXPECT_EQ(r.report["counted"].asInt(), 0) << "media after PAUSE";
    EXPECT_GE(r.report["frames"].asInt(), 60);
}

TEST_F(HttpOxSession, LimitsAndRefusals)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    m_config.max_connects.sessions = 1;
    auto server = startServer();
    // The first client holds the one place; the second is refused.
    Tessel::CSockStream first;
    ASSERT_EQ(connectLoopback(first, server->port()), 0);
    const std::string get = std::string("GET ") + livePath + " HTTP/1.1\r\nCseq: 1\r\n\r\n";
    ASSERT_GT(first.Send_n(get.data(), get.size(), 2000000), 0);
    PlayResult refused = runClient(server->port(), livePath, {});
    ASSERT_GE(refused.report["replies"].size(), 1u) << refused.output;
    EXPECT_EQ(refused.report["replies"][0]["status"].asInt(), 503);
    EXPECT_EQ(refused.report["replies"][0]["body"].asString(), "OffLine: OverFlowMaxConnect");
    first.Close();
    ASSERT_TRUE(server->manager().waitIdle(10000));
}

TEST_F(HttpOxSession, RubbishEndsOnlyItsOwnConnection)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    auto server = startServer();
    static const char* script =
        "import socket,sys,os\n"
        "port=int(sys.argv[1])\n"
        "def talk(data, wait=5):\n"
        "    s=socket.create_connection(('127.0.0.1',port),5)\n"
        "    s.settimeout(wait)\n"
        "    r=b''\n"
        "    try:\n"
        "        s.sendall(data)\n"
        "        while True:\n"
        "            c=s.recv(65536)\n"
        "            if not c: break\n"
        "            r+=c\n"
        "    except (ConnectionError, BrokenPipeError):\n"
        "        pass\n"
        "    except Exception:\n"
        "        r+=b'<timeout>'\n"
        "    s.close()\n"
        "    return r\n"
        "def first(r): return r.split(b'\\r\\n')[0].decode(errors='replace') if r else 'closed'\n"
        "print('random:'+first(talk(b'X'+os.urandom(40000))))\n"
        "print('envelope:'+first(talk(b'#' + os.urandom(200))))\n"
        "head=b'GET /live/realmonitor.xav?channel=1 HTTP/1.1\\r\\nPrivate-Length: 32760\\r\\n'\n"
        "head+=b'X: '+b'a'*(100-len(head)-7)+b'\\r\\n\\r\\n'\n"
        "print('long:'+first(talk(head+b'b'*32760)))\n"
        "print('lines:'+first(talk(b'GET /live/realmonitor.xav?channel=1 HTTP/1.1\\r\\n'+"
        "b''.join(b'X-H%d: v\\r\\n' % i for i in range(10000))+b'\\r\\n')))\n"
        "print('badurl:'+first(talk(b'GET /nothing HTTP/1.1\\r\\nCseq: 1\\r\\n\\r\\n')))\n";
    std::string output;
    ASSERT_EQ(Host::runProgram({"/usr/bin/python3", "-c", script, std::to_string(server->port())}, output, 90000), 0)
        << output;
    EXPECT_NE(output.find("random:closed"), std::string::npos) << output;
    // No message encryption on this connection: the envelope is refused
    // (or cannot even be cut when no message modifier is registered).
    EXPECT_TRUE(output.find("envelope:closed") != std::string::npos ||
                output.find("envelope:HTTP/1.1 400 Bad Request") != std::string::npos)
        << output;
    EXPECT_NE(output.find("long:closed"), std::string::npos) << output;
    EXPECT_NE(output.find("lines:closed"), std::string::npos) << output;
    EXPECT_NE(output.find("badurl:HTTP/1.1 400 Bad Request"), std::string::npos) << output;

    expectNextClientPlays(*server);
}

// Announced commands the JSON reader refuses (65 deep, where the JSON library
// throws at a limit of 64; 5000 deep, past its default; not JSON; no object)
// are answered 400, the stream goes on, and the next client plays.
TEST_F(HttpOxSession, UnreadableCommandsAreRefusedAndTheStreamGoesOn)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    auto server = startServer();
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "{\"Method\":";
    deep += "\"SetIFrame\"";
    deep.append(65, '}');
    const std::string commands[] = {deep, std::string(5000, '[') + std::string(5000, ']'), "{\"Method\":", "[1]"};
    std::vector<std::string> args;
    std::string steps = "frames:20";
    for (size_t i = 0; i < std::size(commands); ++i) {
        args.insert(args.end(), {"--command", commands[i]});
        steps += ",command:" + std::to_string(i);
    }
    args.insert(args.end(), {"--steps", steps + ",frames:20,stop"});
    PlayResult r = runClient(server->port(), livePath, args);
    ASSERT_TRUE(r.ran) << r.output;
    const Json::Value& replies = r.report["replies"];
    ASSERT_EQ(replies.size(), std::size(commands) + 2) << r.output;
    EXPECT_EQ(replies[0]["status"].asInt(), 200) << r.output;
    for (size_t i = 0; i < std::size(commands); ++i)
        EXPECT_EQ(replies[static_cast<Json::ArrayIndex>(i + 1)]["status"].asInt(), 400) << i << r.output;
    EXPECT_EQ(replies[replies.size() - 1]["status"].asInt(), 200) << r.output;
    EXPECT_GE(r.report["frames"].asInt(), 40);

    expectNextClientPlays(*server);
}

TEST_F(HttpOxSession, BothDialectsAndBothPackings)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    initFlumenCapacitySetComponent();
    auto caps = Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
    ASSERT_TRUE(caps);
    struct Case {
        const char* style;
        const char* path;
        const char* contentType;
    };
    const Case cases[] = {
        {"Plain", "/live/realmonitor.rtpxav?channel=1&subtype=0", "video/x-rtpxav"},
        {"QM-R", "/media/live?Packtype=1&Ch=1&Streamtype=0", "video/x-lav"},
        {"QM-R", "/media/live?Packtype=0&Ch=1&Streamtype=0", "video/x-rtplav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Json::Value doc;
        doc["commonSet"]["protocolStyle"] = c.style;
        ASSERT_TRUE(caps->setConfigCaps(doc));
        auto server = startServer();
        PlayResult r = runClient(server->port(), c.path, {"--steps", "frames:60,stop"});
        ASSERT_GE(r.report["replies"].size(), 1u) << r.output;
        const std::string head = r.report["replies"][0]["head"].asString();
        EXPECT_EQ(r.report["replies"][0]["status"].asInt(), 200) << r.output;
        EXPECT_NE(head.find(std::string("Content-Type: ") + c.contentType + "\r\n"), std::string::npos) << head;
        EXPECT_GE(r.report["frames"].asInt(), 60);
        const std::string pv = std::string("a=x-packetization-supported:") + (std::string(c.style) == "QM-R" ? "PV" : "IV");
        EXPECT_NE(r.report["sdp"].asString().find(pv), std::string::npos) << r.report["sdp"].asString();
        ASSERT_TRUE(server->manager().waitIdle(10000));
    }
    Json::Value plain;
    plain["commonSet"]["protocolStyle"] = "Plain";
    caps->setConfigCaps(plain);
}

// The records of private frames as RTP packing carries them: each frame
// cut into RTP payloads of at most 1400 bytes (marker on its last), the
// frames 20 ms apart on a 90 kHz clock.
std::string rtpRecordsOf(const std::vector<Memory::CPacket>& frames)
{
    constexpr uint32_t ssrc = 0x1234abcd;
    constexpr size_t maxPayload = 1400;
    std::string records;
    uint16_t seq = 1000;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t ts = static_cast<uint32_t>(i * 1800);
        const char* bytes = reinterpret_cast<const char*>(frames[i].getBuffer());
        for (size_t at = 0; at < frames[i].size(); at += maxPayload, ++seq) {
            const size_t take = std::min(maxPayload, frames[i].size() - at);
            const bool last = at + take == frames[i].size();
            const char head[12] = {char(0x80),      char((last ? 0x80 : 0) | 96), char(seq >> 8),   char(seq),
                                   char(ts >> 24),  char(ts >> 16),               char(ts >> 8),    char(ts),
                                   char(ssrc >> 24), char(ssrc >> 16),            char(ssrc >> 8),  char(ssrc)};
            const uint32_t n = static_cast<uint32_t>(sizeof head + take);
            const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
            records.append(len, 4);
            records.append(head, sizeof head);
            records.append(bytes + at, take);
        }
    }
    return records;
}

TEST_F(HttpOxSession, PushedFramesReachTheHostSink)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    m_config.sinkCreate = HttpOxSinkCreateProc(&makeSink);
    auto server = startServer();
    // The clip's video as the client sends it.
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    std::vector<Memory::CPacket> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readPrivateFrames(clip, frames, error, 200)) << error;
    std::string records;
    std::vector<Memory::CPacket> video;
    std::vector<Corsa::CMediaFrame> media;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, media, error, 200)) << error;
    for (size_t i = 0; i < frames.size() && i < media.size(); ++i) {
        if (media[i].getType() == 'A') continue;
        const uint32_t n = static_cast<uint32_t>(frames[i].size());
        const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        records.append(len, 4);
        records.append(reinterpret_cast<const char*>(frames[i].getBuffer()), n);
        video.push_back(frames[i]);
    }
    const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=push\r\nt=0 0\r\n"
                            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendonly\r\n"
                            "a=control:trackID=0\r\n";
    // In private-frame packing, and in RTP packing with the client's RTP
    // packets '$'-framed on the connection.
    const PackingCase cases[] = {
        {livePath, false},
        {"/live/realmonitor.rtpxav?channel=1&subtype=0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearSinkFrames();
        TestSupport::CTempFolder out;
        ASSERT_TRUE(TestSupport::writeFile(out.file("push.records"), c.rtp ? rtpRecordsOf(video) : records));
        PlayResult r = runClient(server->port(), c.path,
                                 {"--push", out.file("push.records"), "--push-sdp", sdp, "--steps", "stop"});
        ASSERT_TRUE(r.ran) << r.output;
        ASSERT_GE(r.report["replies"].size(), 2u) << r.output;
        EXPECT_EQ(r.report["replies"][0]["status"].asInt(), 200) << r.output;
        EXPECT_EQ(r.report["replies"][0]["body"].asString(), "") << "a push is answered without a body";
        ASSERT_TRUE(server->manager().waitIdle(10000));
        EXPECT_TRUE(sinksDestroyed());
        std::lock_guard<std::mutex> g(g_sink.mutex);
        EXPECT_EQ(g_sink.key, c.path) << "a push sink is keyed by the URL";
        EXPECT_EQ(g_sink.frames.size(), video.size());
        if (!g_sink.frames.empty() && TestSupport::ffprobeAvailable()) {
            const std::string h264 = out.file("pushed.h264");
            ASSERT_TRUE(TestSupport::writePrivateFrames(g_sink.frames, h264, error)) << error;
            EXPECT_GE(TestSupport::countDecodedFrames(h264, "v:0"), static_cast<long>(video.size()) - 2);
        }
    }
}

TEST_F(HttpOxSession, MediaOverUdpToTheClientsPort)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    auto server = startServer();
    PlayResult r = runClient(server->port(), "/live/realmonitor.rtpxav?channel=1&subtype=0&transtype=udp",
                             {"--udp", "--steps", "udp:2,stop"});
    ASSERT_GE(r.report["replies"].size(), 2u) << r.output;
    EXPECT_EQ(r.report["replies"][0]["status"].asInt(), 200) << r.output;
    const std::string sdp = r.report["sdp"].asString();
    EXPECT_EQ(sdp.find("m=audio"), std::string::npos) << "one media over UDP: " << sdp;
    EXPECT_GT(r.report["udp_packets"].asInt(), 20) << r.output;
    EXPECT_EQ(r.report["frames"].asInt(), 0) << "nothing interleaved";

    // Private packing cannot go over UDP.
    PlayResult refused =
        runClient(server->port(), "/live/realmonitor.xav?channel=1&subtype=0&transtype=udp", {"--udp"});
    ASSERT_GE(refused.report["replies"].size(), 1u) << refused.output;
    EXPECT_EQ(refused.report["replies"][0]["status"].asInt(), 461);
    ASSERT_TRUE(server->manager().waitIdle(10000));
}

// A client that never finishes its request is dropped by the keep-alive
// check: on the second tick of the 60-second timer after its last request.
TEST_F(HttpOxSession, SilentClientIsDroppedAfterItsKeepAliveTime)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    auto server = startServer();
    Tessel::CSockStream slow;
    ASSERT_EQ(connectLoopback(slow, server->port()), 0);
    const std::string part = "GET /live/realmonitor.xav?channel=1&subtype=0 HTTP/1.1\r\nCseq: 1\r\n";
    ASSERT_GT(slow.Send_n(part.data(), part.size(), 2000000), 0);
    const auto start = std::chrono::steady_clock::now();
    char byte = 0;
    int n = 0;
    while ((n = slow.Recv(&byte, 1)) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(130)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(n, 0) << "the connection is closed";
    EXPECT_GE(waited.count(), 59);
    ASSERT_TRUE(server->manager().waitIdle(10000));
    const std::vector<uint32_t> codes = server->manager().exitCodes();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0] >> 16, 5u) << "keep-alive time-out";
}

// The same session behind the server component itself: its own listener,
// its connection manager and its default URL map.
TEST_F(HttpOxSession, PlaysBehindTheServerComponent)
{
    const int freePort = TestSupport::freeTcpPort();
    ASSERT_GT(freePort, 0);
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(startComponent(false, static_cast<unsigned short>(freePort), port));
    PlayResult r = runClient(port, livePath, {"--method", "PLAY", "--steps", "frames:40,keepalive,stop,wait_close"});
    stopComponent();
    ASSERT_GE(r.report["replies"].size(), 3u) << r.output;
    EXPECT_EQ(r.report["replies"][0]["status"].asInt(), 200) << r.output;
    EXPECT_GE(r.report["frames"].asInt(), 40);
    EXPECT_TRUE(r.report["closed"].asBool());
    TestSupport::waitUntil(
        [&] { return m_source.counters.destroyed.load() >= m_source.counters.created.load(); },
        std::chrono::seconds(10));
    EXPECT_EQ(m_source.counters.created.load(), m_source.counters.destroyed.load()) << "the source went with the session";
}

// A multicast request joins the shared session of its stream: the reply
// names the configured group and port, and the media go there.
TEST_F(HttpOxSession, MulticastToTheConfiguredGroup)
{
    REQUIRE_LOOPBACK_MULTICAST();
    m_config.m_auth_type = HttpOxAuthType::none;
    registerMulticastMediaSessionFactory();
    const std::string group = TestSupport::testGroup(3);
    const int mport = TestSupport::freeEvenUdpPort();
    ASSERT_GT(mport, 0);
    CMulticastConfig table;
    MulticastChannelConfig entry;
    entry.enable = true;
    entry.channel = 0;
    entry.streamType = "Main";
    entry.multicastAddr = group;
    entry.port = mport;
    entry.ttl = 1;
    table.m_hpv_multicast.push_back(entry);
    table.m_hpv_multicast_count = 1;
    CHttpOxConfig::instance().onMulticastConfig(table);
    auto server = startServer();
    PlayResult r = runClient(server->port(), "/live/realmonitor.rtpxav?channel=1&subtype=0&transtype=multicast",
                             {"--steps", "mcast:2,stop"});
    ASSERT_GE(r.report["replies"].size(), 2u) << r.output;
    EXPECT_EQ(r.report["replies"][0]["status"].asInt(), 200) << r.output;
    const std::string sdp = r.report["sdp"].asString();
    EXPECT_NE(sdp.find("c=IN IP4 " + group), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video " + std::to_string(mport) + " "), std::string::npos) << sdp;
    EXPECT_GT(r.report["mcast_packets"].asInt(), 20) << r.output;
    ASSERT_TRUE(server->manager().waitIdle(10000));
    CHttpOxConfig::instance().onMulticastConfig(*std::make_unique<CMulticastConfig>());
}

TEST_F(HttpOxSession, PlaybackFollowsRangeSpeedAndScale)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    m_config.vodSourceCreate = Corsa::VodSourceCreateProc(&makeVod);
    {
        std::lock_guard<std::mutex> g(g_vod.mutex);
        g_vod.seeks.clear();
        g_vod.speeds.clear();
    }
    auto server = startServer();
    PlayResult r = runClient(
        server->port(),
        "/vod/playback.xav?channel=1&subtype=0&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00",
        {"--header", "Range: npt=10-20", "--header", "Speed: 2", "--steps", "scale:4,play:30-,pause,stop"});
    ASSERT_TRUE(r.ran) << r.output;
    const Json::Value& replies = r.report["replies"];
    ASSERT_EQ(replies.size(), 5u) << r.output;
    for (const Json::Value& reply : replies) {
        EXPECT_EQ(reply["status"].asInt(), 200) << reply["head"].asString();
    }
    EXPECT_NE(replies[0]["head"].asString().find("Range: npt=10.000000-20.000000\r\n"), std::string::npos)
        << replies[0]["head"].asString();
    EXPECT_NE(replies[2]["head"].asString().find("Range: npt=30.000000-"), std::string::npos)
        << replies[2]["head"].asString();
    ASSERT_TRUE(server->manager().waitIdle(10000));
    std::lock_guard<std::mutex> g(g_vod.mutex);
    EXPECT_EQ(g_vod.seeks, (std::vector<int64_t>{10, 30}));
    ASSERT_GE(g_vod.speeds.size(), 3u);
    EXPECT_EQ(g_vod.speeds[0], 2.0f) << "Speed";
    EXPECT_EQ(g_vod.speeds[1], 4.0f) << "Scale";
    EXPECT_EQ(g_vod.speeds[2], 4.0f) << "a later PLAY keeps the pace";
    EXPECT_EQ(g_vod.alive.load(), 0);
}

// curl plays the plain GET form: the reply head, the SDP and '$' frames.
TEST_F(HttpOxSession, CurlPlaysThePlainGet)
{
    if (!Host::programAvailable("curl")) {
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    }
    m_config.m_auth_type = HttpOxAuthType::none;
    auto server = startServer();
    TestSupport::CTempFolder out;
    const std::string file = out.file("curl.out");
    std::string output;
    Host::runProgram({"curl", "-sS", "-N", "--raw", "--max-time", "3", "-D", out.file("head.txt"), "-o", file,
                      "http://127.0.0.1:" + std::to_string(server->port()) + livePath},
                     output, 30000);
    std::string head;
    std::string body;
    ASSERT_TRUE(TestSupport::readFile(out.file("head.txt"), head)) << output;
    ASSERT_TRUE(TestSupport::readFile(file, body)) << output;
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: video/x-xav"), std::string::npos) << head;
    EXPECT_EQ(body.rfind("v=0\r\n", 0), 0u) << "the SDP comes first";
    size_t packets = 0;
    for (size_t at = body.find("\r\n$"); at != std::string::npos; at = body.find('$', at + 1)) {
        ++packets;
    }
    EXPECT_GT(packets, 20u) << "media packets follow the SDP";
    ASSERT_TRUE(server->manager().waitIdle(10000));
}

#ifdef FLUMEN_HOST_BINARY
// The sample host serving its camera over the private protocol: on its own
// port and, handed over by the RTSP intake, on the RTSP port.
TEST(HttpOxServedHost, HostPlaysOnItsOwnPortAndTheRtspPort)
{
    if (!TestSupport::ffprobeAvailable()) {
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    }
    const int httpPort = TestSupport::freeTcpPort();
    ASSERT_GT(httpPort, 0);
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-port", std::to_string(httpPort)});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "HPV0001", why)) {
        FLUMEN_SKIP_OR_FAIL() << why;
    }
    for (int port : {httpPort, host.port()}) {
        SCOPED_TRACE(port);
        TestSupport::CTempFolder out;
        const std::string dump = out.file("host.dump");
        PlayResult r = runClient(port, livePath,
                                 {"--user", "admin", "--password", host.password(), "--steps", "frames:200,stop"}, dump);
        ASSERT_GE(r.report["replies"].size(), 2u) << r.output;
        EXPECT_EQ(r.report["replies"][1]["status"].asInt(), 200) << r.output;
        const std::vector<Memory::CPacket> video = videoFramesOf(dump);
        ASSERT_GT(video.size(), 30u) << r.output;
        std::string error;
        const std::string h264 = out.file("host.h264");
        ASSERT_TRUE(TestSupport::writePrivateFrames(video, h264, error)) << error;
        Json::Value info;
        ASSERT_TRUE(TestSupport::probeFile(h264, info));
        ASSERT_GE(info["streams"].size(), 1u);
        EXPECT_EQ(info["streams"][0]["codec_name"].asString(), "h264");
        EXPECT_EQ(info["streams"][0]["width"].asInt(), 640);
        EXPECT_EQ(info["streams"][0]["height"].asInt(), 360);
    }
    // The client's own output: the video elementary stream, as a player reads it.
    TestSupport::CTempFolder out;
    const std::string es = out.file("client.h264");
    std::string output;
    ASSERT_EQ(Host::runProgram({"sh", "-c",
                                std::string("/usr/bin/python3 ") + HTTPOX_PLAY_SCRIPT + " 'http://127.0.0.1:" +
                                    std::to_string(host.port()) + livePath +
                                    "' --user admin --password '" + host.password() + "' --frames 400 > " + es},
                               output, 60000),
              0)
        << output;
    EXPECT_GE(TestSupport::countDecodedFrames(es, "v:0", "h264"), 80L) << output;
    EXPECT_TRUE(host.healthy(why)) << why;
}

TEST(HttpOxServedHost, CurlPlaysAHostWithoutLogin)
{
    if (!Host::programAvailable("curl")) {
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    }
    const int httpPort = TestSupport::freeTcpPort();
    ASSERT_GT(httpPort, 0);
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-port", std::to_string(httpPort), "--http-auth", "none"});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "HPV0002", why)) {
        FLUMEN_SKIP_OR_FAIL() << why;
    }
    TestSupport::CTempFolder out;
    std::string output;
    Host::runProgram({"curl", "-sS", "-N", "--raw", "--max-time", "3", "-D", out.file("head.txt"), "-o",
                      out.file("body"), "http://127.0.0.1:" + std::to_string(httpPort) + livePath},
                     output, 30000);
    std::string head;
    std::string body;
    ASSERT_TRUE(TestSupport::readFile(out.file("head.txt"), head)) << output;
    ASSERT_TRUE(TestSupport::readFile(out.file("body"), body)) << output;
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_EQ(body.rfind("v=0\r\n", 0), 0u);
    EXPECT_NE(body.find("m=video"), std::string::npos);
    EXPECT_GT(body.size(), 20000u) << "media follow the SDP";
    EXPECT_TRUE(host.healthy(why)) << why;
}

// The sample host plays a recording of its media folder, named by file:
// the whole clip arrives with both tracks, and a range starts later in it.
TEST(HttpOxServedHost, HostPlaysARecording)
{
    if (!TestSupport::ffprobeAvailable()) {
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    }
    std::vector<Memory::CPacket> clip;
    std::string error;
    ASSERT_TRUE(TestSupport::readPrivateFrames(TestSupport::testMediaFile("h264_aac.mp4"), clip, error)) << error;
    const long clipVideo = TestSupport::countDecodedFrames(TestSupport::testMediaFile("h264_aac.mp4"), "v:0");
    ASSERT_GT(clipVideo, 50L);
    const int httpPort = TestSupport::freeTcpPort();
    ASSERT_GT(httpPort, 0);
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-port", std::to_string(httpPort), "--http-auth", "none"});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "HPV0003", why)) {
        FLUMEN_SKIP_OR_FAIL() << why;
    }
    const std::string path = "/vod/playback.xav/h264_aac.mp4";
    const std::string frames = "frames:" + std::to_string(clip.size());

    TestSupport::CTempFolder out;
    const std::string dump = out.file("whole.dump");
    PlayResult whole = runClient(httpPort, path, {"--steps", frames + ",stop"}, dump);
    ASSERT_GE(whole.report["replies"].size(), 1u) << whole.output;
    EXPECT_EQ(whole.report["replies"][0]["status"].asInt(), 200) << whole.output;
    const std::string sdp = whole.report["sdp"].asString();
    EXPECT_NE(sdp.find("a=range:npt=0-4"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
    const std::vector<Memory::CPacket> received = videoFramesOf(dump, -1);
    EXPECT_GE(received.size() + 4, clip.size()) << whole.output;
    const std::string mkv = out.file("whole.mkv");
    ASSERT_TRUE(TestSupport::writePrivateFrames(received, mkv, error)) << error;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(mkv, info));
    ASSERT_EQ(info["streams"].size(), 2u) << info.toStyledString();
    std::vector<std::string> codecs;
    for (const Json::Value& stream : info["streams"]) codecs.push_back(stream["codec_name"].asString());
    std::sort(codecs.begin(), codecs.end());
    EXPECT_EQ(codecs, (std::vector<std::string>{"aac", "h264"}));
    EXPECT_GE(TestSupport::countDecodedFrames(mkv, "v:0"), clipVideo - 2);

    // From 2 s on: about half the pictures, the first of them a key frame.
    const std::string later = out.file("later.dump");
    PlayResult range = runClient(httpPort, path, {"--header", "Range: npt=2-", "--steps", frames + ",stop"}, later);
    ASSERT_GE(range.report["replies"].size(), 1u) << range.output;
    EXPECT_EQ(range.report["replies"][0]["status"].asInt(), 200) << range.output;
    const std::vector<Memory::CPacket> video = videoFramesOf(later);
    EXPECT_GE(static_cast<long>(video.size()), clipVideo / 2 - 3) << range.output;
    EXPECT_LE(static_cast<long>(video.size()), clipVideo / 2 + 3) << range.output;
    const std::string h264 = out.file("later.h264");
    ASSERT_TRUE(TestSupport::writePrivateFrames(video, h264, error)) << error;
    EXPECT_GE(TestSupport::countDecodedFrames(h264, "v:0", "h264"), static_cast<long>(video.size()) - 2);

    // A recording that is not there is refused.
    PlayResult missing = runClient(httpPort, "/vod/playback.xav/none.mp4", {});
    ASSERT_GE(missing.report["replies"].size(), 1u) << missing.output;
    EXPECT_NE(missing.report["replies"][0]["status"].asInt(), 200) << missing.output;
    EXPECT_TRUE(host.healthy(why)) << why;
}
#endif

// "TraceLevel" turns on the trace reports, but only for a client that has
// logged in: an error reply then carries the start-failure report.
TEST_F(HttpOxSession, TraceReportsOnlyAfterLogin)
{
    initFlumenSvrStatComponent();
    const std::string playback =
        "/vod/playback.xav?channel=1&subtype=0&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00";
    auto server = startServer();
    // No recording procedure: the first PLAY fails with 404 after the login.
    PlayResult r = runClient(server->port(), playback,
                             {"--user", "admin", "--password", "s3cret!pw", "--header", "TraceLevel: TraceNormal"});
    const Json::Value& replies = r.report["replies"];
    ASSERT_EQ(replies.size(), 2u) << r.output;
    EXPECT_EQ(replies[0]["status"].asInt(), 401);
    EXPECT_EQ(replies[0]["head"].asString().find("TraceInfo"), std::string::npos) << "not before the login";
    EXPECT_EQ(replies[1]["status"].asInt(), 404);
    EXPECT_NE(replies[1]["head"].asString().find("Private-Type: TraceInfo\r\n"), std::string::npos)
        << replies[1]["head"].asString();

    PlayResult wrong = runClient(server->port(), playback,
                                 {"--user", "admin", "--password", "nope", "--header", "TraceLevel: TraceDebug"});
    for (const Json::Value& reply : wrong.report["replies"]) {
        EXPECT_EQ(reply["status"].asInt(), 401);
        EXPECT_EQ(reply["head"].asString().find("TraceInfo"), std::string::npos) << reply["head"].asString();
    }
}

// A hand-over with encrypted messages: the request and the reply travel in
// the '#' envelope, the media as they are.
TEST_F(HttpOxSession, EnvelopedRequestsAndReplies)
{
    initFlumenRtsvMsgEncryptComponent();
    m_config.m_auth_type = HttpOxAuthType::none;
    MsgEncryptConfig keys{};
    keys.encryptType = 1;
    std::memset(keys.key, 'k', 32);
    keys.keyLength = 32;
    keys.salt[0] = 1;
    keys.salt[1] = 2;
    keys.saltLength = 2;
    AddOxSessionOption option;
    option.msgEncryptType = HttpOxMsgEncrypt::envelope;
    option.msgEncryptInfo = &keys;
    CSessionServer server(m_config, &option);
    ASSERT_TRUE(server.start());

    CRtsvMsgEncrypt client;
    ASSERT_EQ(client.setEncryptConfig(&keys, sizeof keys), 0);
    const std::string get = std::string("GET ") + livePath + " HTTP/1.1\r\nCseq: 1\r\n\r\n";
    Corsa::CMediaFrame plain(get.size());
    plain.append(get.data(), get.size());
    Corsa::CMediaFrame envelope;
    ASSERT_EQ(client.encode(plain, envelope), 0);
    Tessel::CSockStream sock;
    ASSERT_EQ(connectLoopback(sock, server.port()), 0);
    ASSERT_GT(sock.Send_n(reinterpret_cast<const char*>(envelope.getBuffer()), envelope.size(), 2000000), 0);

    std::string bytes;
    char buf[65536];
    int length = 0;
    int type = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        const int n = sock.Recv(buf, sizeof buf);
        if (n < 0) break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        bytes.append(buf, static_cast<size_t>(n));
        length = client.checkHead(bytes.data(), static_cast<int>(bytes.size()), type);
        if (length > 0 && bytes.size() >= static_cast<size_t>(length) + 6) break;
    }
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], '#') << "the reply is enveloped";
    ASSERT_GT(length, 0);
    Corsa::CMediaFrame reply;
    ASSERT_EQ(client.decode(bytes.data(), length, reply), 0);
    const std::string text(reinterpret_cast<const char*>(reply.getBuffer()), reply.size());
    EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("m=video"), std::string::npos);
    EXPECT_EQ(bytes[static_cast<size_t>(length)], '$') << "media follow unencrypted";
    sock.Close();
    ASSERT_TRUE(server.manager().waitIdle(10000));
}

template <class I>
class TTestFactory : public I::IFactory {
public:
    explicit TTestFactory(I& instance) : m_instance(instance) { this->registerFactory(I::IFactory::iid()); }
    ~TTestFactory() override { this->unregisterFactory(I::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_instance; }

private:
    I& m_instance;
};

class CFakeStreamList : public Stream::IStreamInfo {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeStreamList", 1, 0, 0, "", ""); }
    bool addWithDetails(const Stream::RtspStreamInfo& info, const Json::Value& details, int) override
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back("add:" + std::to_string(info.serviceType) + ":" + std::to_string(info.mediaProtocol) + ":" +
                        details["Url"].asString());
        return true;
    }
    bool removeWithDetails(const Stream::RtspStreamInfo&, const Json::Value& details, int) override
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back("remove:" + details["SessionId"].asString());
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

class CFakeObserver : public IHttpOxSessionObserver {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeObserver", 1, 0, 0, "", ""); }
    bool flowSubscription(FlowSubscribe& subscribe) override
    {
        std::lock_guard<std::mutex> g(mutex);
        subscribed = subscribe.url ? subscribe.url : "";
        return true;
    }
    int notifyFlowInfo(FlowInfo& info) override
    {
        std::lock_guard<std::mutex> g(mutex);
        bytes += info.flowBytes;
        finals += info.final ? 1 : 0;
        return 0;
    }
    std::mutex mutex;
    std::string subscribed;
    uint64_t bytes = 0;
    int finals = 0;
};

// The host hears of the stream: its list of streams and its flow.
TEST_F(HttpOxSession, HostListsAndObservesTheStream)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    CFakeStreamList streams;
    CFakeObserver observer;
    TTestFactory<Stream::IStreamInfo> streamRegistration(streams);
    TTestFactory<IHttpOxSessionObserver> observerRegistration(observer);
    {
        auto server = startServer();
        PlayResult r = runClient(server->port(), livePath, {"--steps", "frames:100,stop"});
        ASSERT_GE(r.report["replies"].size(), 2u) << r.output;
        EXPECT_EQ(r.report["replies"][0]["status"].asInt(), 200);
        ASSERT_TRUE(server->manager().waitIdle(10000));
    }
    {
        std::lock_guard<std::mutex> g(streams.mutex);
        ASSERT_EQ(streams.calls.size(), 2u);
        EXPECT_EQ(streams.calls[0], std::string("add:1:5:") + livePath) << "live, private HTTP";
        EXPECT_EQ(streams.calls[1].rfind("remove:", 0), 0u);
    }
    std::lock_guard<std::mutex> g(observer.mutex);
    EXPECT_EQ(observer.subscribed, "channel=1&subtype=0");
    EXPECT_EQ(observer.finals, 1);
    EXPECT_GT(observer.bytes, 10000u) << "the final report counts what was sent";
}

// The host's request vetting: answers what it was told to, the same to
// every session.
class CFakeNotifier : public IMessageNotifier {
public:
    static constexpr int leaveAlone = -1;

    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeNotifier", 1, 0, 0, "", ""); }
    int notifyProcess(const InHttpOxMsg& in, OutHttpOxMsg& out) override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++asked;
        lastState = in.info != nullptr ? in.info->state : -1;
        if (code != leaveAlone) out.errorCode = code;
        out.userCode = userCode;
        return 0;
    }
    int notifyEnd(const InHttpOxMsg&, OutHttpOxMsg&) override
    {
        ++ended;
        return 0;
    }
    std::mutex mutex;
    int code = leaveAlone;
    const char* userCode = nullptr;
    int asked = 0;
    int lastState = -1;
    std::atomic<int> ended{0};
};

class CFakeNotifierFactory : public IMessageNotifier::IFactory {
public:
    explicit CFakeNotifierFactory(CFakeNotifier& notifier) : m_notifier(notifier)
    {
        registerFactory(IMessageNotifier::IFactory::iid());
    }
    ~CFakeNotifierFactory() override { unregisterFactory(IMessageNotifier::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_notifier; }
    IMessageNotifier* create(const std::string&) override { return &m_notifier; }

private:
    CFakeNotifier& m_notifier;
};

// The notifier's verdict on a live PLAY, by code: go on (0, the untouched
// preset and any other code, logged with the code), the busy and check
// refusals (503 with their notice, the connection kept), and the host's own
// code (503 with it; without one the bare notice, and the session ends).
TEST_F(HttpOxSession, NotifierAnswersDecideByCode)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    CFakeNotifier notifier;
    CFakeNotifierFactory registration(notifier);
    struct Case {
        int code;
        const char* userCode;
        int status;
        std::string body;
        uint32_t exitCause; // a played stream is stopped; a kept refusal ends when the client leaves
        const char* logged;  // a debug line the verdict leaves, or null
    };
    const std::string userDefined = HttpOxWire::offUserDefined;
    const Case cases[] = {
        {HttpOxNotifyVerdict::goOn, nullptr, httpStatusOk, "", HpvExitCause::stop, nullptr},
        {CFakeNotifier::leaveAlone, nullptr, httpStatusOk, "", HpvExitCause::stop, "HPVExtraCode:3 "},
        {42, nullptr, httpStatusOk, "", HpvExitCause::stop, "HPVExtraCode:42 "},
        {HttpOxNotifyVerdict::talkCheckFailed, nullptr, httpStatusServiceUnavailable, HttpOxWire::offTalkCheckFailed,
         HpvExitCause::remoteClose, nullptr},
        {HttpOxNotifyVerdict::talkBusy, nullptr, httpStatusServiceUnavailable, HttpOxWire::offTalkBusyLine,
         HpvExitCause::remoteClose, nullptr},
        {HttpOxNotifyVerdict::liveBusy, nullptr, httpStatusServiceUnavailable, HttpOxWire::offLiveBusyLine,
         HpvExitCause::remoteClose, nullptr},
        {HttpOxNotifyVerdict::userDefined, "A17-x", httpStatusServiceUnavailable, userDefined + "A17-x",
         HpvExitCause::remoteClose, nullptr},
        {HttpOxNotifyVerdict::userDefined, nullptr, httpStatusServiceUnavailable, userDefined, HpvExitCause::none,
         "without userCode"},
    };
    const int level = Corsa::CPrintLog::getLevel();
    Corsa::CPrintLog::setLevel(Corsa::logDebug);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " user code " << (c.userCode ? c.userCode : "(none)"));
        {
            std::lock_guard<std::mutex> g(notifier.mutex);
            notifier.code = c.code;
            notifier.userCode = c.userCode;
            notifier.asked = 0;
        }
        auto server = startServer();
        testing::internal::CaptureStderr();
        PlayResult r = runClient(server->port(), livePath, {"--steps", "frames:3,stop"});
        ASSERT_TRUE(server->manager().waitIdle(10000));
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.ran) << r.output;
        const Json::Value& replies = r.report["replies"];
        ASSERT_GE(replies.size(), 1u) << r.output;
        EXPECT_EQ(replies[0]["status"].asInt(), c.status) << r.output;
        if (c.status != httpStatusOk) {
            EXPECT_EQ(replies[0]["body"].asString(), c.body);
        }
        EXPECT_EQ(r.report["frames"].asInt() > 0, c.status == httpStatusOk);
        const std::vector<uint32_t> codes = server->manager().exitCodes();
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0] >> 16, c.exitCause);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged;
        }
        EXPECT_EQ(log.find("HPVExtraCode \n"), std::string::npos) << "the extra code is named";
        std::lock_guard<std::mutex> g(notifier.mutex);
        EXPECT_EQ(notifier.asked, 1) << "only the PLAY is vetted";
        EXPECT_EQ(notifier.lastState, HttpOxSessionState::connect);
    }
    Corsa::CPrintLog::setLevel(level);
}

// The host's trace sink: every event of every session, in order.
using TraceEvents = TestSupport::TraceLog;
using TestSupport::CTraceSinkFactory;

// With tracing configured, a live session reports its milestones to the
// host's trace sink: start, first request, reply, first frame sent, close.
TEST_F(HttpOxSession, TracerFollowsTheSessionsMilestones)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    m_config.traceEnable = 1;
    TraceEvents log;
    CTraceSinkFactory factory(log);
    auto server = startServer();
    PlayResult r = runClient(server->port(), livePath, {"--steps", "frames:30,stop"});
    ASSERT_GE(r.report["replies"].size(), 2u) << r.output;
    EXPECT_EQ(r.report["replies"][0]["status"].asInt(), 200);
    ASSERT_TRUE(server->manager().waitIdle(10000));
    std::vector<int> names = log.names();
    std::lock_guard<std::mutex> g(log.mutex);
    ASSERT_EQ(log.keys.size(), 1u);
    EXPECT_EQ(log.keys[0].mode, TraceMode::server);
    using E = ISessionTracer;
    // The first video and audio frames go out in the media's own order.
    ASSERT_EQ(names.size(), 6u);
    std::sort(names.begin() + 3, names.begin() + 5);
    EXPECT_EQ(names, (std::vector<int>{E::TraceEventInit, E::TraceEventRecvFirstReq, E::TraceEventSendLastRsp,
                                       E::TraceEventSendFirstIFrame, E::TraceEventSendFirstAFrame, E::TraceEventClose}));
    ASSERT_FALSE(log.events.empty());
    const Json::Value& init = log.events.front().second;
    EXPECT_EQ(init["url"].asString(), livePath);
    EXPECT_EQ(init["streamType"].asString(), "live");
    EXPECT_EQ(init["streamProto"].asString(), "RTSV");
    EXPECT_EQ(init["transProto"].asString(), "TCP");
    EXPECT_EQ(init["remoteIp"].asString(), "127.0.0.1");
    const Json::Value& close = log.events.back().second;
    EXPECT_EQ(close["errorCode"].asUInt(), HpvExitCause::stop << 16) << "the end's exit code, not the preset";
}

// The frames of a media file as [4-byte length][private frame] records,
// those of one kind ('A' audio, anything else video).
std::string recordsOf(const std::string& clip, bool audio, std::vector<Memory::CPacket>& kept, size_t maxFrames)
{
    std::vector<Memory::CPacket> frames;
    std::vector<Corsa::CMediaFrame> media;
    std::string error;
    if (!TestSupport::readPrivateFrames(clip, frames, error, maxFrames) ||
        !TestSupport::readMediaFrames(clip, media, error, maxFrames)) {
        return {};
    }
    std::string records;
    for (size_t i = 0; i < frames.size() && i < media.size(); ++i) {
        if ((media[i].getType() == 'A') != audio) continue;
        const uint32_t n = static_cast<uint32_t>(frames[i].size());
        const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        records.append(len, 4);
        records.append(reinterpret_cast<const char*>(frames[i].getBuffer()), n);
        kept.push_back(frames[i]);
    }
    return records;
}

// Talk: the client's G.711 audio on the back channel reaches the host's
// sink, and what the sink was given is audio ffprobe decodes in full; in
// private-frame packing and in RTP packing, where the client's RTP packets
// come '$'-framed on the connection.
TEST_F(HttpOxSession, TalkReachesTheHostSinkThatFfprobeReads)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    m_config.sinkCreate = HttpOxSinkCreateProc(&makeSink);
    m_source.sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=talk\r\nt=0 0\r\n"
                   "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendonly\r\na=control:trackID=6\r\n";
    auto server = startServer();
    const std::string wav = TestSupport::testMediaFile("g711a.wav");
    ASSERT_FALSE(wav.empty()) << "test media missing";
    std::vector<Memory::CPacket> sent;
    const std::string records = recordsOf(wav, true, sent, 100);
    ASSERT_FALSE(sent.empty());
    const PackingCase cases[] = {
        {"/live/talk.xav?channel=1", false},
        {"/live/talk.rtpxav?channel=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearSinkFrames();
        TestSupport::CTempFolder out;
        ASSERT_TRUE(TestSupport::writeFile(out.file("talk.records"), c.rtp ? rtpRecordsOf(sent) : records));
        PlayResult r = runClient(server->port(), c.path,
                                 {"--talk", out.file("talk.records"), "--steps", "talk,keepalive,stop"});
        ASSERT_TRUE(r.ran) << r.output;
        const Json::Value& replies = r.report["replies"];
        ASSERT_EQ(replies.size(), 3u) << r.output;
        EXPECT_EQ(replies[0]["status"].asInt(), 200);
        EXPECT_NE(replies[0]["body"].asString().find("trackID=6"), std::string::npos) << "the talk track is offered";
        EXPECT_EQ(replies[0]["head"].asString().find("x-rtp") != std::string::npos, c.rtp) << "the asked packing";
        EXPECT_EQ(r.report["pushed"].asUInt(), sent.size());
        ASSERT_TRUE(server->manager().waitIdle(10000));
        EXPECT_TRUE(sinksDestroyed());
        std::vector<Memory::CPacket> received;
        {
            std::lock_guard<std::mutex> g(g_sink.mutex);
            received = g_sink.frames;
            EXPECT_EQ(g_sink.key, "channel=1") << "a talk sink is keyed by the source";
        }
        ASSERT_EQ(received.size(), sent.size()) << "every talk frame reaches the sink";
        for (size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(received[i].size(), sent[i].size()) << i;
            EXPECT_EQ(std::memcmp(received[i].getBuffer(), sent[i].getBuffer(), sent[i].size()), 0) << i;
        }
        if (!TestSupport::ffprobeAvailable()) {
            FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
        }
        std::string error;
        const std::string alaw = out.file("talk.mka");
        ASSERT_TRUE(TestSupport::writePrivateFrames(received, alaw, error)) << error;
        Json::Value probe;
        ASSERT_TRUE(TestSupport::probeFile(alaw, probe)) << alaw;
        ASSERT_GE(probe["streams"].size(), 1u);
        EXPECT_EQ(probe["streams"][0]["codec_name"].asString(), "pcm_alaw");
        EXPECT_EQ(probe["streams"][0]["sample_rate"].asString(), "8000");
        EXPECT_EQ(TestSupport::countDecodedFrames(alaw, "a:0"), static_cast<long>(sent.size()));
    }
}

// A pushing client that reports its start-up cost: once its first I frame
// has arrived, the sink gets one trace record with the costs measured from
// the hand-over's push start.
TEST_F(HttpOxSession, PushReportsItsStartUpCostToTheSink)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    m_config.sinkCreate = HttpOxSinkCreateProc(&makeSink);
    {
        std::lock_guard<std::mutex> g(g_sink.mutex);
        g_sink.frames.clear();
        g_sink.traces.clear();
    }
    AddOxSessionOption option;
    option.pushStartPts = Fundus::CTime::getCurrentMilliSecond() - 1000;
    CSessionServer server(m_config, &option);
    ASSERT_TRUE(server.start());
    std::vector<Memory::CPacket> video;
    const std::string records = recordsOf(TestSupport::testMediaFile("h264_aac.mp4"), false, video, 60);
    ASSERT_FALSE(video.empty());
    TestSupport::CTempFolder out;
    ASSERT_TRUE(TestSupport::writeFile(out.file("push.records"), records));
    const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=push\r\nt=0 0\r\n"
                            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendonly\r\n"
                            "a=control:trackID=0\r\n";
    const std::string cost = R"({"log":{"InitInfo":{"cost":300,"initconnectcost":100,"other":7}}})";
    PlayResult r = runClient(server.port(), livePath,
                             {"--push", out.file("push.records"), "--push-sdp", sdp, "--cost-record", cost, "--steps",
                              "costlog,costlog,stop"});
    ASSERT_TRUE(r.ran) << r.output;
    ASSERT_EQ(r.report["replies"].size(), 4u) << r.output;
    ASSERT_TRUE(server.manager().waitIdle(10000));
    std::lock_guard<std::mutex> g(g_sink.mutex);
    ASSERT_EQ(g_sink.traces.size(), 1u) << "reported once";
    const Json::Value& record = g_sink.traces[0];
    EXPECT_EQ(record["log"]["domain"].asString(), "StreamUpload");
    const Json::Value& init = record["log"]["InitInfo"];
    EXPECT_GE(init["cost"].asUInt(), 1000u) << "from the push start to the first I frame";
    EXPECT_EQ(init["initpeercost"].asUInt(), 200u);
    EXPECT_EQ(init["initnetcost"].asUInt(), init["cost"].asUInt() - 300u);
    EXPECT_EQ(init["other"].asInt(), 7) << "the client's other figures stay";
}

// A playback across recordings: a later PLAY that names another file moves
// the open recording there; the same file does not.
TEST_F(HttpOxSession, CrossFilePlaybackMovesToTheNamedRecording)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    m_config.vodSourceCreate = Corsa::VodSourceCreateProc(&makeVod);
    {
        std::lock_guard<std::mutex> g(g_vod.mutex);
        g_vod.updates.clear();
    }
    auto server = startServer();
    const std::string first = "/vod/playback.xav/rec/file1?channel=1&crossfile=true";
    const std::string second = "/vod/playback.xav/rec/file2?channel=1&crossfile=true";
    PlayResult r = runClient(server->port(), first, {"--steps", "goto:" + first + ",goto:" + second + ",stop"});
    ASSERT_TRUE(r.ran) << r.output;
    const Json::Value& replies = r.report["replies"];
    ASSERT_EQ(replies.size(), 4u) << r.output;
    for (const Json::Value& reply : replies) {
        EXPECT_EQ(reply["status"].asInt(), 200) << reply["head"].asString();
    }
    ASSERT_TRUE(server->manager().waitIdle(10000));
    std::lock_guard<std::mutex> g(g_vod.mutex);
    EXPECT_EQ(g_vod.updates, (std::vector<std::string>{"rec/file2&crossfile=true"}));
}

// Media-flow counting of a stream kind: an ending session of that kind
// leaves its flow figures with the manager; other kinds do not.
TEST_F(HttpOxSession, CountedStreamsLeaveTheirFlowWithTheManager)
{
    m_config.m_auth_type = HttpOxAuthType::none;
    const struct {
        const char* name;
        uint8_t live, vod;
        int expected;
    } cases[] = {
        {"live counted", 1, 0, 1},
        {"only playback counted", 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_config.mediaFlowCalc.live_enable = c.live;
        m_config.mediaFlowCalc.vod_enable = c.vod;
        auto server = startServer();
        PlayResult r = runClient(server->port(), livePath, {"--steps", "frames:20,stop"});
        ASSERT_GE(r.report["replies"].size(), 2u) << r.output;
        ASSERT_TRUE(server->manager().waitIdle(10000));
        EXPECT_EQ(server->manager().exitedFlows(), c.expected);
    }
}

} // namespace
