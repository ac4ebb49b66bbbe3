// The component, its listener and its connection manager, with a stand-in
// for the per-connection session: recognition of private requests, the
// pending wait of the own listener, hand-overs (direct and through the RTSP
// port's intake, plain and '#'-enveloped), delayed destruction, the caps,
// stream stops, preemption and the statistics documents. With the real
// session and a fake live source: dribbling attackers and a burst while curl
// plays, and the Session-Id.
#include "Component/Component.h"
#include "Flumen/IHttpOxSvr.h"
#include "Flumen/IMessageModifier.h"
#include "../multicast/FakeLiveSource.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSessionFactory.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/Server/HpvSvrManager.h"
#include "Http/HttpOx/Server/HpvWire.h"
#include "Http/HttpOx/Server/IHttpOxWebSocketComponent.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"
#include "Http/HttpOx/StreamSource/HttpLiveStreamSource.h"
#include "Rtsp/Server/FirstRequestSniffer.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "device/SelfSignedCertificate.h"
#include "support/LoopbackConnect.h"
#include "support/LoopbackPair.h"
#include "support/LoopbackSockConverters.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"
#include "support/Trickle.h"
#include "support/WaitForZero.h"
#include "support/WaitUntil.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Ostrel::Flumen;
using namespace std::chrono_literals;

using TestSupport::waitUntil;

// ------------------------------------------------------------ stand-in

struct StandInLog {
    std::mutex mutex;
    std::vector<std::string> firstBytes;
    std::vector<AddOxSessionOption> options;
    std::atomic<int> made{0};
    std::atomic<int> alive{0};
    std::atomic<int> initFails{0};
    // Whether new stand-ins are past their login (admitted) until told otherwise.
    std::atomic<bool> admitted{true};
};
StandInLog* g_log = nullptr;

// Counted alive until its members (the socket it may still hold) are gone too.
class CStandInSession : private TestSupport::CLiveCount, public IHttpOxManagedSession {
public:
    explicit CStandInSession(IHttpOxSessionManager& manager)
        : TestSupport::CLiveCount(g_log->alive), loggedIn(g_log->admitted.load()), m_manager(manager)
    {
    }

    int init(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig&, const char* buf, int len,
             const AddOxSessionOption* option) override
    {
        m_sock = sock;
        std::lock_guard<std::mutex> lock(g_log->mutex);
        g_log->firstBytes.emplace_back(buf != nullptr ? std::string(buf, static_cast<size_t>(len)) : std::string());
        g_log->options.push_back(option != nullptr ? *option : AddOxSessionOption());
        if (g_log->initFails.load() > 0) {
            --g_log->initFails;
            on_session_exit(HttpOxWire::exitCode(HttpOxWire::ExitCause::badRequest));
            return -1;
        }
        return 0;
    }
    void on_session_exit(unsigned int code) override
    {
        if (m_ended.exchange(true)) return;
        exitCode = code;
        m_manager.collect(this, m_sock);
        m_sock.reset();
    }
    void destroy() override { delete this; }
    int getState() override { return state; }
    void dumpInfo(bool) override {}
    bool NotityPeerStop(int kind) override
    {
        stopped.push_back(kind);
        return true;
    }
    std::string sessionId() override { return id; }
    uint32_t streamKind() override { return kindBits; }
    std::string sourceId() override { return source; }
    bool mediaStatistic(int& type, uint64_t& total) override
    {
        if (!hasMedia) return false;
        type = statType;
        total = sent;
        return true;
    }
    uint64_t& statBytes() override { return m_statBytes; }
    bool admitted() override { return loggedIn.load(); }

    int state = HttpOxSessionRunState::running;
    std::string id = "1";
    uint32_t kindBits = HttpOxStreamKindBit::live;
    std::string source = "channel=1&subtype=0";
    bool hasMedia = true;
    int statType = HttpOxStatType::liveOrTalk;
    uint64_t sent = 0;
    std::atomic<unsigned int> exitCode{0};
    std::vector<int> stopped;
    std::atomic<bool> loggedIn;

private:
    IHttpOxSessionManager& m_manager;
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    std::atomic<bool> m_ended{false};
    uint64_t m_statBytes = 0;
};

std::mutex g_madeMutex;
std::vector<CStandInSession*> g_made;

IHttpOxManagedSession* makeStandIn(IHttpOxSessionManager& manager)
{
    auto* session = new CStandInSession(manager);
    ++g_log->made;
    std::lock_guard<std::mutex> lock(g_madeMutex);
    g_made.push_back(session);
    return session;
}

class HttpOxServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initFlumenHttpOxSvrComponent();
        g_log = &m_log;
        {
            std::lock_guard<std::mutex> lock(g_madeMutex);
            g_made.clear();
        }
        setHttpOxSessionFactory(&makeStandIn);
        CHttpOxConfig::instance().resetForTest();
        m_manager = new CHttpOxSvrManager(0);
    }
    void TearDown() override
    {
        CHttpOxSvr::instance().stopSvr(true);
        m_manager->stop(true);
        // Ended sessions leave on the manager's timer; wait for all of them.
        EXPECT_TRUE(waitUntil([&] { return m_log.alive.load() == 0; }, 8s)) << m_log.alive.load();
        m_manager->Close();
        setHttpOxSessionFactory(nullptr);
        CHttpOxConfig::instance().resetForTest();
        g_log = nullptr;
    }
    CStandInSession* made(size_t i)
    {
        std::lock_guard<std::mutex> lock(g_madeMutex);
        return i < g_made.size() ? g_made[i] : nullptr;
    }
    bool handOver(const std::string& text, AddOxSessionOption* option = nullptr)
    {
        auto server = std::make_shared<Tessel::CSockStream>();
        // The peer stays open: a closed peer would release the socket at once.
        m_clients.push_back(std::make_unique<Tessel::CSockStream>());
        Tessel::CSockStream& client = *m_clients.back();
        if (!TestSupport::openLoopbackPair(*server, client)) return false;
        Memory::TSharedPtr<Tessel::CSock> sock = server;
        HttpOxSvrConfig config = CHttpOxConfig::instance().copySvrConfig();
        return m_manager->addNewConnect(sock, &config, text.data(), static_cast<int>(text.size()), option);
    }

    StandInLog m_log;
    CHttpOxSvrManager* m_manager = nullptr;
    std::vector<std::unique_ptr<Tessel::CSockStream>> m_clients;
};

// ------------------------------------------------------------ recognition

TEST(HttpOxRecognition, PlainAndMediaStyles)
{
    struct Case {
        const char* text;
        bool plain;
        bool media;
    };
    const Case cases[] = {
        {"GET /live/realmonitor.xav?channel=1&subtype=0 HTTP/1.1\r\n\r\n", true, false},
        {"get /LIVE/x.RTPXAV HTTP/1.1\r\n\r\n", true, false},
        {"ANNOUNCE /vod/a.xav HTTP/1.1\r\n\r\n", true, false},
        {"GET /media/live?Packtype=1 HTTP/1.1\r\n\r\n", false, true},
        {"PLAY /media/vod?packtype=0 HTTP/1.1\r\n\r\n", false, true},
        {"OPTIONS rtsp://a/x.xav RTSP/1.0\r\n\r\n", false, false},
        {"GET /other/x.xav HTTP/1.1\r\n\r\n", false, false},
        {"DESCRIBE rtsp://HttpPrivateOverWebSocket RTSP/1.0\r\n\r\n", true, true},
    };
    for (const Case& c : cases) {
        const int len = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(CHttpOxSvr::checkRequest(c.text, len, false), c.plain) << c.text;
        EXPECT_EQ(CHttpOxSvr::checkRequest(c.text, len, true), c.media) << c.text;
    }
    // Nothing after the first zero byte is searched.
    const char hidden[] = "GET /live/a HTTP/1.1\0.xav\r\n\r\n";
    EXPECT_FALSE(CHttpOxSvr::checkRequest(hidden, sizeof(hidden) - 1, false));
    EXPECT_FALSE(CHttpOxSvr::checkRequest(nullptr, 10, false));
    // Without a capability set the plain style holds.
    CHttpOxSvr::instance().resetUrlModeForTest();
    const char* live = cases[0].text;
    EXPECT_TRUE(CHttpOxSvr::instance().isHttpPrivateRequest(live, static_cast<int>(std::strlen(live))));
    const char* media = cases[3].text;
    EXPECT_FALSE(CHttpOxSvr::instance().isHttpPrivateRequest(media, static_cast<int>(std::strlen(media))));
}

TEST(HttpOxRecognition, PrivateRequestWaitsForItsBody)
{
    auto test = [](const char* text, int length) { return CHttpOxSvr::checkRequest(text, length, false); };
    const std::string head = "POST /live/a.xav HTTP/1.1\r\nPrivate-Length: 5\r\n\r\n";
    EXPECT_EQ(sniffFirstRequest(head.data(), static_cast<int>(head.size()), test), SniffedProtocol::incomplete);
    const std::string part = head + "ab";
    EXPECT_EQ(sniffFirstRequest(part.data(), static_cast<int>(part.size()), test), SniffedProtocol::incomplete);
    const std::string whole = head + "abcde";
    EXPECT_EQ(sniffFirstRequest(whole.data(), static_cast<int>(whole.size()), test), SniffedProtocol::privateHttp);
    // Header names are read in any case: the body is waited for all the same.
    const std::string lower = "POST /live/a.xav HTTP/1.1\r\nprivate-length: 5\r\n\r\n";
    EXPECT_EQ(sniffFirstRequest(lower.data(), static_cast<int>(lower.size()), test), SniffedProtocol::incomplete);
    const std::string lowerWhole = lower + "abcde";
    EXPECT_EQ(sniffFirstRequest(lowerWhole.data(), static_cast<int>(lowerWhole.size()), test),
              SniffedProtocol::privateHttp);
}

// ------------------------------------------------------------ manager

TEST_F(HttpOxServerTest, HandOverKeepsTheBytesAndTheCallersProtection)
{
    AddOxSessionOption option;
    option.mustProtect = 1;
    const std::string request = "GET /live/a.xav?channel=1 HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(handOver(request, &option));
    ASSERT_EQ(m_log.made.load(), 1);
    std::lock_guard<std::mutex> lock(m_log.mutex);
    EXPECT_EQ(m_log.firstBytes[0], request);
    EXPECT_EQ(m_log.options[0].mustProtect, 1u);
    EXPECT_EQ(m_manager->getSessionCount(HttpOxCountType::running), 1);
}

TEST_F(HttpOxServerTest, WebSocketWithoutHostComponentIsRefused)
{
    EXPECT_FALSE(handOver("GET /live/a.xav HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"));
    EXPECT_EQ(m_log.made.load(), 0);
    EXPECT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(m_log.made.load(), 1);
}

// The host's carrier of the private protocol over WebSocket.
class CFakeWebSocketCarrier : public IHttpOxWebSocketComponent {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {}; }
    IHttpOxManagedSession* createSession(IHttpOxSessionManager& manager) override { return makeStandIn(manager); }
};

class CFakeWebSocketFactory : public IHttpOxWebSocketComponent::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return new CFakeWebSocketCarrier(); }
};

TEST_F(HttpOxServerTest, WebSocketUpgradeGoesToTheHostsCarrier)
{
    CFakeWebSocketFactory factory;
    ASSERT_TRUE(factory.registerFactory(IHttpOxWebSocketComponent::IFactory::iid()));
    AddOxSessionOption option;
    option.mustProtect = 1;
    EXPECT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\nupgrade: WebSocket\r\n\r\n", &option));
    EXPECT_EQ(m_log.made.load(), 1);
    std::lock_guard<std::mutex> lock(m_log.mutex);
    EXPECT_EQ(m_log.options[0].mustProtect, 1u) << "the carrier does not lift the caller's demand";
    factory.unregisterFactory(IHttpOxWebSocketComponent::IFactory::iid());
}

TEST_F(HttpOxServerTest, EndedSessionGoesOnTheFourthTick)
{
    ASSERT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    CStandInSession* session = made(0);
    ASSERT_NE(session, nullptr);
    const uint64_t collectedAt = m_manager->tick();
    session->on_session_exit(HttpOxWire::exitCode(HttpOxWire::ExitCause::stop));
    EXPECT_EQ(m_manager->getSessionCount(HttpOxCountType::running), 0);
    EXPECT_EQ(m_manager->collectCount(), 1u);
    EXPECT_EQ(m_manager->delayReleaseCount(), 1u) << "its socket is watched until released";
    ASSERT_TRUE(waitUntil([&] { return m_log.alive.load() == 0; }, 6s));
    EXPECT_GE(m_manager->tick() - collectedAt, CHttpOxSvrManager::destroyAfterTicks);
}

TEST_F(HttpOxServerTest, FailedInitIsRefusedAndCollected)
{
    m_log.initFails = 1;
    EXPECT_FALSE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(m_manager->collectCount(), 1u);
}

// Ended sessions waiting for their tick hold no place: however many wait,
// a new connection is taken, and only the places held decide.
TEST_F(HttpOxServerTest, EndedSessionsWaitingDoNotDecideAdmission)
{
    HttpOxMaxConnsConfig caps;
    caps.sessions = 1;
    ASSERT_TRUE(CHttpOxConfig::instance().setConfig(HttpOxSvrConfigMaxConns, &caps, sizeof(caps)));
    for (int i = 0; i < 22; ++i) {
        m_manager->collect(new CStandInSession(*m_manager), nullptr);
    }
    ASSERT_EQ(m_manager->collectCount(), 22u);
    EXPECT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\nCseq: 7\r\n\r\n")) << "22 waiting to go, no place held";
    EXPECT_EQ(m_log.made.load(), 1);
    EXPECT_TRUE(m_manager->takeSessionSlot(made(0), caps.sessions));
    EXPECT_EQ(m_manager->slotCount(), 1u);
}

// A session place goes only to an admitted session, once; the limit counts
// the places held, not the sessions listed.
TEST_F(HttpOxServerTest, SessionPlacesGoToAdmittedSessionsOnly)
{
    for (const char* path : {"/live/a.xav", "/live/b.xav", "/live/c.xav"}) {
        ASSERT_TRUE(handOver(std::string("GET ") + path + " HTTP/1.1\r\n\r\n"));
    }
    EXPECT_EQ(m_manager->waitingCount(), 3u) << "each waits for its admission";
    struct Case {
        size_t session;
        int limit;
        bool placed;
    };
    // In turn: a second request of a holder takes nothing more.
    const Case cases[] = {{0, 2, true}, {0, 2, true}, {1, 2, true}, {2, 2, false}, {2, 0, false}, {2, -1, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(m_manager->takeSessionSlot(made(c.session), c.limit), c.placed) << c.session << " " << c.limit;
    }
    EXPECT_EQ(m_manager->slotCount(), 3u);
    EXPECT_EQ(m_manager->waitingCount(), 0u) << "a session holding a place waits no more";
    made(0)->on_session_exit(HttpOxWire::exitCode(HttpOxWire::ExitCause::stop));
    EXPECT_EQ(m_manager->slotCount(), 2u) << "an ended session gives its place back";
    EXPECT_EQ(m_manager->getSessionCount(HttpOxCountType::running), 2);
}

// A session still waiting for its login holds no place and is ended at the
// first-request deadline; a logged-in one stays.
TEST_F(HttpOxServerTest, LoginNotDoneByTheDeadlineEndsTheSession)
{
    uint32_t seconds = 1;
    ASSERT_TRUE(CHttpOxConfig::instance().setConfig(HttpOxSvrConfigFirstRequestSeconds, &seconds, sizeof(seconds)));
    m_log.admitted = false;
    ASSERT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handOver("GET /live/b.xav HTTP/1.1\r\n\r\n"));
    made(1)->loggedIn = true;
    ASSERT_TRUE(waitUntil([&] { return made(0)->exitCode.load() != 0; }, 4s));
    EXPECT_EQ(made(0)->exitCode.load(), HttpOxWire::exitCode(HttpOxWire::ExitCause::keepAliveTimeout));
    EXPECT_EQ(made(1)->exitCode.load(), 0u);
    EXPECT_EQ(m_manager->getSessionCount(HttpOxCountType::running), 1);
    EXPECT_EQ(m_manager->waitingCount(), 0u);
    EXPECT_EQ(m_manager->slotCount(), 0u) << "neither took a place";
}

TEST_F(HttpOxServerTest, StopSessionByKindAndId)
{
    ASSERT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handOver("GET /live/b.xav HTTP/1.1\r\n\r\n"));
    CStandInSession* live = made(0);
    CStandInSession* talk = made(1);
    talk->kindBits = HttpOxStreamKindBit::talk;
    talk->id = "2";

    HttpOxStopRecord record;
    record.streamKind = HttpOxStopKind::talk;
    EXPECT_TRUE(m_manager->stopSession(httpStopStream, &record, sizeof(record)));
    EXPECT_TRUE(live->stopped.empty());
    EXPECT_EQ(talk->stopped, std::vector<int>{HttpOxStopKind::talk});

    record.sessionId = "99";
    EXPECT_FALSE(m_manager->stopSession(httpStopStream, &record, sizeof(record)));
    record.sessionId = "1";
    record.streamKind = HttpOxStopKind::live;
    EXPECT_TRUE(m_manager->stopSession(httpStopStream, &record, sizeof(record)));
    EXPECT_EQ(live->stopped.size(), 1u);
    EXPECT_FALSE(m_manager->stopSession(httpStopStream, &record, 4));
    EXPECT_FALSE(m_manager->stopSession(static_cast<httpStopType>(1), &record, sizeof(record)));
    EXPECT_FALSE(m_manager->stopSession(httpStopStream, nullptr, sizeof(record)));
}

TEST_F(HttpOxServerTest, PreemptionEndsTheOthersOnly)
{
    ASSERT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handOver("GET /live/b.xav HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handOver("GET /live/c.xav HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(m_manager->preemptOtherSessions(made(2)), 2);
    EXPECT_EQ(made(0)->exitCode, 0x9A0000u);
    EXPECT_EQ(made(2)->exitCode, 0u);
    EXPECT_EQ(m_manager->getSessionCount(HttpOxCountType::running), 1);
}

TEST_F(HttpOxServerTest, CloseRequestsEndOnTheManagersHandler)
{
    ASSERT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handOver("GET /live/b.xav HTTP/1.1\r\n\r\n"));
    made(1)->state = HttpOxSessionRunState::closeRequested;
    m_manager->notifyClose(made(1), 0x65);
    ASSERT_TRUE(waitUntil([&] { return m_manager->getSessionCount(HttpOxCountType::running) == 1; }, 3s));
    EXPECT_EQ(made(1)->exitCode, 0x650000u);
    EXPECT_TRUE(m_manager->upSessionCount(HttpOxCountType::p2p));
    EXPECT_EQ(m_manager->getSessionCount(HttpOxCountType::p2p), 1);
    EXPECT_FALSE(m_manager->upSessionCount(HttpOxCountType::running));
    EXPECT_TRUE(m_manager->downSessionCount(HttpOxCountType::p2p));
}

TEST_F(HttpOxServerTest, StatisticsCountSessionsAndFlows)
{
    ASSERT_TRUE(handOver("GET /live/a.xav HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handOver("GET /vod/b.xav HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handOver("GET /live/c.xav HTTP/1.1\r\n\r\n"));
    made(0)->sent = 4096;
    made(1)->statType = HttpOxStatType::playback;
    made(1)->sent = 2048;
    made(1)->source = "vod-b";
    made(2)->kindBits = HttpOxStreamKindBit::talk;

    Json::Value off;
    m_manager->getStatisticInfo(off, false);
    EXPECT_EQ(off["LiveSessionCount"].asInt(), 1);
    EXPECT_EQ(off["VodSessionCount"].asInt(), 1);
    EXPECT_EQ(off["TalkSessionCount"].asInt(), 1);
    EXPECT_EQ(off["LiveFlow"].asInt(), 0) << "switches off";

    HttpOxMediaFlowCalcConfig calc;
    calc.live_enable = calc.vod_enable = calc.talk_enable = 1;
    ASSERT_TRUE(CHttpOxConfig::instance().setConfig(HpvSvrConfigMediaFlowCalc, &calc, sizeof(calc)));
    made(0)->sent = 4096 + 10240;
    made(1)->sent = 2048 + 1024;
    Json::Value detail;
    m_manager->getStatisticInfo(detail, true);
    EXPECT_EQ(detail["LiveFlow"].asInt(), 10) << "only the flow since the previous call";
    EXPECT_EQ(detail["VodFlow"].asInt(), 1);
    ASSERT_EQ(detail["StreamInfo"]["VodFlow"].size(), 1u);
    EXPECT_EQ(detail["StreamInfo"]["VodFlow"][0]["SourceId"].asString(), "vod-b");
    EXPECT_FALSE(detail.isMember("ExitedStreamInfo"));

    // From the first detailed call on, an ending session leaves its flow.
    made(0)->sent += 3072;
    m_manager->recordExitedFlow(made(0));
    Json::Value next;
    m_manager->getStatisticInfo(next, true);
    ASSERT_EQ(next["ExitedStreamInfo"]["LiveFlow"].size(), 1u);
    EXPECT_EQ(next["ExitedStreamInfo"]["LiveFlow"][0]["OutFlow"].asInt(), 3);
    Json::Value again;
    m_manager->getStatisticInfo(again, true);
    EXPECT_FALSE(again.isMember("ExitedStreamInfo"));
}

// ------------------------------------------------------------ listeners

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

TEST_F(HttpOxServerTest, OwnListenerWaitsForFirstBytesThenDropsSilence)
{
    CHttpOxSvr& server = CHttpOxSvr::instance();
    ASSERT_TRUE(server.startServer(httpOxServerTcp, 0, Json::Value()));
    const int port = server.impl()->listenPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(server.impl()->serverType(), CHttpOxSvrImpl::serverPlain);

    const int speaker = connectTo(port);
    ASSERT_GE(speaker, 0);
    const char request[] = "GET /live/a.xav HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(speaker, request, sizeof(request) - 1, 0), static_cast<ssize_t>(sizeof(request) - 1));
    ASSERT_TRUE(waitUntil([&] { return m_log.made.load() == 1; }, 3s)) << "a session for the first bytes";

    const int silent = connectTo(port);
    ASSERT_GE(silent, 0);
    CHttpOxSvrManager* manager = server.impl()->manager();
    ASSERT_TRUE(waitUntil([&] { return manager->pendingCount() == 1; }, 3s));
    const auto before = std::chrono::steady_clock::now();
    char byte = 0;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "closed by the server";
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 4s) << "the default first-request deadline is 5 s from accept";
    EXPECT_EQ(manager->pendingCount(), 0u);
    EXPECT_EQ(m_log.made.load(), 1);
    ::close(silent);
    ::close(speaker);
    made(0)->on_session_exit(0x10000);
}

// Attackers whose first request trickles in a byte at a time are cut at
// the deadline counted from accept, not kept for as long as they dribble;
// curl is answered meanwhile. The real session reads the request here.
TEST_F(HttpOxServerTest, AFirstRequestThatTricklesIsCutAtTheDeadline)
{
    if (!Host::programAvailable("curl")) {
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    }
    setHttpOxSessionFactory(nullptr);
    uint32_t seconds = 2;
    ASSERT_TRUE(CHttpOxConfig::instance().setConfig(HttpOxSvrConfigFirstRequestSeconds, &seconds, sizeof(seconds)));
    CHttpOxSvr& server = CHttpOxSvr::instance();
    ASSERT_TRUE(server.startServer(httpOxServerTcp, 0, Json::Value()));
    const int port = server.impl()->listenPort();
    ASSERT_GT(port, 0);
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) {
        fds.push_back(connectTo(port));
        ASSERT_GE(fds.back(), 0);
    }
    const std::string head = "GET /live/a.xav HTTP/1.1\r\nHost: a\r\nX-Slow: ";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.resize(200, 'x');
    constexpr int trickleMs = 15000;
    std::vector<long> lasted;
    std::thread attack([&] { lasted = TestSupport::trickleUntilClosed(fds, bytes, trickleMs); });
    std::string code;
    Host::runProgram({"curl", "-s", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                      "http://127.0.0.1:" + std::to_string(port) + "/live/a.xav"},
                     code, 20000);
    attack.join();
    EXPECT_EQ(code.size(), 3u) << code;
    EXPECT_NE(code, "000") << "curl got no answer";
    for (size_t i = 0; i < lasted.size(); ++i) {
        EXPECT_GE(lasted[i], 0) << i << ": still open after " << trickleMs << " ms of trickling";
        EXPECT_LT(lasted[i], trickleMs - 5000) << i << ": a two-second deadline, checked every second";
    }
    for (int fd : fds) {
        ::close(fd);
    }
}

// ------------------------------------------------------------ hostile peers and a real player

// A connection to the server's port from a loopback address of its own
// (127.x.y.z), so that one test can speak for many peers; -1 on failure.
int connectFrom(const std::string& source, int port)
{
    return TestSupport::connectFromAddress(source, port, std::chrono::seconds(10));
}

std::vector<std::string> loopbackAddresses(int third, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back("127.0." + std::to_string(third) + "." + std::to_string(2 + i));
    }
    return out;
}

// Attackers that dribble a request that never ends (a byte every 100 ms),
// one connection per listed address, each reopened as soon as the server
// has closed it, until the object goes.
class CDribblers {
public:
    CDribblers(int port, std::vector<std::string> sources)
        : m_port(port), m_sources(std::move(sources)), m_thread([this] { run(); })
    {
    }
    ~CDribblers()
    {
        m_stop = true;
        m_thread.join();
    }
    int reopened() const { return m_reopened.load(); }

private:
    void run()
    {
        const std::string head = "GET /live/realmonitor.xav?channel=1&subtype=0 HTTP/1.1\r\nHost: a\r\nX-Slow: ";
        std::vector<int> fds(m_sources.size(), -1);
        std::vector<size_t> sent(m_sources.size(), 0);
        while (!m_stop) {
            for (size_t i = 0; i < fds.size(); ++i) {
                char sink[512];
                const ssize_t n = fds[i] >= 0 ? ::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT) : -1;
                if (fds[i] >= 0 && (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))) {
                    ::close(fds[i]);
                    fds[i] = -1;
                    ++m_reopened;
                }
                if (fds[i] < 0) {
                    fds[i] = connectFrom(m_sources[i], m_port);
                    sent[i] = 0;
                    continue;
                }
                const char byte = sent[i] < head.size() ? head[sent[i]] : 'x';
                if (::send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    ++sent[i];
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }

    int m_port;
    std::vector<std::string> m_sources;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// What a client got for a whole GET it sent at once.
namespace Outcome {
inline constexpr int served = 0;   // 200 and the stream's head
inline constexpr int refused = 1;  // the protocol's 503 "OverFlowMaxConnect", then an orderly close
inline constexpr int silent = 2;   // closed without a byte
inline constexpr int reset = 3;
inline constexpr int hung = 4;     // nothing within the receive time-out
inline constexpr int other = 5;
inline constexpr int count = 6;
} // namespace Outcome

struct Reply {
    int outcome = Outcome::other;
    std::string head;
    std::string body;
};

// Reads one reply head (and its Private-Length body); a refusal is read to
// the connection's end.
Reply readReply(int fd)
{
    Reply reply;
    std::string bytes;
    char buffer[4096];
    auto more = [&]() {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
            return 1;
        }
        if (n == 0) return 0;
        return errno == ECONNRESET ? -1 : -2;
    };
    int got = 1;
    while (bytes.find("\r\n\r\n") == std::string::npos && (got = more()) > 0) {
    }
    if (got <= 0) {
        reply.outcome = got == 0 ? (bytes.empty() ? Outcome::silent : Outcome::other)
                                 : (got == -1 ? Outcome::reset : Outcome::hung);
        return reply;
    }
    const size_t end = bytes.find("\r\n\r\n") + 4;
    reply.head = bytes.substr(0, end);
    bytes.erase(0, end);
    if (reply.head.rfind("HTTP/1.1 200", 0) == 0) {
        reply.outcome = Outcome::served;
        return reply;
    }
    if (reply.head.rfind("HTTP/1.1 503", 0) != 0) {
        return reply;
    }
    const size_t at = reply.head.find("Private-Length: ");
    const size_t length = at == std::string::npos ? 0 : std::stoul(reply.head.substr(at + 16));
    while (bytes.size() < length && (got = more()) > 0) {
    }
    reply.body = bytes.substr(0, length);
    while ((got = more()) > 0) {
    }
    // The refusal, then an orderly end: never a reset.
    reply.outcome = got == 0 && reply.body == HttpOxWire::offOverFlowMaxConnect ? Outcome::refused
                    : got == -1                                                ? Outcome::reset
                                                                               : Outcome::other;
    return reply;
}

std::string headValue(const std::string& head, const std::string& name)
{
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

const char* const playerPath = "/live/realmonitor.xav?channel=1&subtype=0";

std::string getRequest(int cseq)
{
    return std::string("GET ") + playerPath + " HTTP/1.1\r\nHost: a\r\nCseq: " + std::to_string(cseq) + "\r\n\r\n";
}

const char* const clipSdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\n"
                            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                            "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000\r\na=control:trackID=1\r\n";

// The server component with its real sessions, without login, playing a
// fake live source that replays the test clip.
class HttpOxPlayerTest : public HttpOxServerTest {
protected:
    void SetUp() override
    {
        HttpOxServerTest::SetUp();
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        std::string error;
        if (clip.empty() || !TestSupport::readMediaFrames(clip, m_source.frames, error)) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing " << error;
        }
        registerUnicastMediaSessionFactory();
        m_source.sdp = clipSdp;
        setHttpOxSessionFactory(nullptr);
        CHttpOxSvr::instance(); // installs the default procedures, replaced below
        CHttpOxConfig& config = CHttpOxConfig::instance();
        uint32_t none = HttpOxAuthType::none;
        ASSERT_TRUE(config.setConfig(HttpOxSvrConfigAuthType, &none, sizeof none));
        Corsa::LiveSourceCreateProc live = m_source.proc();
        ASSERT_TRUE(config.setConfig(HttpOxSvrConfigLiveSourceProc, &live, sizeof live));
        uint32_t seconds = 2;
        ASSERT_TRUE(config.setConfig(HttpOxSvrConfigFirstRequestSeconds, &seconds, sizeof seconds));
        ASSERT_TRUE(CHttpOxSvr::instance().startServer(httpOxServerTcp, 0, Json::Value()));
        m_port = CHttpOxSvr::instance().impl()->listenPort();
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override
    {
        CHttpOxSvr::instance().stopSvr(true);
        Corsa::LiveSourceCreateProc hostLive(&CHttpLiveStreamSource::create);
        CHttpOxConfig::instance().setConfig(HttpOxSvrConfigLiveSourceProc, &hostLive, sizeof hostLive);
        EXPECT_TRUE(waitUntil([&] { return m_source.counters.alive.load() == 0; }, 10s)) << "sources left";
        HttpOxServerTest::TearDown();
    }
    CHttpOxSvrManager* server() { return CHttpOxSvr::instance().impl()->manager(); }

    MulticastTest::CFakeSourceFactory m_source;
    int m_port = 0;
};

// curl plays the stream for seconds: the '$' packets it got.
size_t curlPlay(int port, int seconds, std::string& head)
{
    TestSupport::CTempFolder out("httpox-player");
    std::string output;
    Host::runProgram({"curl", "-sS", "-N", "--raw", "--max-time", std::to_string(seconds), "-D",
                      out.file("head.txt"), "-o", out.file("body"),
                      "http://127.0.0.1:" + std::to_string(port) + playerPath},
                     output, (seconds + 20) * 1000);
    std::string body;
    TestSupport::readFile(out.file("head.txt"), head);
    TestSupport::readFile(out.file("body"), body);
    size_t packets = 0;
    for (size_t at = body.find('$'); at != std::string::npos; at = body.find('$', at + 1)) {
        ++packets;
    }
    return packets;
}

// Connections that dribble a request forever, from the player's own address
// (more than its waiting cap) and from many others, all reopened as they are
// closed, and then a burst of whole requests from many addresses: the
// player keeps getting frames, the burst is answered (served while session
// places last, then the protocol's refusal), and an over-limit player is
// refused by the protocol, never reset or silently closed.
TEST_F(HttpOxPlayerTest, DribblersAndABurstLeaveThePlayerItsPlace)
{
    if (!Host::programAvailable("curl")) {
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    }
    const int places = HttpOxMaxConnsConfig().sessions;
    std::vector<std::string> attackers(40, "127.0.0.1");
    for (const std::string& address : loopbackAddresses(1, 40)) attackers.push_back(address);
    CDribblers dribblers(m_port, attackers);
    ASSERT_TRUE(waitUntil([&] { return server()->waitingCount() >= 60; }, 5s)) << server()->waitingCount();

    std::string playerHead;
    size_t playerPackets = 0;
    std::thread player([&] { playerPackets = curlPlay(m_port, 8, playerHead); });
    struct Joiner {
        std::thread& thread;
        ~Joiner()
        {
            if (thread.joinable()) thread.join();
        }
    } joiner{player};
    ASSERT_TRUE(waitUntil([&] { return server()->slotCount() == 1; }, 5s)) << "the player got its place";

    // The burst: every request whole and at once, two per address.
    const int burstSize = 300;
    const std::vector<std::string> sources = loopbackAddresses(2, burstSize / 2);
    std::vector<int> burst;
    for (int i = 0; i < burstSize; ++i) {
        const int fd = connectFrom(sources[static_cast<size_t>(i) % sources.size()], m_port);
        ASSERT_GE(fd, 0);
        const std::string request = getRequest(i + 1);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        burst.push_back(fd);
    }
    int outcomes[Outcome::count] = {};
    std::vector<int> held; // served ones keep their place until the end
    for (int fd : burst) {
        const Reply reply = readReply(fd);
        ++outcomes[reply.outcome];
        if (reply.outcome == Outcome::served) {
            held.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    const std::string tally = "served " + std::to_string(outcomes[Outcome::served]) + ", refused " +
                              std::to_string(outcomes[Outcome::refused]) + ", silent " +
                              std::to_string(outcomes[Outcome::silent]) + ", reset " +
                              std::to_string(outcomes[Outcome::reset]) + ", hung " +
                              std::to_string(outcomes[Outcome::hung]) + ", other " +
                              std::to_string(outcomes[Outcome::other]);
    RecordProperty("burst", tally);
    EXPECT_EQ(outcomes[Outcome::silent], 0) << tally;
    EXPECT_EQ(outcomes[Outcome::reset], 0) << tally;
    EXPECT_EQ(outcomes[Outcome::hung], 0) << tally;
    EXPECT_EQ(outcomes[Outcome::other], 0) << tally;
    EXPECT_LE(outcomes[Outcome::served], places - 1) << "the player holds one place";
    EXPECT_GE(outcomes[Outcome::refused], burstSize - places);

    // Every place taken: one more player, by curl, reads the refusal.
    for (int i = 0; server()->slotCount() < static_cast<size_t>(places) && i < places; ++i) {
        const int fd = connectFrom("127.0.3.2", m_port);
        ASSERT_GE(fd, 0);
        const std::string request = getRequest(1);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        const Reply reply = readReply(fd);
        ASSERT_EQ(reply.outcome, Outcome::served) << reply.head;
        held.push_back(fd);
    }
    ASSERT_EQ(server()->slotCount(), static_cast<size_t>(places));
    TestSupport::CTempFolder out("httpox-refused");
    std::string code;
    const int exit = Host::runProgram({"curl", "-sS", "--max-time", "5", "-o", out.file("body"), "-w", "%{http_code}",
                                       "http://127.0.0.1:" + std::to_string(m_port) + playerPath},
                                      code, 20000);
    std::string body;
    TestSupport::readFile(out.file("body"), body);
    EXPECT_EQ(exit, 0) << "an orderly end, not a reset: " << code;
    EXPECT_EQ(code, "503");
    EXPECT_EQ(body, HttpOxWire::offOverFlowMaxConnect);

    for (int fd : held) ::close(fd);
    player.join();
    EXPECT_EQ(playerHead.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << playerHead;
    EXPECT_GT(playerPackets, 100u) << "the player got frames all along";
    EXPECT_GT(dribblers.reopened(), static_cast<int>(attackers.size())) << "the dribblers were cut and came back";
}

// The Session-Id of each connection is drawn afresh: 32 bits wide, never
// repeated across connections, and none of the alignment a heap address
// would show.
TEST_F(HttpOxPlayerTest, SessionIdsAreRandomAcrossConnections)
{
    std::vector<uint64_t> ids;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectFrom("127.0.4.2", m_port);
        ASSERT_GE(fd, 0);
        const std::string request = getRequest(1);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        const Reply reply = readReply(fd);
        ::close(fd);
        ASSERT_EQ(reply.outcome, Outcome::served) << reply.head;
        const std::string id = headValue(reply.head, HttpOxWire::hSessionId);
        ASSERT_FALSE(id.empty()) << reply.head;
        ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        ids.push_back(std::stoull(id));
        EXPECT_LE(ids.back(), 0xFFFFFFFFull) << id;
        // Each session's source goes before the next, so that places last.
        ASSERT_TRUE(waitUntil([&] { return server()->slotCount() == 0; }, 5s));
    }
    std::vector<uint64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an id came back";
    EXPECT_FALSE(std::all_of(ids.begin(), ids.end(), [](uint64_t id) { return id % 16 == 0; }))
        << "every id aligned as an address is";
}

// The host's protection demand on a connection it hands to the RTSP port
// holds for the real session: a plain stream over plain TCP is refused with
// 461 and nothing is played; without the demand the same request plays.
TEST_F(HttpOxPlayerTest, HostsProtectionDemandRefusesAPlainStream)
{
    RtspSvrSessionConfig previous = sharedSessionConfig();
    CRtspSvr* rtsp = CRtspSvr::create();
    ASSERT_NE(rtsp, nullptr);
    rtsp->setConfig(RtspSvrSessionConfig());
    Tessel::CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(Tessel::CSockAddrStorage("127.0.0.1", 0), true), 0);
    Tessel::CSockAddrStorage bound;
    ASSERT_EQ(acceptor.GetLocalAddr(bound), 0);
    struct Case {
        int32_t protection;
        const char* status;
    };
    const Case cases[] = {{0, "HTTP/1.1 200 "}, {Corsa::SessionProtection::required, "HTTP/1.1 461 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protection);
        const int fd = connectTo(bound.GetPort());
        ASSERT_GE(fd, 0);
        auto sock = std::make_shared<Tessel::CSockStream>();
        ASSERT_EQ(acceptor.Accept(*sock), 0);
        Corsa::AddSessionOption given;
        given.words[Corsa::SessionProtection::word] = c.protection;
        ASSERT_EQ(rtsp->addNewConnect(sock, getRequest(1).c_str(), &given), 0);
        sock.reset();
        const Reply reply = readReply(fd);
        ::close(fd);
        EXPECT_EQ(reply.head.rfind(c.status, 0), 0u) << reply.head;
        ASSERT_TRUE(waitUntil([&] { return server()->slotCount() == 0; }, 5s));
    }
    rtsp->stop(true, true);
    rtsp->Close();
    replaceSharedSessionConfig(previous);
}

// With no session place at all, each listener answers a whole request with
// the protocol's refusal and an orderly end, and makes no session; curl
// reads it over plain TCP and over TLS.
TEST_F(HttpOxServerTest, WithoutPlacesBothListenersRefuseByTheProtocol)
{
    if (!Host::programAvailable("curl")) {
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    }
    HttpOxMaxConnsConfig caps;
    caps.sessions = 0;
    ASSERT_TRUE(CHttpOxConfig::instance().setConfig(HttpOxSvrConfigMaxConns, &caps, sizeof(caps)));
    TestSupport::CTempFolder folder("httpox-refusal");
    std::string error;
    const std::string pem = folder.file("identity.pem");
    ASSERT_TRUE(Host::ensureSelfSignedPem(pem, error)) << error;
    for (const bool tls : {false, true}) {
        Json::Value settings;
        settings["Ssl"]["PemPath"] = pem;
        CHttpOxSvr& server = CHttpOxSvr::instance();
        ASSERT_TRUE(server.startServer(tls ? httpOxServerTls : httpOxServerTcp, 0, settings));
        const std::string url = std::string(tls ? "https" : "http") + "://127.0.0.1:" +
                                std::to_string(server.impl()->listenPort()) + "/live/a.xav?channel=1";
        std::string code;
        const int exit = Host::runProgram(
            {"curl", "-sS", "-k", "--max-time", "5", "-o", folder.file("body"), "-w", "%{http_code}", url}, code, 20000);
        std::string body;
        TestSupport::readFile(folder.file("body"), body);
        EXPECT_EQ(exit, 0) << (tls ? "tls: " : "plain: ") << code;
        EXPECT_EQ(code, "503") << tls;
        EXPECT_EQ(body, HttpOxWire::offOverFlowMaxConnect) << tls;
        EXPECT_EQ(m_log.made.load(), 0) << "no session for a refusal";
        server.stopSvr(true);
    }
}

TEST_F(HttpOxServerTest, HandOverIgnoresClearingByAPlainListener)
{
    CHttpOxSvr& server = CHttpOxSvr::instance();
    ASSERT_TRUE(server.startServer(httpOxServerTcp, 0, Json::Value()));
    auto sock = std::make_shared<Tessel::CSockStream>();
    Tessel::CSockStream client;
    ASSERT_TRUE(TestSupport::openLoopbackPair(*sock, client));
    Memory::TSharedPtr<Tessel::CSock> base = sock;
    AddOxSessionOption option;
    option.mustProtect = 1;
    const std::string request = "GET /live/a.xav HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(server.addNewConnect(base, request.data(), static_cast<int>(request.size()), &option));
    EXPECT_EQ(option.mustProtect, 1u);
    EXPECT_TRUE(server.startServer(static_cast<httpOxServerType>(3), 0, Json::Value())) << "no listener of its own";
    Memory::TSharedPtr<Tessel::CSock> none;
    EXPECT_FALSE(server.addNewConnect(none, request.data(), 4, &option));
    std::lock_guard<std::mutex> lock(g_madeMutex);
    for (CStandInSession* s : g_made) s->on_session_exit(0x10000);
}

TEST_F(HttpOxServerTest, RunningTlsListenerMakesHandOversRequireProtection)
{
    TestSupport::CTempFolder folder("httpox-tls");
    std::string error;
    const std::string pem = folder.file("identity.pem");
    ASSERT_TRUE(Host::ensureSelfSignedPem(pem, error)) << error;
    Json::Value settings;
    settings["Ssl"]["PemPath"] = pem;
    CHttpOxSvr& server = CHttpOxSvr::instance();
    ASSERT_TRUE(server.startServer(httpOxServerTls, 0, settings));
    EXPECT_EQ(server.impl()->serverType(), CHttpOxSvrImpl::serverTls);
    auto sock = std::make_shared<Tessel::CSockStream>();
    m_clients.push_back(std::make_unique<Tessel::CSockStream>());
    ASSERT_TRUE(TestSupport::openLoopbackPair(*sock, *m_clients.back()));
    Memory::TSharedPtr<Tessel::CSock> base = sock;
    AddOxSessionOption option;
    const std::string request = "GET /live/a.xav HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(server.addNewConnect(base, request.data(), static_cast<int>(request.size()), &option));
    EXPECT_EQ(option.mustProtect, 1u);
    server.stopSvr(true);
    EXPECT_EQ(server.impl()->serverType(), CHttpOxSvrImpl::serverNone);
}

TEST_F(HttpOxServerTest, RtspPortHandsPrivateRequestsOver)
{
    RtspSvrSessionConfig previous = sharedSessionConfig();
    CRtspSvr* rtsp = CRtspSvr::create();
    ASSERT_NE(rtsp, nullptr);
    rtsp->setConfig(RtspSvrSessionConfig());
    ASSERT_EQ(rtsp->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    Tessel::CSockAddrStorage bound;
    ASSERT_EQ(rtsp->getLocalAddr(bound), 0);
    const int port = bound.GetPort();

    // Written in two pieces: the intake waits for the announced body.
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string head = "POST /live/a.xav?channel=1 HTTP/1.1\r\nPrivate-Length: 4\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    std::this_thread::sleep_for(200ms); // let the intake read the head alone
    EXPECT_EQ(m_log.made.load(), 0) << "no hand-over before the body";
    ASSERT_EQ(::send(fd, "body", 4, 0), 4);
    ASSERT_TRUE(waitUntil([&] { return m_log.made.load() == 1; }, 3s));
    {
        std::lock_guard<std::mutex> lock(m_log.mutex);
        EXPECT_EQ(m_log.firstBytes[0], head + "body");
    }
    ::close(fd);

    // A '#' envelope is decoded, sorted again and handed over with its settings.
    initFlumenRtsvMsgEncryptComponent();
    auto modifier = Component::createComponentObject<IMessageModifier>(nullptr, Component::ClassID("Local.RtsvMsgEncrypt"));
    ASSERT_TRUE(modifier);
    const std::string plain = "GET /live/b.xav?channel=2 HTTP/1.1\r\n\r\n";
    Corsa::CMediaFrame in(plain.size());
    in.append(plain.data(), plain.size());
    Corsa::CMediaFrame envelope;
    ASSERT_GE(modifier->encode(in, envelope), 0);
    const int fd2 = connectTo(port);
    ASSERT_GE(fd2, 0);
    ASSERT_EQ(::send(fd2, envelope.getBuffer(), envelope.size(), 0), static_cast<ssize_t>(envelope.size()));
    ASSERT_TRUE(waitUntil([&] { return m_log.made.load() == 2; }, 3s));
    {
        std::lock_guard<std::mutex> lock(m_log.mutex);
        EXPECT_EQ(m_log.options[1].msgEncryptType, HttpOxMsgEncrypt::envelope);
        EXPECT_EQ(m_log.firstBytes[1].substr(0, 1), "#");
    }
    ::close(fd2);
    rtsp->stop(true, true);
    rtsp->Close();
    replaceSharedSessionConfig(previous);
    std::lock_guard<std::mutex> lock(g_madeMutex);
    for (CStandInSession* s : g_made) s->on_session_exit(0x10000);
}

// A '#' envelope of the text, as a client of the enveloped protocol sends it.
std::string envelopeOf(const std::string& plain)
{
    initFlumenRtsvMsgEncryptComponent();
    auto modifier = Component::createComponentObject<IMessageModifier>(nullptr, Component::ClassID("Local.RtsvMsgEncrypt"));
    if (!modifier) return std::string();
    Corsa::CMediaFrame in(plain.size());
    in.append(plain.data(), plain.size());
    Corsa::CMediaFrame envelope;
    if (modifier->encode(in, envelope) < 0) return std::string();
    return std::string(reinterpret_cast<const char*>(envelope.getBuffer()), envelope.size());
}

// What the host says of a connection it hands to the RTSP port reaches the
// private server's session: a trusted origin as "no login again", the
// protection word as the demand for a protected stream; the session flag
// the service writes and any other value are neither.
TEST_F(HttpOxServerTest, RtspPortPassesTheHostsFlagsOn)
{
    struct Case {
        int32_t origin;
        int32_t protection;
        int32_t sessionFlag;
        bool enveloped; // parked first, then sent in a '#' envelope
        uint32_t preAuthenticated;
        uint32_t mustProtect;
    };
    using Corsa::SessionOrigin::notGiven;
    using Corsa::SessionOrigin::trusted;
    const uint32_t set = AddOxSessionOption::flagSet;
    const Case cases[] = {
        {notGiven, 0, 0, false, 0, 0},
        {trusted, 0, 0, false, set, 0},
        {notGiven, Corsa::SessionProtection::required, 0, false, 0, set},
        {trusted, Corsa::SessionProtection::required, 1, false, set, set},
        {notGiven, 0, 1, false, 0, 0},
        {0, 2, 0, false, 0, 0},
        {3, -1, 0, false, 0, 0},
        {trusted, Corsa::SessionProtection::required, 0, true, set, set},
        {notGiven, 0, 0, true, 0, 0},
    };
    RtspSvrSessionConfig previous = sharedSessionConfig();
    CRtspSvr* rtsp = CRtspSvr::create();
    ASSERT_NE(rtsp, nullptr);
    rtsp->setConfig(RtspSvrSessionConfig());
    const std::string request = "GET /live/a.xav?channel=1 HTTP/1.1\r\n\r\n";
    const std::string envelope = envelopeOf(request);
    ASSERT_FALSE(envelope.empty());
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " protection " << c.protection << " flag "
                                        << c.sessionFlag << (c.enveloped ? " enveloped" : ""));
        auto server = std::make_shared<Tessel::CSockStream>();
        m_clients.push_back(std::make_unique<Tessel::CSockStream>());
        Tessel::CSockStream& client = *m_clients.back();
        ASSERT_TRUE(TestSupport::openLoopbackPair(*server, client));
        Corsa::AddSessionOption given;
        given.originKind = c.origin;
        given.words[Corsa::SessionProtection::word] = c.protection;
        given.words[6] = c.sessionFlag;
        if (c.enveloped) {
            ASSERT_EQ(rtsp->addNewConnect(server, nullptr, &given), 0);
            ASSERT_EQ(client.Send_n(envelope.data(), envelope.size(), 2000000), static_cast<int>(envelope.size()));
        } else {
            ASSERT_EQ(rtsp->addNewConnect(server, request.c_str(), &given), 0);
        }
        ++made;
        ASSERT_TRUE(waitUntil([&] { return m_log.made.load() == made; }, 5s));
        std::lock_guard<std::mutex> lock(m_log.mutex);
        const AddOxSessionOption& got = m_log.options.back();
        EXPECT_EQ(got.preAuthenticated, c.preAuthenticated);
        EXPECT_EQ(got.mustProtect, c.mustProtect);
        EXPECT_EQ(got.msgEncryptType, c.enveloped ? HttpOxMsgEncrypt::envelope : HttpOxMsgEncrypt::none);
        EXPECT_EQ(m_log.firstBytes.back(), c.enveloped ? envelope : request) << "the bytes as they came";
    }
    rtsp->stop(true, true);
    rtsp->Close();
    replaceSharedSessionConfig(previous);
    std::lock_guard<std::mutex> lock(g_madeMutex);
    for (CStandInSession* s : g_made) s->on_session_exit(0x10000);
}

// A UDT or QUIC connection handed over before its first request is read
// through the host's converter of that transport, in pieces, and reaches the
// private server with the host's flags; without the converters it is not
// served at all.
TEST_F(HttpOxServerTest, UdtAndQuicHandOversAreReadThroughTheHostsConverters)
{
    RtspSvrSessionConfig previous = sharedSessionConfig();
    const std::string head = "GET /live/a.xav?channel=1 HTTP/1.1\r\n";
    const std::string request = head + "\r\n";
    Corsa::AddSessionOption given;
    given.originKind = Corsa::SessionOrigin::trusted;
    given.words[Corsa::SessionProtection::word] = Corsa::SessionProtection::required;
    {
        TestSupport::CLoopbackSockConverters converters;
        CRtspSvr* rtsp = CRtspSvr::create();
        ASSERT_NE(rtsp, nullptr);
        rtsp->setConfig(RtspSvrSessionConfig());
        int made = 0;
        for (const Tessel::CSock::SOCKET_TYPE type : {Tessel::CSock::SOCK_TYPE_UDT, Tessel::CSock::SOCK_TYPE_QUIC}) {
            SCOPED_TRACE(static_cast<int>(type));
            const int readsBefore = converters.counts().receives.load();
            auto server = std::make_shared<Tessel::CSockStream>(type);
            m_clients.push_back(std::make_unique<Tessel::CSockStream>());
            Tessel::CSockStream& client = *m_clients.back();
            ASSERT_TRUE(TestSupport::openLoopbackPair(*server, client));
            ASSERT_EQ(server->GetType(), type);
            ASSERT_EQ(rtsp->sessionManager()->addNewConnect(server, nullptr, &given), 0);
            ASSERT_EQ(client.Send_n(head.data(), head.size(), 2000000), static_cast<int>(head.size()));
            ASSERT_TRUE(waitUntil([&] { return converters.counts().receives.load() > readsBefore; }, 5s));
            EXPECT_EQ(m_log.made.load(), made) << "no hand-over before the blank line";
            ASSERT_EQ(client.Send_n("\r\n", 2, 2000000), 2);
            ++made;
            ASSERT_TRUE(waitUntil([&] { return m_log.made.load() == made; }, 5s));
            EXPECT_GE(converters.counts().receives.load(), readsBefore + 2);
            std::lock_guard<std::mutex> lock(m_log.mutex);
            EXPECT_EQ(m_log.firstBytes.back(), request);
            EXPECT_EQ(m_log.options.back().preAuthenticated, AddOxSessionOption::flagSet);
            EXPECT_EQ(m_log.options.back().mustProtect, AddOxSessionOption::flagSet);
        }
        rtsp->stop(true, true);
        rtsp->Close();
    }
    // A manager made while the host has no converters cannot read them.
    CRtspSvr* rtsp = CRtspSvr::create();
    ASSERT_NE(rtsp, nullptr);
    rtsp->setConfig(RtspSvrSessionConfig());
    const int madeBefore = m_log.made.load();
    for (const Tessel::CSock::SOCKET_TYPE type : {Tessel::CSock::SOCK_TYPE_UDT, Tessel::CSock::SOCK_TYPE_QUIC}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto server = std::make_shared<Tessel::CSockStream>(type);
        Tessel::CSockStream client;
        ASSERT_TRUE(TestSupport::openLoopbackPair(*server, client));
        ASSERT_EQ(rtsp->sessionManager()->addNewConnect(server, nullptr, &given), 0);
        server.reset();
        ASSERT_EQ(client.Send_n(request.data(), request.size(), 2000000), static_cast<int>(request.size()));
        // The manager lets the connection go: the client reads its end.
        char byte = 0;
        int got = 0;
        ASSERT_TRUE(waitUntil([&] { return (got = client.Recv(&byte, 1)) < 0; }, 5s)) << got;
    }
    EXPECT_EQ(m_log.made.load(), madeBefore);
    rtsp->stop(true, true);
    rtsp->Close();
    replaceSharedSessionConfig(previous);
    std::lock_guard<std::mutex> lock(g_madeMutex);
    for (CStandInSession* s : g_made) s->on_session_exit(0x10000);
}

} // namespace
