#include "Rtsp/HttpTunnelParser.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Ostrel::Flumen;

namespace {

void feed(CHttpParser& parser, const std::string& bytes)
{
    uint32_t room = 0;
    char* at = parser.getRecvBuffer(&room);
    ASSERT_NE(at, nullptr);
    ASSERT_LT(bytes.size(), static_cast<size_t>(room) + 1);
    std::memcpy(at, bytes.data(), bytes.size());
    parser.addRecvLength(static_cast<uint32_t>(bytes.size()));
}

} // namespace

TEST(HttpTunnelParser, HeadsOfTunnelConnections)
{
    struct Case {
        const char* head;
        int result;
        const char* method;
        const char* cookie;
    };
    const Case cases[] = {
        {"GET /live HTTP/1.0\r\nx-sessioncookie: abc123\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n", 0, "GET",
         "abc123"},
        {"POST /live HTTP/1.0\r\nx-sessioncookie: c1  \r\nContent-Length: 32767\r\n\r\n", 0, "POST", "c1  "},
        {"GET /live HTTP/1.0\r\nX-SessionCookie: abc\r\n\r\n", 2, "GET", ""},
        {"PUT /live HTTP/1.0\r\nx-sessioncookie: abc\r\n\r\n", -1, "", ""},
        {"get /live HTTP/1.0\r\nx-sessioncookie: abc\r\n\r\n", -1, "", ""},
        {"GET /live HTTP/1.0\r\nx-sessioncookie: abc\r\n", 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        CHttpParser parser;
        feed(parser, c.head);
        EXPECT_EQ(parser.parseRequest(), c.result);
        EXPECT_EQ(parser.m_method, c.method);
        EXPECT_EQ(parser.m_sessionCookie, c.cookie);
        uint32_t length = 0;
        parser.getData(&length);
        EXPECT_EQ(length, c.result == 0 ? 0u : std::strlen(c.head));
    }
}

TEST(HttpTunnelParser, BytesAfterTheHeadStayAndHeadsComplete)
{
    const std::string options = "OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    CHttpParser parser;
    feed(parser, "POST /live HTTP/1.0\r\nx-sessioncookie: k\r\n\r\n" + options);
    ASSERT_EQ(parser.parseRequest(), 0);
    uint32_t length = 0;
    const char* data = parser.getData(&length);
    EXPECT_EQ(std::string(data, length), options);

    CHttpParser split;
    feed(split, "GET /live HTTP/1.0\r\nx-sessioncookie: z\r\n");
    EXPECT_EQ(split.parseRequest(), 1);
    feed(split, "\r\n");
    EXPECT_EQ(split.parseRequest(), 0);
    EXPECT_EQ(split.m_sessionCookie, "z");
}

TEST(HttpTunnelParser, BufferKeepsRoomForTheTerminator)
{
    CHttpParser parser;
    uint32_t room = 0;
    ASSERT_NE(parser.getRecvBuffer(&room), nullptr);
    EXPECT_EQ(room, CHttpParser::bufferSize - 1);
    feed(parser, std::string(room, 'a'));
    EXPECT_EQ(parser.getRecvBuffer(&room), nullptr);
    EXPECT_EQ(parser.m_recvBuf[CHttpParser::bufferSize - 1], '\0');
    EXPECT_EQ(parser.parseRequest(), 1);
}

TEST(HttpTunnelParser, TunnelReply)
{
    std::string reply;
    CHttpParser::makeTunnelReply(reply, nullptr);
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nServer: Rtsp Server/3.0\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
    reply.clear();
    CHttpParser::makeTunnelReply(reply, "Connection: close\r\n");
    EXPECT_EQ(reply.find("HTTP/1.0 200 OK\r\nConnection: close\r\nServer:"), 0u);
}
