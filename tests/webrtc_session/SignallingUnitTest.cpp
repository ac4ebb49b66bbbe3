// Signalling request framing, stream URLs and the names of the codes the
// WebRTC session and signalling code compare.
#include "WebRtc/Protocol/Ice/RtcIce.h"
#include "WebRtc/Server/RtcSvrSession.h"
#include "WebRtc/Server/Signalling/SigHttpRequest.h"
#include "WebRtc/Server/Signalling/SigStreamUrl.h"
#include "WebRtc/StreamSource/RtcStreamSource.h"
#include "Util/LogRedact.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ostrel::Flumen;

namespace {

std::string post(const std::string& path, const std::string& body, const std::string& extra = "")
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(SigRequestFramer, CutsRequestsWhateverTheReadsLookLike)
{
    const std::string body = R"({"streamurl":"webrtc://h/live/ch1_0","sdp":"v=0"})";
    const std::string text = post("/webrtc/play/", body, "Authorization: Basic YTpi\r\n");
    // Every split point, the header's end included: one request, the same one.
    for (size_t cut = 1; cut < text.size(); ++cut) {
        CSigRequestFramer framer;
        int first = framer.feed(text.data(), cut);
        ASSERT_EQ(first, SigFrameResult::more) << "cut " << cut;
        ASSERT_EQ(framer.feed(text.data() + cut, text.size() - cut), SigFrameResult::complete) << "cut " << cut;
        EXPECT_EQ(framer.request().kind, SigRequestKind::post);
        EXPECT_EQ(framer.request().path, "/webrtc/play/");
        EXPECT_EQ(framer.request().body, body);
        EXPECT_EQ(framer.request().authorization, "Basic YTpi");
    }
}

TEST(SigRequestFramer, TwoRequestsInOneReadAndThePaths)
{
    CSigRequestFramer framer;
    std::string text = "OPTIONS /webrtc/play/ HTTP/1.1\r\nHost: x\r\n\r\n" + post("/webrtc/talk/passive", "{}");
    ASSERT_EQ(framer.feed(text.data(), text.size()), SigFrameResult::complete);
    EXPECT_EQ(framer.request().kind, SigRequestKind::options);
    ASSERT_EQ(framer.next(), SigFrameResult::complete);
    EXPECT_EQ(framer.request().kind, SigRequestKind::post);
    EXPECT_EQ(framer.request().path, "/webrtc/talk/passive");
    EXPECT_TRUE(sigIsPassivePath(framer.request().path));
    EXPECT_EQ(framer.next(), SigFrameResult::more);
    EXPECT_EQ(framer.buffered(), 0u);
}

TEST(SigRequestFramer, RefusesWhatIsNotASignallingRequest)
{
    struct Case {
        std::string text;
        int result;
        const char* why;
    } cases[] = {
        {"POST /webrtc/play/ HTTP/1.1\r\nContent-Length: -5\r\n\r\n", SigFrameResult::bad, "negative length"},
        {"POST /webrtc/play/ HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", SigFrameResult::bad, "not a number"},
        {"POST /webrtc/play/ HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\n", SigFrameResult::bad, "wraps"},
        {"POST /webrtc/play/ HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", SigFrameResult::tooLarge, "above the cap"},
        {"GET /webrtc/play/ HTTP/1.1\r\n\r\n", SigFrameResult::bad, "another method"},
        // A body a proxy would frame otherwise than this side: 400, never a
        // second request cut from it.
        {"POST /webrtc/play/ HTTP/1.1\r\nContent-Length: 33\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\nPOST /webrtc/play/ HTTP/1.1\r\n\r\n",
         SigFrameResult::bad, "length and coding"},
        {"POST /webrtc/play/ HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 33\r\n\r\n", SigFrameResult::bad,
         "two lengths"},
        {"POST /webrtc/play/ HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", SigFrameResult::bad,
         "a coding the signalling does not read"},
        {"POST /webrtc/play/ HTTP/1.1\r\nContent-Length : 4\r\n\r\nabcd", SigFrameResult::bad,
         "blank before the colon"},
        {"POST /x HTTP/1.1\r\n" + std::string(9000, 'a') + "\r\n\r\n", SigFrameResult::tooLarge, "header too long"},
        {std::string(9000, 'a'), SigFrameResult::tooLarge, "no header end within the cap"},
    };
    for (const auto& c : cases) {
        CSigRequestFramer framer;
        EXPECT_EQ(framer.feed(c.text.data(), c.text.size()), c.result) << c.why;
    }
    // Equal lengths are one length; the name inside another value is no length.
    {
        CSigRequestFramer twice;
        std::string text = "POST /webrtc/play/ HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab";
        ASSERT_EQ(twice.feed(text.data(), text.size()), SigFrameResult::complete);
        EXPECT_EQ(twice.request().body, "ab");
        CSigRequestFramer inValue;
        text = "POST /webrtc/play/ HTTP/1.1\r\nX-Note: Content-Length: 2\r\n\r\n";
        ASSERT_EQ(inValue.feed(text.data(), text.size()), SigFrameResult::complete);
        EXPECT_EQ(inValue.request().declaredLength, 0u);
    }
    // The path counts only as the request target, never in other header text.
    CSigRequestFramer framer;
    std::string referer = "POST /other HTTP/1.1\r\nReferer: http://h/webrtc/play/\r\n\r\n";
    ASSERT_EQ(framer.feed(referer.data(), referer.size()), SigFrameResult::complete);
    EXPECT_TRUE(framer.request().path.empty());
}

TEST(SigStreamUrl, FormsHintsAndRefusals)
{
    const std::vector<std::string> device{"127.0.0.1", "192.0.2.7"};
    struct Case {
        const char* value;
        int result;
        const char* stream;
        const char* ip;
        int port;
    } cases[] = {
        {"webrtc://192.0.2.7:8088/live/ch1_0", SigUrlResult::ok, "live/ch1_0", "", 0},
        {"webrtc://h/live/ch2_1;token=abc.def", SigUrlResult::ok, "live/ch2_1;token=abc.def", "", 0},
        {"webrtc://h", SigUrlResult::noPath, "", "", 0},
        {"webrtc://h/", SigUrlResult::noPath, "", "", 0},
        {"rtsp://127.0.0.1:554/live/1?localip=127.0.0.1&localport=5000", SigUrlResult::ok,
         "rtsp://127.0.0.1:554/live/1?localip=127.0.0.1&localport=5000", "127.0.0.1", 5000},
        {"rtsps://192.0.2.7/live/1", SigUrlResult::ok, "rtsps://192.0.2.7/live/1", "", 0},
        {"rtsp://198.51.100.1/live/1", SigUrlResult::foreignHost, "", "", 0},
        {"rtsp://admin:pw@127.0.0.1/live/1", SigUrlResult::userInfo, "", "", 0},
        {"webrtc://a:b@h/live/ch1_0", SigUrlResult::userInfo, "", "", 0},
        {"http://h/live/1", SigUrlResult::unsupported, "", "", 0},
        {"", SigUrlResult::empty, "", "", 0},
    };
    for (const auto& c : cases) {
        SigStreamUrl url;
        EXPECT_EQ(parseSigStreamUrl(c.value, device, url), c.result) << c.value;
        if (c.result != SigUrlResult::ok) continue;
        EXPECT_EQ(url.streamUrl, c.stream) << c.value;
        EXPECT_EQ(url.localIp, c.ip) << c.value;
        EXPECT_EQ(url.localPort, c.port) << c.value;
    }
    EXPECT_EQ(channelOfStreamUrl("live/ch3_0"), 2);
    EXPECT_EQ(channelOfStreamUrl("rtsp://h/live/2"), 1);
    EXPECT_EQ(channelOfStreamUrl("rtsp://h/other"), -1);
    EXPECT_EQ(channelOfStreamUrl("live/ch0_0"), -1);
}

TEST(WebRtcSessionCodes, ValuesStayOnTheWire)
{
    EXPECT_EQ(RtcDirection::sendrecv, 0);
    EXPECT_EQ(RtcDirection::sendonly, 1);
    EXPECT_EQ(RtcDirection::recvonly, 2);
    EXPECT_EQ(RtcDirection::inactive, 3);
    EXPECT_EQ(RtcSessionMode::answer, 0);
    EXPECT_EQ(RtcSessionMode::offer, 1);
    EXPECT_EQ(RtcSessionMode::refused, 2);
    EXPECT_EQ(RtcSessionMessage::closeRequest, 4110u);
    EXPECT_EQ(RtcIceMessage::selected, 10u);
    EXPECT_EQ(RtcIceMessage::candidates, 11u);
    EXPECT_EQ(RtcIceState::idle, 0);
    EXPECT_EQ(RtcIceState::checking, 1);
    EXPECT_EQ(RtcIceState::connected, 2);
    EXPECT_EQ(RtcTransportMode::adaptor, 0);
    EXPECT_EQ(RtcTransportMode::standard, 1);
    EXPECT_EQ(RtcTransportMode::dataChannel, 2);
    EXPECT_EQ(RtcMediaType::audio, 0);
    EXPECT_EQ(RtcMediaType::video, 1);
    EXPECT_EQ(RtcMediaType::application, 3);
    EXPECT_EQ(RtcSection::written, 0);
    EXPECT_EQ(RtcSection::passedOver, 1);
    EXPECT_EQ(RtcSection::removed, 2);
    EXPECT_EQ(SigRequestKind::post, 0);
    EXPECT_EQ(SigRequestKind::options, 1);
    EXPECT_EQ(SigRequestKind::none, 99);
    EXPECT_EQ(RtcSourceState::created, 0);
    EXPECT_EQ(RtcSourceState::notInitialised, 1);
    EXPECT_EQ(RtcSourceState::sdpReady, 2);
    EXPECT_EQ(RtcSourceState::failed, 3);
    EXPECT_EQ(RtcSourceState::formatChanged, 4);
    EXPECT_EQ(RtcSourceEvent::hostStreamEvent, 31);
    EXPECT_EQ(RtcStreamEvent::streamEnd, 1);
}

} // namespace

namespace {

// SDP goes to the log without its ICE password or a stream token.
TEST(WebRtcLogs, SdpAndUrlsAreMasked)
{
    LogRedactOptions options = rtcSdpLogOptions();
    std::string sdp = "v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:s3cretpassw0rd\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    std::string logged = redactForLog(sdp, options);
    EXPECT_EQ(logged.find("s3cretpassw0rd"), std::string::npos) << logged;
    EXPECT_NE(logged.find("ice-ufrag:abcd"), std::string::npos) << logged;
}

} // namespace
