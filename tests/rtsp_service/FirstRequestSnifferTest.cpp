#include "Rtsp/Server/FirstRequestSniffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Ostrel::Flumen;

namespace {

bool privateHttpWhenOx(const char* text, int length)
{
    return std::string(text, static_cast<size_t>(length)).find("GET /ox/") == 0;
}

} // namespace

TEST(FirstRequestSniffer, SortsFirstRequestsInOrder)
{
    struct Case {
        const char* text;
        SniffedProtocol expected;
    };
    const Case cases[] = {
        {"OPTIONS rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Lavf59\r\n\r\n", SniffedProtocol::rtsp},
        {"DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n", SniffedProtocol::rtsp},
        {"GET /live HTTP/1.0\r\nx-sessioncookie: abc\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n",
         SniffedProtocol::rtspOverHttp},
        {"post /live HTTP/1.0\r\nx-sessioncookie: abc\r\nContent-Length: 32767\r\n\r\n", SniffedProtocol::rtspOverHttp},
        {"GET /live HTTP/1.1\r\nConnection: Upgrade\r\nupgrade: WebSocket\r\n\r\n", SniffedProtocol::webSocket},
        {"POST /videotalk HTTP/1.1\r\nContent-Length: 0\r\n\r\n", SniffedProtocol::talkback},
        {"GET /ox/stream HTTP/1.1\r\nHost: a\r\n\r\n", SniffedProtocol::privateHttp},
        {"\x16\x03\x01garbage\r\n\r\n", SniffedProtocol::rtsp},
        {"#\x01\x02", SniffedProtocol::encrypted},
        {"OPTIONS rtsp://a/ RTSP/1.0\r\nCSeq: 1\r\n", SniffedProtocol::incomplete},
        {"", SniffedProtocol::incomplete},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sniffFirstRequest(c.text, static_cast<int>(std::strlen(c.text)), &privateHttpWhenOx), c.expected)
            << c.text;
    }
    EXPECT_EQ(sniffFirstRequest(nullptr, 10, nullptr), SniffedProtocol::incomplete);
}

TEST(FirstRequestSniffer, WithoutPrivateServerItsRequestsAreTunnelHalves)
{
    const char text[] = "GET /ox/stream HTTP/1.1\r\nHost: a\r\n\r\n";
    EXPECT_EQ(sniffFirstRequest(text, sizeof(text) - 1, nullptr), SniffedProtocol::rtspOverHttp);
}

TEST(FirstRequestSniffer, StopsAtNulAndNeverReadsPastLength)
{
    const char text[] = "OPTIONS x RTSP/1.0\r\n\0\r\n\r\n";
    EXPECT_EQ(sniffFirstRequest(text, sizeof(text) - 1, nullptr), SniffedProtocol::incomplete);
    const char complete[] = "OPTIONS x RTSP/1.0\r\n\r\n";
    EXPECT_EQ(sniffFirstRequest(complete, 20, nullptr), SniffedProtocol::incomplete);
}
