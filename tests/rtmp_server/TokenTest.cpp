// Plays and publishes carry a stream-URL token bound to their stream: none,
// another stream's, or one the token centre no longer takes ends the
// connection.
#include "ServerFixture.h"

#include "AuthCenter/StreamUrlService.h"
#include "Flumen/IStreamUrlService.h"
#include "SecurityUnit/ITokenCenter.h"

#include <Component/Component.h>

#include <string>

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
