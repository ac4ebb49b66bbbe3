// One signalling connection over a loopback pair, in this process, against
// the RTC server started without a socket and a host stream stub: what a
// request that fails leaves for the next request on the same connection,
// and the answers to the server's own offer that are refused.
#include "WebRtc/Server/Signalling/RtcSigSvrSession.h"
#include "support/LoopbackPair.h"
#include "support/RtcHostStub.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

std::string post(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// One signalling session on the server end of a loopback pair, logins off.
struct Connection {
    std::shared_ptr<Tessel::CSockStream> server = std::make_shared<Tessel::CSockStream>();
    Tessel::CSockStream client;
    std::shared_ptr<CSigSessionList> list = std::make_shared<CSigSessionList>();

    bool open()
    {
        if (!TestSupport::openLoopbackPair(*server, client)) return false;
        SigSvrSettings settings;
        settings.authType = 0;
        auto* session = new CRtcSigSvrSession(server, list, settings);
        return list->add(session, settings) && session->start() == 0;
    }
    bool send(const std::string& text)
    {
        return client.Send_n(text.data(), text.size(), 2000 * 1000) == static_cast<int>(text.size());
    }
};

// The replies that came within `ms`, each whole (header and body).
std::vector<std::string> replies(Tessel::CSockStream& client, size_t wanted, int ms)
{
    std::string bytes;
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (out.size() < wanted && std::chrono::steady_clock::now() < end) {
        const int n = client.Recv(buf, sizeof buf);
        if (n < 0) break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        bytes.append(buf, static_cast<size_t>(n));
        for (size_t head = bytes.find("\r\n\r\n"); head != std::string::npos; head = bytes.find("\r\n\r\n")) {
            const size_t at = bytes.find("Content-Length: ");
            const size_t length = at < head ? std::stoul(bytes.substr(at + 16)) : 0;
            if (bytes.size() < head + 4 + length) break;
            out.push_back(bytes.substr(0, head + 4 + length));
            bytes.erase(0, head + 4 + length);
        }
    }
    return out;
}

// A POST whose RTC session could not start (answer mode without an offer)
// is refused and leaves no session behind; the refusal closes the
// connection, so the passive POST behind it is never taken, and nothing of
// the failed start is left for the server to hold.
TEST(SigSession, AFailedStartLeavesNothingForTheNextRequest)
{
    ASSERT_TRUE(TestSupport::RtcHostStub::start());
    Connection c;
    ASSERT_TRUE(c.open());
    auto& list = c.list;
    const std::string body = R"({"streamurl":"webrtc://h/live/ch1_0","mediatype":"video"})";
    ASSERT_TRUE(c.send(post("/webrtc/play/", body) + post("/webrtc/play/passive", body)));
    const std::vector<std::string> got = replies(c.client, 2, 3000);
    ASSERT_EQ(got.size(), 1u) << "the refusal ends the connection";
    EXPECT_TRUE(got[0].rfind("HTTP/1.1 4", 0) == 0 || got[0].rfind("HTTP/1.1 5", 0) == 0) << got[0];
    // The session ended itself with its refusal (it may be gone already).
    TestSupport::waitUntil([&] { return list->size() == 0; }, 5000);
    EXPECT_EQ(list->size(), 0u);
}

} // namespace

namespace {

using TestSupport::waitUntil;

std::string jsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A reply's status and JSON body.
struct Reply {
    int status = 0;
    Json::Value body;
};

Reply readReply(const std::string& text)
{
    Reply r;
    if (text.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(text.c_str() + 9);
    const size_t head = text.find("\r\n\r\n");
    if (head == std::string::npos) return r;
    const std::string body = text.substr(head + 4);
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(body.data(), body.data() + body.size(), &r.body, nullptr);
    return r;
}

// The value of "a=mid:" in the section of that kind of an SDP.
std::string midOf(const std::string& sdp, const std::string& kind)
{
    const size_t at = sdp.find("m=" + kind);
    const size_t mid = at == std::string::npos ? at : sdp.find("a=mid:", at);
    return mid == std::string::npos ? std::string() : sdp.substr(mid + 6, sdp.find("\r\n", mid) - mid - 6);
}

// A browser's answer to a video offer, its transport lines as given.
std::string answerTo(const std::string& offer, const std::string& transport)
{
    const std::string audio = midOf(offer, "audio"), video = midOf(offer, "video");
    return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " + audio + " " + video + "\r\n" +
           "m=audio 9 UDP/TLS/RTP/SAVPF 8\r\nc=IN IP4 0.0.0.0\r\n" + transport + "a=setup:active\r\na=mid:" + audio +
           "\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:8 PCMA/8000\r\n" +
           "m=video 9 UDP/TLS/RTP/SAVPF 126\r\nc=IN IP4 0.0.0.0\r\n" + transport + "a=setup:active\r\na=mid:" + video +
           "\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:126 H264/90000\r\n"
           "a=fmtp:126 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";
}

// The server offers (/play/passive) and the browser answers: an answer
// without ICE credentials or a fingerprint this side can hold the DTLS peer
// to is refused with its reason, and the signalling and RTC sessions (with
// the host stream) are gone at once, not at the silence timer. A good one
// is taken and its session stays.
TEST(SigSession, AnswersToOurOfferAreHeldToWhatAnOfferIs)
{
    ASSERT_TRUE(TestSupport::RtcHostStub::start());
    const std::string ufrag = "a=ice-ufrag:abcd\r\n", pwd = "a=ice-pwd:0123456789012345678901\r\n";
    const std::string sha256 = "A1:B2:C3:D4:E5:F6:07:18:29:3A:4B:5C:6D:7E:8F:90:"
                               "01:12:23:34:45:56:67:78:89:9A:AB:BC:CD:DE:EF:F0";
    const std::string good = "a=fingerprint:sha-256 " + sha256 + "\r\n";
    const struct {
        const char* name;
        std::string transport;
        int status;
        const char* reason;
    } cases[] = {
        {"no fingerprint", ufrag + pwd, 400, "no fingerprint"},
        {"no fingerprint value", ufrag + pwd + "a=fingerprint:sha-256\r\n", 400, "no fingerprint"},
        {"unknown hash", ufrag + pwd + "a=fingerprint:sha-3 " + sha256 + "\r\n", 400, "fingerprint hash not supported"},
        {"md5", ufrag + pwd + "a=fingerprint:md5 " + sha256.substr(0, 47) + "\r\n", 400,
         "fingerprint hash not supported"},
        {"bad fingerprint text", ufrag + pwd + "a=fingerprint:sha-256 " + sha256.substr(0, 93) + "ZZ\r\n", 400,
         "fingerprint not a digest of its hash"},
        {"short fingerprint", ufrag + pwd + "a=fingerprint:sha-256 AA:BB\r\n", 400,
         "fingerprint not a digest of its hash"},
        {"no ufrag", pwd + good, 400, "no ice-ufrag or ice-pwd"},
        {"no pwd", ufrag + good, 400, "no ice-ufrag or ice-pwd"},
        {"a good one", ufrag + pwd + good, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection link;
        ASSERT_TRUE(link.open());
        auto& list = link.list;
        ASSERT_TRUE(link.send(post("/webrtc/play/passive", R"({"streamurl":"webrtc://h/live/ch1_0","mediatype":"video"})")));
        std::vector<std::string> got = replies(link.client, 1, 3000);
        ASSERT_EQ(got.size(), 1u);
        const Reply offered = readReply(got[0]);
        ASSERT_EQ(offered.status, 200) << got[0];
        const std::string offer = offered.body["sdp"].asString();
        ASSERT_FALSE(midOf(offer, "video").empty()) << offer;
        EXPECT_EQ(TestSupport::RtcHostStub::liveStreams(), 1);

        Json::Value answer(Json::objectValue);
        answer["sessionid"] = offered.body["sessionid"];
        answer["sdp"] = answerTo(offer, c.transport);
        ASSERT_TRUE(link.send(post("/webrtc/play/passive", jsonText(answer))));
        got = replies(link.client, 1, 3000);
        ASSERT_EQ(got.size(), 1u);
        const Reply r = readReply(got[0]);
        EXPECT_EQ(r.status, c.status) << got[0];
        EXPECT_EQ(r.body["reason"].asString(), c.reason) << got[0];
        if (c.status == 200) {
            // Taken: the session waits for the browser's STUN and DTLS.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(list->size(), 1u);
            EXPECT_EQ(TestSupport::RtcHostStub::liveStreams(), 1);
            list->closeAll();
        }
        EXPECT_TRUE(waitUntil([&] { return list->size() == 0; }, 5000)) << list->size();
        EXPECT_TRUE(waitUntil([] { return TestSupport::RtcHostStub::liveStreams() == 0; }, 5000))
            << TestSupport::RtcHostStub::liveStreams();
    }
}


// A second answer on the same connection would replace the fingerprint the
// handshake under way is held to (and the peer's DTLS then fail): it is
// refused with its reason, the connection stays, and the session set up by
// the first answer goes on with it.
TEST(SigSession, ASecondAnswerIsRefusedAndTheFirstStands)
{
    ASSERT_TRUE(TestSupport::RtcHostStub::start());
    const std::string credentials = "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n";
    const std::string first = "a=fingerprint:sha-256 A1:B2:C3:D4:E5:F6:07:18:29:3A:4B:5C:6D:7E:8F:90:"
                              "01:12:23:34:45:56:67:78:89:9A:AB:BC:CD:DE:EF:F0\r\n";
    const std::string second = "a=fingerprint:sha-256 0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:"
                               "0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0\r\n";
    Connection link;
    ASSERT_TRUE(link.open());
    ASSERT_TRUE(link.send(post("/webrtc/play/passive", R"({"streamurl":"webrtc://h/live/ch1_0","mediatype":"video"})")));
    std::vector<std::string> got = replies(link.client, 1, 3000);
    ASSERT_EQ(got.size(), 1u);
    const Reply offered = readReply(got[0]);
    ASSERT_EQ(offered.status, 200) << got[0];
    const std::string offer = offered.body["sdp"].asString();

    Json::Value answer(Json::objectValue);
    answer["sessionid"] = offered.body["sessionid"];
    answer["sdp"] = answerTo(offer, credentials + first);
    ASSERT_TRUE(link.send(post("/webrtc/play/passive", jsonText(answer))));
    got = replies(link.client, 1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(readReply(got[0]).status, 200) << got[0];

    answer["sdp"] = answerTo(offer, credentials + second);
    // The same answer again is no better: any second one is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(link.send(post("/webrtc/play/passive", jsonText(answer))));
        got = replies(link.client, 1, 3000);
        ASSERT_EQ(got.size(), 1u) << "the connection stays for the session's later requests";
        const Reply r = readReply(got[0]);
        EXPECT_EQ(r.status, 400) << got[0];
        EXPECT_EQ(r.body["reason"].asString(), "sdp already taken") << got[0];
        answer["sdp"] = answerTo(offer, credentials + first);
    }
    EXPECT_EQ(link.list->size(), 1u);
    EXPECT_EQ(TestSupport::RtcHostStub::liveStreams(), 1);
    link.list->closeAll();
    EXPECT_TRUE(waitUntil([&] { return link.list->size() == 0; }, 5000));
    EXPECT_TRUE(waitUntil([] { return TestSupport::RtcHostStub::liveStreams() == 0; }, 5000));
}

} // namespace
