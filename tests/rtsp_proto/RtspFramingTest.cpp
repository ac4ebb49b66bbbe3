#include "Rtsp/RtspParser.h"
#include "RtspTestSupport.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

struct FrameCase {
    const char* name;
    std::string text;
    int result;
    uint32_t length; // message length reported; whole = the whole text
    uint32_t method;
    uint32_t cseq;
    uint32_t status;
};

int frame(const std::string& text, uint32_t& length, RtspCmdInfo& info)
{
    CRtspParser parser;
    length = static_cast<uint32_t>(text.size());
    return parser.preParse(text.data(), length, info);
}

constexpr uint32_t whole = 0xffffffffu;

} // namespace

TEST(RtspFraming, TableOfMessages)
{
    const std::string options = "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    ASSERT_EQ(options.size(), 40u);
    const std::string head10 = "ANNOUNCE rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 10\r\n\r\n";
    const FrameCase cases[] = {
        {"options", options, rtspFrameRequest, 40, rtspOptions, 2, 0},
        {"no final CRLF", options.substr(0, 38), rtspFrameIncomplete, 0, rtspNoMethod, 0, 0},
        {"body short", head10 + "abcd", rtspFrameIncomplete, static_cast<uint32_t>(head10.size() + 10), rtspNoMethod,
         0, 0},
        {"body complete plus next", head10 + "0123456789OPTIONS", rtspFrameRequest,
         static_cast<uint32_t>(head10.size() + 10), rtspAnnounce, 3, 0},
        {"reply 404", "RTSP/1.0 404 Not Found\r\nCSeq: 5\r\n\r\n", rtspFrameReply, whole, rtspNoMethod, 5, 404},
        {"reply without number", "RTSP/1.0 abc Bad\r\nCSeq: 5\r\n\r\n", rtspFrameInvalid, whole, rtspNoMethod, 5, 0},
        {"no CSeq", "PLAY rtsp://h/a RTSP/1.0\r\n\r\n", rtspFrameRequest, whole, rtspPlay, 0, 0},
        {"HTTP", "HTTP/1.1 200 OK\r\nCSeq: 1\r\n\r\n", rtspFrameInvalid, whole, rtspNoMethod, 1, 0},
        {"negative length", "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 9\r\nContent-Length: -5\r\n\r\n",
         rtspFrameRequest, whole, rtspSetParameter, 9, 0},
        {"lower-case method", "teardown rtsp://h/a RTSP/1.0\r\ncseq: 7\r\n\r\n", rtspFrameRequest, whole, rtspTeardown,
         7, 0},
        {"length beyond buffer", "ANNOUNCE rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 40000\r\n\r\n",
         rtspFrameInvalid, 0, rtspNoMethod, 0, 0},
        {"length past any integer", "ANNOUNCE rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         rtspFrameInvalid, 0, rtspNoMethod, 0, 0},
        {"zero byte in head", std::string("OPTIONS rtsp://h/a\0 RTSP/1.0\r\nCSeq: 1\r\n\r\n", 42), rtspFrameInvalid, 0,
         rtspNoMethod, 0, 0},
        {"64 kB header line", "OPTIONS rtsp://h/a RTSP/1.0\r\nX-Long: " + std::string(65536, 'x'), rtspFrameInvalid,
         0, rtspNoMethod, 0, 0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        RtspCmdInfo info;
        uint32_t length = 0;
        EXPECT_EQ(frame(c.text, length, info), c.result);
        EXPECT_EQ(length, c.length == whole ? c.text.size() : c.length);
        EXPECT_EQ(info.method, c.method);
        EXPECT_EQ(info.cseq, c.cseq);
        EXPECT_EQ(info.status, c.status);
    }
}

TEST(RtspFraming, RealClientAndServerTextsFrameWhole)
{
    const char* files[] = {"ffmpeg_tcp_03_setup.txt", "ffmpeg_udp_04_play.txt", "gst_udp_03_setup.txt",
                           "gst_tcp_04_play.txt",     "gstserver_02_describe.txt", "gstserver_04_play.txt"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        std::string text = RtspTest::fixture(file);
        ASSERT_FALSE(text.empty());
        RtspCmdInfo info;
        uint32_t length = 0;
        int result = frame(text, length, info);
        EXPECT_EQ(result, text.rfind("RTSP/", 0) == 0 ? rtspFrameReply : rtspFrameRequest);
        EXPECT_EQ(length, text.size());
        EXPECT_GT(info.cseq, 0u);
    }
}

TEST(RtspFraming, GetBufferNeedsData)
{
    CRtspParser parser;
    std::string out;
    EXPECT_EQ(parser.getBuffer(out), -1);
    RtspCmdInfo info;
    uint32_t length = 0;
    EXPECT_EQ(parser.preParse(nullptr, length, info), rtspFrameInvalid);
    std::string text = "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    length = static_cast<uint32_t>(text.size());
    parser.preParse(text.data(), length, info);
    ASSERT_EQ(parser.getBuffer(out), 0);
    EXPECT_EQ(out, text);
}
