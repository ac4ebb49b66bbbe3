// Messages whose body length could be read two ways, sent to every HTTP
// listener of flumen-host with a second request pipelined behind them (a
// cache or proxy in front would take that one for the body, or the body
// for it): each gets at most one answer, a 4xx, and the connection ends;
// a player fetching the playlist meanwhile is served.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

const char* const servedDevice =
    R"({"Name": "Test Camera", "SerialNumber": "LEN1", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";

struct Listener {
    const char* name;
    int port;
    std::string requestLine;  // method and target, up to the version
    std::string extraFields;  // what the listener needs to take the request at all
    bool answersEveryRefusal; // false: a refusal may end the connection unanswered
};

// The smuggled request: on a misreading listener it is answered as well.
std::string pipelined(const Listener& l) { return l.requestLine + " HTTP/1.1\r\nHost: a\r\n" + l.extraFields + "\r\n"; }

struct Ambiguous {
    const char* what;
    std::string fields;  // framing fields of the first request
    std::string body;    // what follows its head before the pipelined request
};

std::vector<Ambiguous> ambiguousRows(const Listener& l)
{
    const std::string next = pipelined(l);
    const std::string n = std::to_string(next.size());
    return {
        {"two differing lengths", "Content-Length: 0\r\nContent-Length: " + n + "\r\n", ""},
        {"length and chunked", "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
        {"length and odd-case chunked", "Content-Length: 5\r\ntransfer-encoding: CHUNKED\r\n", "0\r\n\r\n"},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n"},
        {"folded coding", "Transfer-Encoding: gzip,\r\n chunked\r\n", "0\r\n\r\n"},
        {"blank before the colon", "Content-Length : " + n + "\r\n", ""},
    };
}

std::vector<int> statuses(const std::string& text);

// Everything the peer sends until it closes, `enough` replies have come, or
// the wait ends.
std::string readToClose(Tessel::CSockStream& sock, int waitMs, bool& closed, size_t enough = SIZE_MAX)
{
    std::string all;
    char buf[4096];
    closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
        const int n = sock.Recv(buf, sizeof buf);
        if (n < 0) {
            closed = true;
            break;
        }
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        else
            all.append(buf, static_cast<size_t>(n));
        if (statuses(all).size() >= enough)
            break;
    }
    return all;
}

// The status codes of the replies in `text` (status lines at a line start).
std::vector<int> statuses(const std::string& text)
{
    std::vector<int> out;
    for (size_t at = text.find("HTTP/1."); at != std::string::npos; at = text.find("HTTP/1.", at + 1)) {
        if (at != 0 && text[at - 1] != '\n')
            continue;
        if (at + 12 <= text.size())
            out.push_back(std::atoi(text.c_str() + at + 9));
    }
    return out;
}

class HttpFramingServed : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = new CServedHost();
        if (!s_host->start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, s_why))
            s_host->stop();
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (!Host::programAvailable("curl"))
            FLUMEN_SKIP_OR_FAIL() << "curl missing";
        if (!s_why.empty())
            FLUMEN_SKIP_OR_FAIL() << s_why;
    }

    static CServedHost* s_host;
    static std::string s_why;
};

CServedHost* HttpFramingServed::s_host = nullptr;
std::string HttpFramingServed::s_why;

TEST_F(HttpFramingServed, AmbiguousLengthsGetOneRefusalOnEveryListener)
{
    const std::string playlist = "http://admin:" + s_host->password() + "@127.0.0.1:" +
                                 std::to_string(s_host->hlsPort()) + "/live/ch1_0.m3u8";
    // A real player, served while the others are refused.
    std::string played;
    std::thread player([&] {
        Host::runProgram({"curl", "-sS", "--max-time", "60", "--digest", "-o", "/dev/null", "-w", "%{http_code}",
                          playlist},
                         played, 70000);
    });
    const std::vector<Listener> listeners = {
        {"HLS", s_host->hlsPort(), "GET /live/ch1_0.m3u8", "", true},
        {"HTTP-FLV", s_host->flvPort(), "GET /live/ch1_0.flv", "", true},
        {"WebRTC signalling", s_host->webrtcPort(), "POST /webrtc/play/ch1_0", "Content-Length: 0\r\n", true},
        {"private HTTP", s_host->httpPort(), "GET /live/ch1_0", "", false},
        {"RTSP tunnel", s_host->port(), "GET /live/ch1_0", "x-sessioncookie: lenCookie1\r\n", true},
    };
    for (const Listener& l : listeners) {
        ASSERT_GT(l.port, 0) << l.name;
        for (const Ambiguous& row : ambiguousRows(l)) {
            SCOPED_TRACE(std::string(l.name) + ": " + row.what);
            Tessel::CSockStream sock;
            ASSERT_EQ(sock.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(l.port)), true,
                                     5000),
                      0);
            // The listener's own fields (a signalling POST's length among
            // them) give way to the row's framing fields.
            std::string fields = l.extraFields;
            if (fields.rfind("Content-Length", 0) == 0)
                fields.clear();
            const std::string message = l.requestLine + " HTTP/1.1\r\nHost: a\r\n" + fields + row.fields + "\r\n" +
                                        row.body + pipelined(l);
            ASSERT_EQ(sock.Send_n(message.data(), message.size(), 2000000), static_cast<int>(message.size()));
            bool closed = false;
            const std::string reply = readToClose(sock, 15000, closed);
            const std::vector<int> codes = statuses(reply);
            EXPECT_TRUE(closed) << reply;
            EXPECT_LE(codes.size(), 1u) << reply;
            if (l.answersEveryRefusal) {
                EXPECT_EQ(codes.size(), 1u) << reply;
            }
            if (!codes.empty()) {
                EXPECT_EQ(codes[0], 400) << reply;
            }
        }
    }
    player.join();
    EXPECT_NE(played.find("200"), std::string::npos) << played;
}

// What stays accepted: equal repeated lengths are one length, the name
// inside another field's value is no length, and an odd-case chunked list
// is chunked; the request behind each is answered in its turn.
TEST_F(HttpFramingServed, UnambiguousFramingsKeepThePipelinedRequest)
{
    const std::string next = "GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    const struct {
        const char* what;
        std::string head;
    } rows[] = {
        {"equal lengths", "GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab"},
        {"name inside another value",
         "GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: a\r\nX-Note: Content-Length: " + std::to_string(next.size()) +
             "\r\n\r\n"},
        {"odd-case chunked list",
         "GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, ChUnKeD\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Tessel::CSockStream sock;
        ASSERT_EQ(sock.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(s_host->hlsPort())),
                                 true, 5000),
                  0);
        const std::string message = row.head + next;
        ASSERT_EQ(sock.Send_n(message.data(), message.size(), 2000000), static_cast<int>(message.size()));
        bool closed = false;
        const std::string reply = readToClose(sock, 15000, closed, 2);
        const std::vector<int> codes = statuses(reply);
        // Without credentials each is refused 401; what matters is that
        // there are exactly two answers, and that neither is a 400.
        ASSERT_EQ(codes.size(), 2u) << reply;
        for (int code : codes)
            EXPECT_NE(code, 400) << reply;
    }
}

#endif

} // namespace
