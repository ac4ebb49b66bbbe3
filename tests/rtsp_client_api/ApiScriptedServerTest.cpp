// The settings of the function interface as a server sees them, and the
// statuses that server answers turn into, against a scripted server.
#include "ScriptedRtspServer.h"

#include "Flumen/RtspClientApi.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "support/WaitForZero.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ApiTest::answer;
using ApiTest::CScriptedRtspServer;
using ApiTest::plainServer;
using ApiTest::RtspRequest;

struct HostLog {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> statuses;
    std::vector<std::string> messages;

    static void onState(int status, void* user)
    {
        auto* self = static_cast<HostLog*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->statuses.push_back(status);
        self->cond.notify_all();
    }
    static void onMessage(const char* text, void* user, void*, void*)
    {
        auto* self = static_cast<HostLog*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->messages.push_back(text);
        self->cond.notify_all();
    }
    bool waitStatus(int status, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, timeout, [&] {
            for (int s : statuses)
                if (s == status)
                    return true;
            return false;
        });
    }
    std::vector<int> statusesNow()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return statuses;
    }
};

class ApiScriptedServer : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_handle) {
            EXPECT_EQ(stream_close(m_handle), 0);
            destroy_handler(m_handle);
        }
        // The engine ends on the reactor after the close and may still be
        // reading the server's last answer: the process must not end (and
        // its statics go) under it.
        EXPECT_TRUE(TestSupport::waitForZero(&Ostrel::Flumen::CRtspClientSessionImpl::liveSessions, 10s));
    }
    void create(int mode = 0)
    {
        StreamHandlerParam param;
        param.stateProc = &HostLog::onState;
        param.mode = mode;
        m_handle = create_handler_ext(&param, &m_log, &HostLog::onMessage);
        ASSERT_NE(m_handle, nullptr);
    }
    int start(const CScriptedRtspServer& server)
    {
        StreamStartParam param;
        snprintf(param.url, sizeof param.url, "%s", server.url().c_str());
        param.transport = STREAM_TRANSPORT_TCP;
        return stream_start(m_handle, &param);
    }

    HostLog m_log;
    StreamClientHandle* m_handle = nullptr;
};

// Texts and switches given before the start reach the requests.
TEST_F(ApiScriptedServer, SettingsReachTheRequests)
{
    CScriptedRtspServer server(plainServer);
    ASSERT_GT(server.port(), 0);
    create(2);
    ASSERT_EQ(set_user_agent(m_handle, "HostAgent/2.0"), 0);
    ASSERT_EQ(set_connectInfo(m_handle, "wired"), 0);
    uint8_t on = 1;
    ASSERT_EQ(set_config(m_handle, STREAM_CONFIG_EXTRA_ERROR, &on, 1), 0);
    ASSERT_EQ(start(server), 0);
    std::string options = server.waitRequest("OPTIONS", 20s);
    ASSERT_FALSE(options.empty());
    EXPECT_NE(options.find("User-Agent: HostAgent/2.0\r\n"), std::string::npos) << options;
    EXPECT_NE(options.find("Connect-Type: wired\r\n"), std::string::npos) << options;
    EXPECT_NE(options.find("ExtraError: support\r\n"), std::string::npos) << options;
    std::string describe = server.waitRequest("DESCRIBE", 20s);
    // Mode 2 asks for the ONVIF back channel.
    EXPECT_NE(describe.find("Require: www.onvif.org/ver20/backchannel"), std::string::npos) << describe;
}

// A setting given after the start is kept but does not reach the session.
TEST_F(ApiScriptedServer, SettingsAfterTheStartAreNotApplied)
{
    CScriptedRtspServer server(plainServer);
    create();
    ASSERT_EQ(start(server), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_READY));
    ASSERT_EQ(set_user_agent(m_handle, "TooLate/1.0"), 0);
    StreamPlayParam play;
    ASSERT_EQ(stream_play(m_handle, &play), 0);
    std::string text = server.waitRequest("PLAY", 20s);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("TooLate"), std::string::npos) << text;
}

// The play parameters: a negative start sends no range, a start of 10 s an
// open range from there; pause then play again resumes.
TEST_F(ApiScriptedServer, PlayRangePauseAndResume)
{
    CScriptedRtspServer server(plainServer);
    create();
    ASSERT_EQ(start(server), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_READY));
    StreamPlayParam play;
    ASSERT_EQ(stream_play(m_handle, &play), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_PLAYING));
    std::string first = server.waitRequest("PLAY", 1s);
    EXPECT_EQ(first.find("Range:"), std::string::npos) << first;

    stream_pause(m_handle);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_PAUSED));
    play.start = 10.0f;
    play.speed = 2.0f;
    play.useScale = true;
    ASSERT_EQ(stream_play(m_handle, &play), 0);
    std::string second;
    for (int i = 0; i < 200 && second.empty(); ++i) {
        int plays = 0;
        for (const RtspRequest& r : server.requests())
            if (r.method == "PLAY" && ++plays == 2)
                second = r.text;
        if (second.empty())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second.find("Range: npt=10"), std::string::npos) << second;
    EXPECT_NE(second.find("Scale: 2"), std::string::npos) << second;
    std::vector<int> statuses = m_log.statusesNow();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ((std::vector<int>{2, 4, 6}), std::vector<int>(statuses.begin(), statuses.begin() + 3));
}

struct AnswerCase {
    const char* name;
    const char* describeStatus; // the answer to DESCRIBE
    const char* headers;
    int status;                 // what the host is told
    int redirectDisable;
};

class ApiServerAnswer : public ApiScriptedServer, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ApiServerAnswer, BecomesTheStatus)
{
    const AnswerCase& c = GetParam();
    CScriptedRtspServer server([&](const RtspRequest& request) {
        if (request.method == "DESCRIBE")
            return answer(request, c.describeStatus, c.headers);
        return plainServer(request);
    });
    create();
    if (c.redirectDisable) {
        uint8_t on = 1;
        ASSERT_EQ(set_config(m_handle, STREAM_CONFIG_REDIRECT_DISABLE, &on, 1), 0);
    }
    ASSERT_EQ(start(server), 0);
    EXPECT_TRUE(m_log.waitStatus(c.status)) << c.name;
    std::vector<int> statuses = m_log.statusesNow();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ApiServerAnswer,
    testing::Values(AnswerCase{"Unavailable", "503 Service Unavailable", "", 99, 0},
                    AnswerCase{"NotFound", "404 Not Found", "", 1, 0},
                    AnswerCase{"RedirectLeftToHost", "302 Found", "Location: rtsp://127.0.0.1:1/elsewhere\r\n", 14, 1}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// The wait-message time-out of set_config reaches the session: a server that
// never answers fails the start after about that long, not after the 10 s default.
TEST_F(ApiScriptedServer, WaitMessageTimeoutIsApplied)
{
    CScriptedRtspServer server([](const RtspRequest&) { return std::string(); });
    create();
    int seconds = 1;
    ASSERT_EQ(set_config(m_handle, STREAM_CONFIG_WAIT_MESSAGE_TIMEOUT, &seconds, sizeof seconds), 0);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(start(server), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_FAILED, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);
}

// A server notice of the end of a file reaches the message callback whole,
// and the host sees the end before the failure of the closed connection.
TEST_F(ApiScriptedServer, FileOverNoticeThenConnectionLoss)
{
    CScriptedRtspServer server(plainServer);
    create();
    ASSERT_EQ(start(server), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_READY));
    StreamPlayParam play;
    ASSERT_EQ(stream_play(m_handle, &play), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_PLAYING));
    const std::string body = "OffLine: File Over\r\n";
    server.send("GET_PARAMETER " + server.url() + " RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/parameters\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_FINISHED));
    server.closeConnection();
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_FAILED));
    std::vector<int> statuses = m_log.statusesNow();
    EXPECT_EQ(statuses, (std::vector<int>{2, 4, 5, 1}));
    std::lock_guard<std::mutex> guard(m_log.mutex);
    bool noticeSeen = false;
    for (const std::string& text : m_log.messages)
        noticeSeen = noticeSeen || text.find("OffLine: File Over") != std::string::npos;
    EXPECT_TRUE(noticeSeen);
}

// The stream-information record: its request id is copied when it is given
// (the host's buffer may change before the start), sent with the requests
// and reported by getConnectInfo.
TEST_F(ApiScriptedServer, StreamInfoRequestId)
{
    CScriptedRtspServer server(plainServer);
    create();
    char requestId[32] = "request-42";
    StreamInfoConfig info;
    info.infoProc = [](void*, const char*, int, void*, int) {};
    info.requestId = requestId;
    info.eventMask = 1 | 2;
    ASSERT_EQ(set_config(m_handle, STREAM_CONFIG_STREAM_INFO, &info, sizeof info), 0);
    strcpy(requestId, "overwritten");
    ASSERT_EQ(start(server), 0);
    std::string options = server.waitRequest("OPTIONS", 20s);
    EXPECT_NE(options.find("x-pcs-request-id: request-42\r\n"), std::string::npos) << options;
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_READY));
    StreamConnectInfo connect{};
    ASSERT_EQ(getConnectInfo(m_handle, &connect), 0);
    ASSERT_NE(connect.requestId, nullptr);
    EXPECT_EQ(std::string(connect.requestId, static_cast<size_t>(connect.requestIdLength)), "request-42");
}

// A lost-frame report without its duration is refused by the session; the
// start goes on without stream information.
TEST_F(ApiScriptedServer, StreamInfoRefusedBySessionDoesNotStopTheStart)
{
    CScriptedRtspServer server(plainServer);
    create();
    StreamInfoConfig info;
    info.infoProc = [](void*, const char*, int, void*, int) {};
    info.eventMask = 8;
    info.lostDuration = 0;
    ASSERT_EQ(set_config(m_handle, STREAM_CONFIG_STREAM_INFO, &info, sizeof info), 0);
    ASSERT_EQ(start(server), 0);
    EXPECT_TRUE(m_log.waitStatus(STREAM_STATUS_READY));
}

class ApiInquirePause : public ApiScriptedServer, public testing::WithParamInterface<bool> {};

// The server's answer to the pause question comes back as status 8 or 9.
TEST_P(ApiInquirePause, AnswerBecomesTheStatus)
{
    const bool allows = GetParam();
    CScriptedRtspServer server([allows](const RtspRequest& request) {
        if (request.method == "GET_PARAMETER" && request.text.find("Require: Live Pause") != std::string::npos)
            return answer(request, "200 OK", "Session: 12345678\r\nContent-Type: text/parameters\r\n",
                          allows ? "Allow: Pause" : "Deny: Pause");
        return plainServer(request);
    });
    create();
    ASSERT_EQ(start(server), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_READY));
    StreamPlayParam play;
    ASSERT_EQ(stream_play(m_handle, &play), 0);
    ASSERT_TRUE(m_log.waitStatus(STREAM_STATUS_PLAYING));
    ASSERT_EQ(stream_inquirePause(m_handle), 0);
    int expected = allows ? STREAM_STATUS_PAUSE_SUPPORTED : STREAM_STATUS_PAUSE_UNSUPPORTED;
    EXPECT_TRUE(m_log.waitStatus(expected));
    EXPECT_EQ(m_log.statusesNow().back(), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, ApiInquirePause, testing::Bool());

} // namespace
