// Plays and publishes carry a stream-URL token bound to their stream: none,
// another stream's, or one the token centre no longer takes ends the
// connection.
#include "ServerFixture.h"

#include "AuthCenter/StreamUrlService.h"
#include "Flumen/IStreamUrlService.h"
#include "SecurityUnit/ITokenCenter.h"
#include "support/WaitUntil.h"

#include <Component/Component.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace RtmpServerTest;
using namespace Ostrel::Flumen;

namespace {

// Takes the token "good" only.
class CTestTokenCenter : public SecurityUnit::ITokenCenter {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CTestTokenCenter", 1, 0, 0, "", __DATE__); }
    bool verifyToken(const char* token) override { return token && std::string(token) == "good"; }
};

class CTestTokenCenterFactory : public SecurityUnit::ITokenCenter::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_center; }

private:
    CTestTokenCenter m_center;
};

// The stream part of a URL with a token of `token` bound to `boundTo`.
std::string withToken(const std::string& stream, const std::string& token, const std::string& boundTo)
{
    return stream + ";token=" + token + "." + CStreamUrlService::urlTag(boundTo, token);
}

class TokenTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped()) return;
        initStreamUrlServiceComponent();
        m_tokens.add(m_centerFactory, SecurityUnit::ITokenCenter::IFactory::iid());
        m_tokens.registerAll();
        ASSERT_TRUE(setInt(RtmpSvrConfigTokenCheck, rtmpTokenWhenService));
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        m_tokens.unregisterAll();
    }

    CTestTokenCenterFactory m_centerFactory;
    Host::CComponentTable m_tokens;
};

bool plays(int port, const std::string& name)
{
    CClient client(port);
    if (!client.handshake() || !client.connect("live") || client.createStream() != 1 || !client.play(name))
        return false;
    int media = 0;
    return client.until([&](const Got& g) { return g.media() && ++media >= 3; });
}

bool publishes(int port, const std::string& name)
{
    CClient client(port);
    if (!client.handshake() || !client.connect("live") || client.createStream() != 1 || !client.publish(name))
        return false;
    return client.until([](const Got& g) { return g.code == "NetStream.Publish.Start"; });
}

} // namespace

TEST_F(TokenTest, PlaysAndPublishesNeedTheirOwnValidToken)
{
    EXPECT_TRUE(plays(port(), withToken("1", "good", "live/1")));
    EXPECT_FALSE(plays(port(), "1")) << "no token";
    EXPECT_FALSE(plays(port(), withToken("1", "good", "live/2"))) << "another stream's token";
    EXPECT_FALSE(plays(port(), withToken("1", "expired", "live/1"))) << "a token the centre refuses";
    EXPECT_TRUE(publishes(port(), withToken("pub", "good", "live/pub")));
    EXPECT_FALSE(publishes(port(), "pub")) << "publishing is checked like playing";
    EXPECT_FALSE(publishes(port(), withToken("pub", "good", "live/1")));
    // The sink is named after the stream, without its token.
    std::lock_guard<std::mutex> g(m_sinkMutex);
    ASSERT_EQ(1u, m_sinks.size());
    EXPECT_EQ("live/pub", m_sinks[0]->name);
}

// The stream-URL service makes RTMP URLs whose token is bound to the path
// the server checks, so the same URL verifies there.
TEST(RtmpStreamUrls, TokenIsBoundToTheStreamPath)
{
    EXPECT_EQ("live/1", CStreamUrlService::boundText(IStreamUrlService::protocolRtmp, "rtmp://10.0.0.1:1935/live/1"));
    EXPECT_EQ("vod/a.mp4", CStreamUrlService::boundText(IStreamUrlService::protocolRtmp, "rtmps://h/vod/a.mp4"));
    EXPECT_EQ("", CStreamUrlService::boundText(IStreamUrlService::protocolRtmp, "rtmp://h"));
    EXPECT_EQ("rtsp://h/x", CStreamUrlService::boundText(IStreamUrlService::protocolRtsp, "rtsp://h/x"));
}

namespace {

// The host's flow observer: subscribes every play, asks for a report every
// 300 ms and records what it is told.
class CTestObserver : public IRtmpSvrSessionObserver {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CTestObserver", 1, 0, 0, "", __DATE__); }
    bool flowSubscription(FlowSubscribe& subscribe) override
    {
        std::lock_guard<std::mutex> g(m);
        subscribed.push_back(subscribe.name ? subscribe.name : "");
        return true;
    }
    int notifyFlowInfo(FlowInfo& info) override
    {
        std::lock_guard<std::mutex> g(m);
        reports.push_back({info.flow, info.name ? info.name : "", info.end != 0});
        return 0;
    }
    int getNotifyStrategy(Corsa::FlowNotifyStrategy& strategy) override
    {
        strategy.mode = 0;
        strategy.value = 300;
        return 0;
    }
    struct Report {
        uint64_t flow;
        std::string name;
        bool end;
    };
    std::mutex m;
    std::vector<std::string> subscribed;
    std::vector<Report> reports;
};

class CTestObserverFactory : public IRtmpSvrSessionObserver::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &observer; }
    CTestObserver observer;
};

} // namespace

// Flow reports of a play: periodic ones while it plays, a last one with the
// end flag when it ends; their flows add up to what was sent.
TEST_F(ServerTest, FlowObserverFollowsAPlay)
{
    CTestObserverFactory factory;
    Host::CComponentTable table;
    table.add(factory, IRtmpSvrSessionObserver::IFactory::iid());
    table.registerAll();
    {
        CClient client(port());
        ASSERT_TRUE(client.handshake() && client.connect("live") && client.createStream() == 1);
        ASSERT_TRUE(client.play("1"));
        int media = 0;
        ASSERT_TRUE(client.until([&](const Got& g) { return g.media() && ++media >= 200; }));
    }
    const bool ended = TestSupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(factory.observer.m);
            return !factory.observer.reports.empty() && factory.observer.reports.back().end;
        },
        std::chrono::seconds(10));
    server().stopsvr(true);
    table.unregisterAll();
    std::lock_guard<std::mutex> g(factory.observer.m);
    ASSERT_TRUE(ended);
    EXPECT_EQ(factory.observer.subscribed, (std::vector<std::string>{"live/1"}));
    ASSERT_GE(factory.observer.reports.size(), 2u) << "periodic reports before the last";
    uint64_t total = 0;
    for (size_t i = 0; i < factory.observer.reports.size(); ++i) {
        EXPECT_EQ("live/1", factory.observer.reports[i].name);
        EXPECT_EQ(i + 1 == factory.observer.reports.size(), factory.observer.reports[i].end);
        total += factory.observer.reports[i].flow;
    }
    EXPECT_GT(total, 50000u);
}
