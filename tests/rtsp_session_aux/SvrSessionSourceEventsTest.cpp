// What a server session does with its stream source's state events: which
// end it, with what cause, and which go on with a request to the client
// (a new video key, the source's own messages) or an answer it held back.
#include "AuxTestSession.h"

#include "Corsa/Events.h"
#include "Corsa/PrintLog.h"
#include "Corsa/RtspServiceTypes.h"
#include "SecurityUnit/IVkExchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace AuxTest;

namespace {

// The host's video-key component: hands out the key it is given.
class CKeyExchange : public SecurityUnit::IVkExchange {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("TestVk", 1, 0, 0, "", ""); }
    bool setPublicKeyInfo(const SecurityUnit::VkKeyInfo&) override { return true; }
    bool getEncKeyInfo(SecurityUnit::VkKeyInfo& info) override
    {
        const size_t n = key.size() < sizeof info.data ? key.size() : sizeof info.data;
        std::memcpy(info.data, key.data(), n);
        info.length = static_cast<int32_t>(key.size());
        return answer;
    }
    std::string key = "NewVideoKey!";
    bool answer = true;
};

class CKeyExchangeFactory : public SecurityUnit::IVkExchange::IFactory {
public:
    explicit CKeyExchangeFactory(CKeyExchange& vk) : m_vk(vk) { registerFactory(iid()); }
    ~CKeyExchangeFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_vk; }
    Component::IUnknown* create(const void*) override { return &m_vk; }

private:
    CKeyExchange& m_vk;
};

// A session that has handed its client a video key (GET_PARAMETER with
// the client's public key), as a viewer of an encrypted stream has.
void giveVideoKey(CAuxTestSession& session)
{
    session.m_rtspInfo->parameter->body = "PublicKey:MFkwEwYHKoZIzj0C\r\n";
    char out[1024];
    ASSERT_EQ(session.getEncVk(out, sizeof out), 0);
    ASSERT_FALSE(session.m_vkExchange.empty());
    session.sent.clear();
}

Corsa::TransformatParameterEx eventText(const std::string& text)
{
    Corsa::TransformatParameterEx param;
    param.text = text;
    return param;
}

} // namespace

// "TmV3VmlkZW9LZXkh" is "NewVideoKey!" in Base64.
TEST(SourceEvents, EncryptionChangeGivesAViewerWithAVideoKeyItsNewKey)
{
    CKeyExchange vk;
    CKeyExchangeFactory factory(vk);
    const int level = Corsa::CPrintLog::getLevel();
    Corsa::CPrintLog::setLevel(Corsa::logConsole);
    CAuxTestSession session;
    giveVideoKey(session);
    testing::internal::CaptureStderr();
    const int result = session.onSdpEvent(Corsa::streamEventEncryptChange, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    Corsa::CPrintLog::setLevel(level);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(session.exitCodes().empty()); // still playing
    ASSERT_EQ(session.sent.size(), 1u);
    const std::string& request = session.sent[0];
    EXPECT_EQ(request.rfind("SET_PARAMETER ", 0), 0u) << request;
    EXPECT_NE(request.find("Content-Type: text/parameters\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\n\r\nEncKey:TmV3VmlkZW9LZXkh"), std::string::npos) << request;
    // The request is logged, its key is not.
    EXPECT_NE(log.find("send Parameter method"), std::string::npos) << log;
    EXPECT_EQ(log.find("TmV3VmlkZW9LZXkh"), std::string::npos) << log;
    EXPECT_EQ(log.find("NewVideoKey"), std::string::npos) << log;
}

TEST(SourceEvents, EncryptionChangeEndsTheViewerWhenNoNewKeyCanBeGiven)
{
    struct Case {
        const char* name;
        bool withComponent;
        bool answer;
        std::string key;
        uint32_t exitCode;
    };
    const Case cases[] = {
        {"no video-key component", false, true, "k", 0xC90000},
        {"component refuses", true, false, "k", 0},
        {"empty key", true, true, "", 0},
        {"key too long for one line", true, true, std::string(768, 'x'), 0}, // 1024 Base64 characters
    };
    for (const Case& c : cases) {
        CKeyExchange vk;
        CKeyExchangeFactory factory(vk);
        CAuxTestSession session;
        if (c.withComponent)
            giveVideoKey(session);
        vk.answer = c.answer;
        vk.key = c.key;
        EXPECT_EQ(session.onSdpEvent(Corsa::streamEventEncryptChange, nullptr), -1) << c.name;
        EXPECT_EQ(session.exitCodes(), std::vector<uint32_t>{c.exitCode}) << c.name;
        EXPECT_TRUE(session.sent.empty()) << c.name;
    }
    // The longest key that fits: 1020 Base64 characters.
    CKeyExchange vk;
    CKeyExchangeFactory factory(vk);
    CAuxTestSession session;
    giveVideoKey(session);
    vk.key = std::string(765, 'x');
    EXPECT_EQ(session.onSdpEvent(Corsa::streamEventEncryptChange, nullptr), 0);
    EXPECT_TRUE(session.exitCodes().empty());
    EXPECT_EQ(session.sent.size(), 1u);
}

TEST(SourceEvents, EndsAndRequestsByEventType)
{
    struct Case {
        const char* name;
        int type;
        int packetType;
        std::string text;
        int result;
        std::vector<uint32_t> exits;
        int endReason;
        const char* sentPart; // a request to the client, or null for none
    };
    const int endNone = CSvrSessionBase::endNone;
    const Case cases[] = {
        {"play over", Corsa::streamEventPlayOver, Corsa::formUnset, "", -1, {0x680000}, endNone, nullptr},
        {"play over, private", Corsa::streamEventPlayOver, Corsa::formPrivateInterleaved, "", -1, {0x680000},
         CSvrSessionBase::endFileOver, nullptr},
        {"live over", Corsa::streamEventLiveOver, Corsa::formUnset, "", -1, {0x680000}, endNone, nullptr},
        {"live over, private", Corsa::streamEventLiveOver, Corsa::formXPrivate, "", -1, {0x680000},
         CSvrSessionBase::endLiveOver, nullptr},
        {"sdp changing", Corsa::streamEventInitSdpChanging, Corsa::formUnset, "v=0\r\n", -1, {0x6A0000}, endNone,
         nullptr},
        // A private client takes a changing SDP in the stream itself.
        {"sdp changing, private", Corsa::streamEventInitSdpChanging, Corsa::formPrivateInterleaved, "v=0\r\n", 0,
         {}, endNone, nullptr},
        {"source request", Corsa::streamEventReqMsg, Corsa::formUnset, "x-ReqMsg:zoom=2", 0, {}, endNone,
         "\r\n\r\nx-ReqMsg:zoom=2"},
        {"source request without its mark", Corsa::streamEventReqMsg, Corsa::formUnset, "zoom=2", 0, {}, endNone,
         nullptr},
        {"source answer without a waiting request", Corsa::streamEventRspMsg, Corsa::formUnset, "x-RspMsg:ok", 0,
         {}, endNone, nullptr},
    };
    for (const Case& c : cases) {
        CAuxTestSession session;
        session.m_packetType = c.packetType;
        Corsa::TransformatParameterEx param = eventText(c.text);
        param.b = 7; // a change number the session has not seen
        EXPECT_EQ(session.onSdpEvent(c.type, &param), c.result) << c.name;
        EXPECT_EQ(session.exitCodes(), c.exits) << c.name;
        EXPECT_EQ(session.m_endReason, c.endReason) << c.name;
        if (c.sentPart == nullptr) {
            EXPECT_TRUE(session.sent.empty()) << c.name;
        } else {
            ASSERT_EQ(session.sent.size(), 1u) << c.name;
            EXPECT_EQ(session.sent[0].rfind("SET_PARAMETER ", 0), 0u) << session.sent[0];
            EXPECT_NE(session.sent[0].find(c.sentPart), std::string::npos) << session.sent[0];
        }
    }
}

namespace {

// Leaves GET_PARAMETER requests waiting, as a session whose source answers
// them does.
class CWaitingParameterSession : public CAuxTestSession {
public:
    int dealRequest(uint32_t cseq, uint32_t status, int method, const char* request) override
    {
        if (method != rtspGetParameter)
            return CAuxTestSession::dealRequest(cseq, status, method, request);
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_rtspInfo->parameter->cseq = cseq;
        m_waiting = true;
        m_waitChanged.notify_all();
        return 0;
    }

    // Hands the request to the state machine; true once it is in hand.
    bool queue(uint32_t cseq, int method, const std::string& text)
    {
        m_stateMachine->CheckRequest(cseq, static_cast<uint32_t>(method), text.c_str());
        std::unique_lock<std::mutex> lock(m_waitMutex);
        return m_waitChanged.wait_for(lock, std::chrono::seconds(10), [&] { return m_waiting; });
    }

private:
    std::mutex m_waitMutex;
    std::condition_variable m_waitChanged;
    bool m_waiting = false;
};

} // namespace

TEST(SourceEvents, SourceAnswerCompletesTheWaitingParameterRequest)
{
    CWaitingParameterSession session;
    ASSERT_TRUE(session.queue(4, rtspGetParameter, "GET_PARAMETER rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 4\r\n\r\n"));
    Corsa::TransformatParameterEx unmarked = eventText("ok");
    EXPECT_EQ(session.onSdpEvent(Corsa::streamEventRspMsg, &unmarked), 0);
    EXPECT_EQ(session.replyCount(), 0u);

    Corsa::TransformatParameterEx answer = eventText("x-RspMsg:ok");
    EXPECT_EQ(session.onSdpEvent(Corsa::streamEventRspMsg, &answer), 0);
    ASSERT_EQ(session.replyCount(), 1u);
    EXPECT_EQ(session.replies[0].cseq, 4u);
    EXPECT_EQ(session.replies[0].method, rtspGetParameter);
    EXPECT_EQ(session.replies[0].status, 200u);
    EXPECT_TRUE(session.exitCodes().empty());
}
