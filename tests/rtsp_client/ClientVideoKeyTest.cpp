// The video-key exchange a description asks for: the public key goes out in
// a GET_PARAMETER, the answer's key makes the session ready, and later
// GET_PARAMETER answers (keep-alive) are ordinary answers again.
#include "ClientTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "Component/Component.h"
#include "Fundus/Version.h"
#include "SecurityUnit/IVkExchange.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

const char* const publicKey = "-----BEGIN TEST KEY-----";
const char* const goodKey = "good-video-key";

// Stands in for the host's exchange: hands out a fixed public key and
// accepts exactly one key block.
class CFakeVkExchange : public SecurityUnit::IVkExchange {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFakeVkExchange", 1, 0, 0, "", ""); }
    bool setConfig(int type, const void*, int length) override { return type == 1 && length == 136; }
    bool getPublicKeyInfo(SecurityUnit::VkKeyInfo& info) override
    {
        info.length = static_cast<int32_t>(strlen(publicKey));
        memcpy(info.data, publicKey, strlen(publicKey));
        return true;
    }
    bool setEncKeyInfo(const SecurityUnit::VkKeyInfo& info) override
    {
        return info.length == static_cast<int32_t>(strlen(goodKey)) && memcmp(info.data, goodKey, info.length) == 0;
    }
};

class CFakeVkFactory : public SecurityUnit::IVkExchange::IFactory {
public:
    const char* getClassID() override { return "Local.GMVKEK"; }
    Component::IUnknown* create() override { return new CFakeVkExchange(); }
};

std::string base64(const std::string& bytes)
{
    char out[256] = {};
    Utils::base64Encode(out, sizeof out, bytes.data(), static_cast<int>(bytes.size()));
    return out;
}

std::string header(const std::string& text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ": ");
    return at == std::string::npos ? std::string() : text.substr(at + name.size() + 4, text.find("\r\n", at + 2) - at - name.size() - 4);
}

struct KeyCase {
    const char* name;
    std::string key;
    bool ready;
};

class VideoKey : public ::testing::TestWithParam<KeyCase> {
protected:
    static void SetUpTestSuite()
    {
        static CFakeVkFactory factory;
        Component::registerFactoryOnce(factory, "Flumen::VkExchange");
    }
};

TEST_P(VideoKey, KeyAnswerDecidesAndKeepAliveAnswersStayOrdinary)
{
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=vk\r\nt=0 0\r\na=vkencryptalg:SM4|SM2|\r\n"
                            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track0\r\n";
    std::atomic<bool> keyAnswered{false};
    CFakeServer server([&](const CFakeServer::Request& r) {
        if (r.method == "OPTIONS")
            return reply(r, "200 OK", "Public: DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n");
        if (r.method == "DESCRIBE")
            return reply(r, "200 OK", "Content-Type: application/sdp\r\n", sdp);
        if (r.method == "GET_PARAMETER") {
            if (!keyAnswered.exchange(true))
                return reply(r, "200 OK", "Content-Type: text/parameters\r\n", GetParam().key);
            return reply(r, "200 OK", "Session: 7\r\n");
        }
        if (r.method == "SETUP")
            return reply(r, "200 OK", "Transport: " + header(r.text, "Transport") + "\r\nSession: 7;timeout=2\r\n");
        return reply(r, "200 OK", "Session: 7\r\n");
    });
    COwner owner;
    auto* client = new CTestClient();
    client->settings().limit_alive_interval = false;
    ASSERT_EQ(client->init(server.url().c_str(), owner.GetID(), -1, false, CTestClient::MsgProc()), 0);
    if (!GetParam().ready) {
        long code = 0;
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 10s, &code));
        EXPECT_EQ(code, static_cast<long>(rtspCodeSendFailed));
        EXPECT_EQ(owner.count(MSG_RTSP_READY), 0);
    } else {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 10s));
        auto requests = server.requests();
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests[2].method, "GET_PARAMETER");
        EXPECT_NE(requests[2].text.find(std::string("\r\n\r\nPublicKey:") + publicKey), std::string::npos)
            << requests[2].text;
        ASSERT_EQ(client->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 10s));
        size_t before = server.requests().size();
        std::this_thread::sleep_for(3500ms);
        // Keep-alive GET_PARAMETERs were answered without a key, and the session lives.
        EXPECT_GE(server.requests().size(), before + 2);
        EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    }
    client->close();
    EXPECT_TRUE(CTestClient::waitAllGone(10s));
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoKey,
                         ::testing::Values(KeyCase{"Accepted", "EncKey:" + base64(goodKey), true},
                                           KeyCase{"Refused", "EncKey:" + base64("other-key"), false},
                                           KeyCase{"Missing", "Nothing:here", false}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

} // namespace
