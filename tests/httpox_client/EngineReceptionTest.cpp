// Message reception without a connection: the server's notices, the error
// codes of failed replies and server exit causes, trace information, the
// reply headers that set range and size, and the redaction of logged requests.
#include "EngineTestSupport.h"

#include "Http/Protocol/HttpHelper.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;

namespace {

std::string serverRequest(const std::string& body, const char* type = "text/parameters")
{
    return "POST /notify HTTP/1.1\r\nPrivate-Type: " + std::string(type) +
           "\r\nPrivate-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Corsa::CMediaFrame frameOf(const std::string& text)
{
    Corsa::CMediaFrame frame(text.size());
    frame.append(text.data(), text.size());
    return frame;
}

} // namespace

TEST(EngineReception, ServerNoticesBecomeOwnerNotices)
{
    struct Case {
        const char* body;
        int result;
        unsigned notice; // 0: none
        uint32_t value;
    };
    const Case cases[] = {
        {"OffLine: File Over", 0, HttpClientNotice::fileOver, 0},
        {"OffLine: File Over\r\n", 0, 0, 0},
        {"OffLine: Live CountDown;timeout=30", 0, HttpClientNotice::liveCountDown, 30},
        {"OffLine: Live CountDown;timeout=", 0, HttpClientNotice::liveCountDown, 0},
        {"OffLine: VOD CountDown;timeout=7", 0, HttpClientNotice::vodCountDown, 7},
        {"OffLine: ExceedMaxFlowLimit", -2, 0, 0},
        {"OffLine: ExceedMaxFlowLimit CountDown;timeout=5", 0, HttpClientNotice::flowCountDown, 5},
        {"OffLine: Live Over", 0, HttpClientNotice::liveOver, 0},
        {"OffLine: StreamModifyFailed", -3, 0, 0},
        {"OffLine: TraceInfo", -4, 0, 0},
        {"ServerErr: StreamSinkDropFrame", -5, 0, 0},
        {"ServerErr: StreamSinkStoreFailed", -6, 0, 0},
        {"Notify: stopTalk", 0, HttpClientNotice::talkStopped, 0},
        {"OffLine: StreamSourceStartFailed", -7, 0, 0},
        {"Notify: stopLive", 0, HttpClientNotice::liveStopped, 0},
        {"OffLine: TalkBusyLine", -8, 0, 0},
        {"Unlink: Live Over", 0, HttpClientNotice::unlinked, HttpClientError::deviceSleep},
        {"Unlink: DeviceSwitchSim", 0, HttpClientNotice::unlinked, HttpClientError::deviceSwitchSim},
        {"Unlink: other", 0, HttpClientNotice::unlinked, 0},
        {"OffLine: StreamOccupied", -9, 0, 0},
        {"Something else", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CEngine engine;
        engine->m_client_sink.id = engine.owner.GetID();
        EXPECT_EQ(engine->deal_request(serverRequest(c.body)), c.result);
        if (c.notice != 0) {
            uint32_t value = 0xFFFFFFFF;
            ASSERT_TRUE(engine.owner.waitFor(c.notice, value, 5000)) << engine.owner.describe();
            EXPECT_EQ(value, c.value);
        }
    }
    // Another type is not a notice; a notice without body separator is refused.
    CEngine engine;
    EXPECT_EQ(engine->deal_request(serverRequest("OffLine: File Over", "application/json")), 0);
    EXPECT_EQ(engine->deal_request(""), -1);
}

TEST(EngineReception, FailingNoticesAndRepliesCarryTheirErrorCodes)
{
    struct Case {
        const char* body;
        uint32_t code;
    };
    const Case cases[] = {
        {"OffLine: ExceedMaxFlowLimit", HttpClientError::exceedFlowLimit},
        {"OffLine: StreamModifyFailed", HttpClientError::encryptFailed},
        {"ServerErr: StreamSinkDropFrame", HttpClientError::sinkDropFrame},
        {"ServerErr: StreamSinkStoreFailed", HttpClientError::sinkStoreFailed},
        {"OffLine: StreamSourceStartFailed", HttpClientError::sourceStartFailed},
        {"OffLine: TalkBusyLine", HttpClientError::talkBusyLine},
        {"OffLine: StreamOccupied", HttpClientError::streamOccupied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CEngine engine;
        engine->m_client_sink.id = engine.owner.GetID();
        Corsa::CMediaFrame frame = frameOf(serverRequest(c.body));
        engine->on_response(frame);
        EXPECT_TRUE(engine.owner.waitForFailure(c.code, 5000)) << engine.owner.describe();
    }
    // A reply whose sequence nothing awaits is a server error; one without Cseq is dropped.
    CEngine engine;
    engine->m_client_sink.id = engine.owner.GetID();
    Corsa::CMediaFrame noSeq = frameOf("HTTP/1.1 200 OK\r\n\r\n");
    engine->on_response(noSeq);
    Corsa::CMediaFrame stray = frameOf("HTTP/1.1 200 OK\r\nCseq: 9\r\n\r\n");
    engine->on_response(stray);
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::serverError, 5000)) << engine.owner.describe();
    EXPECT_EQ(engine.owner.count(), 1u) << engine.owner.describe();
}

TEST(EngineReception, ReplyStatusAndServerExitCauseGiveTheErrorCode)
{
    struct Case {
        int status;
        const char* text;
        uint32_t exitCode;
        uint32_t code;
        unsigned notice;
    };
    const Case cases[] = {
        {400, "", 0, HttpClientError::badRequest, HttpClientNotice::failed},
        {401, "", 0, HttpClientError::unauthorized, HttpClientNotice::failed},
        {401, "OffLine: AccountBlock", 0, HttpClientError::accountBlocked, HttpClientNotice::failed},
        {401, "", 150u << 16, HttpClientError::code(500, 31), HttpClientNotice::failed},
        {403, "OffLine: CheckChannelAuthFailed OffLine: PasswdUnitFailed", 0, HttpClientError::channelAuthFailed,
         HttpClientNotice::failed},
        {403, "OffLine: PasswdUnitFailed", 0, HttpClientError::passwdUnitFailed, HttpClientNotice::failed},
        {403, "", 0, HttpClientError::forbidden, HttpClientNotice::failed},
        {404, "", 100u << 16, HttpClientError::code(404, 24), HttpClientNotice::failed},
        {461, "", 0, HttpClientError::unsupportedTransport, HttpClientNotice::failed},
        {500, "", 3u << 16, HttpClientError::code(500, 20), HttpClientNotice::failed},
        {502, "", 51u << 16, HttpClientError::badRequest, HttpClientNotice::failed},
        {503, "", 0, HttpClientError::unavailable, HttpClientNotice::failed},
        {503, "OffLine: OverFlowMaxConnect", 0, HttpClientError::overMaxConnect, HttpClientNotice::failed},
        {503, "OffLine: LiveBusyLine", 0, HttpClientError::liveBusyLine, HttpClientNotice::failed},
        {503, "OffLine: UserDefined;code=   42", 0, 42, HttpClientNotice::userDefined},
        {503, "OffLine: UserDefined;code=   42", 105u << 16, HttpClientError::code(500, 29),
         HttpClientNotice::userDefined},
        {404, "", 7u << 16, HttpClientError::notFound, HttpClientNotice::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.text);
        CEngine engine;
        engine->m_serverExitCode = c.exitCode;
        uint32_t notice = HttpClientNotice::failed;
        EXPECT_EQ(engine->geterrno(c.status, c.text, &notice), c.code);
        EXPECT_EQ(notice, c.notice);
    }
    EXPECT_EQ(CHttpClientSessionImpl::getUserDefinedCode("x OffLine: UserDefined;code=-5"), -5);
    EXPECT_EQ(CHttpClientSessionImpl::getUserDefinedCode("OffLine: UserDefined;code=abc"), 0);
}

TEST(EngineReception, TraceInformationSetsExitCodeCostAndUploadRecord)
{
    const std::string upload = R"({"log":{"domain":"StreamUpload","n":3}})";
    {
        CEngine plain;
        std::string single = "POST /t HTTP/1.1\r\nPrivate-Type: TraceInfo\r\n\r\n" + upload;
        plain->ParseTraceInfo(single.c_str());
        EXPECT_TRUE(plain->m_uploadPending.load());
        EXPECT_EQ(plain->m_traceInfo["log"]["n"].asInt(), 3);
        std::string broken = "POST /t HTTP/1.1\r\nPrivate-Type: TraceInfo\r\n\r\n{\"log\":";
        plain->ParseTraceInfo(broken.c_str());
        EXPECT_EQ(plain->m_serverExitCode, 0u);
    }
    CEngine engine;
    std::string body = "OffLine: TraceInfo\r\n";
    const std::string exit = R"({"log":{"ExitInfo":{"exitcode":"bad","errCode":6553600,"detail":"[why]"}}})";
    const std::string init = R"({"log":{"InitInfo":{"cost":120,"detailcost":"a=1"}}})";
    auto chunk = [](const std::string& text) {
        char size[16];
        std::snprintf(size, sizeof(size), "%zx\r\n", text.size());
        return size + text + "\r\n";
    };
    body += chunk(exit) + chunk(init) + "2000\r\n" + std::string(0x2000, ' ') + "\r\n" + chunk(upload) + "0\r\n\r\n";
    std::string message = "POST /t HTTP/1.1\r\nPrivate-Type: TraceInfo\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
    engine->ParseTraceInfo(message.c_str());
    EXPECT_EQ(engine->m_serverExitCode, 6553600u);
    EXPECT_EQ(engine->m_initCost, 120);
    EXPECT_EQ(engine->m_detailCost, "a=1");
    EXPECT_TRUE(engine->m_initInfoPending.load());
    EXPECT_FALSE(engine->m_uploadPending.load()) << "a chunk of 8192 bytes or more ends the walk";
}

TEST(EngineReception, RangeAndSizeOfADownloadReply)
{
    struct Case {
        const char* range;
        int32_t expected;
    };
    const Case cases[] = {
        {"npt=10.5-70.9", 60},
        {"npt=10-", -1},
        {"clock=1-2", -1},
        {"npt=30", -1},
        {"npt=0-4.2", 4},
        {"npt=0-1e999", -1},
        {"npt=nan-5", -1},
        {"npt=0-3e9", -1},
        {"npt=-1e999-5", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        CEngine engine;
        engine->parserRange(c.range);
        EXPECT_EQ(engine->m_fileRange, c.expected);
    }
    CEngine engine;
    engine->parserSize("size=1048576");
    EXPECT_EQ(engine->m_fileSize, 1048576u);
    engine->parserSize("length=5");
    EXPECT_EQ(engine->m_fileSize, 1048576u);
}

TEST(EngineReception, LoggedRequestsHideCredentials)
{
    const std::string request = "GET /live?method=0 HTTP/1.1\r\nAuthorization: Digest response=\"abc\"\r\n"
                                "WSSE: UsernameToken Username=\"admin\", PasswordDigest=\"secret\"\r\n"
                                "X-WSSE: UsernameToken PasswordDigest=\"hidden\"\r\nCseq: 1\r\n\r\n";
    const std::string logged = CHttpClientSessionImpl::redactRequest(request);
    EXPECT_EQ(logged.find("abc"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hidden"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Cseq: 1"), std::string::npos) << logged;
}

TEST(EngineReception, RequestUrlsGetMethodAndTrack)
{
    CEngine engine;
    struct Case {
        const char* url;
        uint32_t method;
        const char* expected;
        int result;
    };
    const Case cases[] = {
        {"/live?channel=1", 2, "/live?channel=1&method=2", 0},
        {"/live", 0, "/live?method=0", 0},
        {"/live", 5, "/live", -1},
    };
    for (const Case& c : cases) {
        std::string url = c.url;
        EXPECT_EQ(engine->insert_method(c.method, url), c.result);
        EXPECT_EQ(url, c.expected);
    }
    std::string url = "/talk";
    engine->appendTrackId(0x40, url);
    EXPECT_EQ(url, "/talk") << "no push source, no track";
}

TEST(EngineReception, RequestsThatCannotBeWrittenFailAndFreeTheQueue)
{
    CEngine engine;
    engine->m_client_sink.id = engine.owner.GetID();
    // Streaming as far as the state goes, but no connection to write on.
    engine->m_state = HttpClientState::streaming;
    EXPECT_EQ(engine->pause(), -1);
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::sendError, 5000)) << engine.owner.describe();
    EXPECT_EQ(engine->play(httpOxRangeInfo()), -1);
    EXPECT_EQ(engine->stateMachine()->awaitedCount(), 0u) << "nothing waits for a reply that cannot come";
    EXPECT_EQ(engine->sendStop(), -1);
}

TEST(EngineReception, TraceDocumentsOfTheWrongShapeAreIgnored)
{
    CEngine engine;
    for (const char* document : {"[1,2]", "7", R"({"log":[1]})", R"({"log":{"ExitInfo":5,"InitInfo":"x"}})"}) {
        SCOPED_TRACE(document);
        std::string message = std::string("POST /t HTTP/1.1\r\nPrivate-Type: TraceInfo\r\n\r\n") + document;
        engine->ParseTraceInfo(message.c_str());
        EXPECT_EQ(engine->m_serverExitCode, 0u);
    }
}

// What the media session reads of a packet the connection brought: in RTP
// packing the '$' head that frames exactly this packet is taken off (the
// bytes stay where they are); anything else passes as it came.
TEST(EngineReception, RtpPacketsOfTheConnectionLoseTheirHead)
{
    const std::string rtp = std::string("\x80\x60\x00\x01", 4) + std::string(8, '\0') + "payload";
    const std::string head = std::string("$\x02\x00", 3) + static_cast<char>(rtp.size());
    struct Case {
        const char* name;
        uint32_t packing;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"rtp with its head", HttpClientPacking::rtp, head + rtp, rtp},
        {"length of another packet", HttpClientPacking::rtp, std::string("$\x02\x00\x05", 4) + rtp, ""},
        {"head alone", HttpClientPacking::rtp, std::string("$\x02\x00\x00", 4), ""},
        {"bare rtp", HttpClientPacking::rtp, rtp, ""},
        {"private frames", HttpClientPacking::privateFrame, head + rtp, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngine engine;
        engine->m_rspPacketType = c.packing;
        Corsa::CMediaFrame packet = frameOf(c.bytes);
        packet.setChannel(2);
        int channel = 2;
        ASSERT_EQ(engine->dropInterleaveHead(channel, packet), 1);
        EXPECT_EQ(channel, 2);
        EXPECT_EQ(packet.getChannel(), 2);
        const std::string expected = c.expected.empty() ? c.bytes : c.expected;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.getBuffer()), packet.size()), expected);
    }
}
