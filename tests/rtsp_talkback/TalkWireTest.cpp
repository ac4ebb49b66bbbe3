// The talkback wire: answers read and written, and the separator that cuts
// a connection's bytes into messages and audio packets.
#include "TalkTestSupport.h"

#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackStreamSeparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Ostrel::Flumen;
using TalkTest::Bytes;

namespace {

const char* const head401 =
    "HTTP/1.1 401 Unauthorized\r\nHOST: Talk Server/1.0\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n"
    "Content-Type:Audio/PrivateFrame\r\n";

TEST(TalkParser, RecognisesTheThreeAnswers)
{
    struct Case {
        std::string text;
        bool accepted;
        uint32_t status;
        size_t challenges;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nHOST: Talk Server/1.0\r\nTimeout:60\r\n\r\n", true, 200, 0},
        {"HTTP/1.1 403 Forbidden\r\nHOST: Talk Server/1.0\r\n\r\n", true, 403, 0},
        {std::string(head401) + "WWW-Authenticate: Digest realm=\"a\"\r\nWWW-Authenticate: Digest realm=\"b\"\r\n\r\n",
         true, 401, 2},
        // Not a talk server's answer, whatever the status line says.
        {"HTTP/1.1 200 OK\r\nServer: other\r\n\r\n", false, 0, 0},
        // A 401 without anything to answer.
        {std::string(head401) + "\r\n", false, 0, 0},
        {"HTTP/1.1 500 Oops\r\nHOST: Talk Server/1.0\r\n\r\n", false, 0, 0},
    };
    CHttpTalkBackParser parser;
    for (const Case& c : cases) {
        uint32_t status = 0;
        std::list<std::string> challenges;
        EXPECT_EQ(parser.parseResponse(c.text, &status, challenges), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(status, c.status) << c.text;
        }
        EXPECT_EQ(challenges.size(), c.challenges) << c.text;
    }
}

TEST(TalkParser, BuildsAnswersItReadsBack)
{
    CHttpTalkBackParser parser;
    std::string ok;
    parser.getResponse(200, ok, nullptr);
    EXPECT_EQ(ok, "HTTP/1.1 200 OK\r\nHOST: Talk Server/1.0\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n"
                  "Content-Type:Audio/PrivateFrame\r\nTimeout:60\r\n\r\n");
    std::string challenge;
    parser.getResponse(401, challenge, "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\"\r\n");
    uint32_t status = 0;
    std::list<std::string> values;
    ASSERT_TRUE(parser.parseResponse(challenge, &status, values));
    EXPECT_EQ(status, 401u);
    EXPECT_EQ(values, std::list<std::string>{"Digest realm=\"x\", nonce=\"n\""});

    std::string unchanged = "kept";
    parser.getResponse(401, unchanged, nullptr);
    parser.getResponse(500, unchanged, "x: y\r\n");
    EXPECT_EQ(unchanged, "kept");

    int isRequest = -1;
    EXPECT_TRUE(parser.checkMessage(TalkTest::talkRequest("OPTIONS"), isRequest));
    EXPECT_EQ(isRequest, 1);
    EXPECT_TRUE(parser.checkMessage(ok, isRequest));
    EXPECT_EQ(isRequest, 0);
    EXPECT_FALSE(parser.checkMessage("POST /videotalk HTTP/1.1\r\n", isRequest));
}

TEST(TalkParser, LogTextHidesTheCredentials)
{
    const std::string text = TalkTest::talkRequest("POST", "Digest username=\"u\", response=\"secret\"");
    const std::string shown = redactForLog(text, TalkWire::logOptions());
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("username"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/videotalk HTTP/1.1"), std::string::npos);
    EXPECT_NE(redactForLog("x authorization:abc\r\n", TalkWire::logOptions()).find("***"), std::string::npos);
}

// Feeds bytes in pieces of `chunk` and collects every unit cut, as the
// transport drives a separator. -1 once the separator refused the bytes.
struct Cut {
    int tag;
    std::string bytes;
};

int feed(CHttpTalkbackStreamSeparator& separator, const Bytes& bytes, size_t chunk, std::vector<Cut>& out)
{
    size_t at = 0;
    while (at < bytes.size()) {
        int room = 0;
        uint8_t* buffer = separator.getBuffer(room);
        if (!buffer || room <= 0)
            return -1;
        const size_t n = std::min({chunk, bytes.size() - at, static_cast<size_t>(room)});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        int result = separator.separate(static_cast<unsigned>(n));
        while (true) {
            if (result < 0)
                return -1;
            int count = 0;
            Corsa::IStreamSeparator::SeparatorFrame* frames = separator.getFrames(count);
            for (int i = 0; i < count; ++i)
                out.push_back({frames[i].tag, std::string(reinterpret_cast<const char*>(frames[i].frame.getBuffer()),
                                                          frames[i].frame.size())});
            if (count == 0 || separator.isBufferEmpty())
                break;
            result = separator.separate(0);
        }
    }
    return 0;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(TalkSeparator, CutsMessagesAndPacketsSplitAnywhere)
{
    Bytes stream = bytesOf(TalkTest::talkRequest("POST"));
    const Bytes a = TalkTest::packet(0, bytesOf("first"));
    const Bytes empty = TalkTest::packet(7, {});
    const Bytes b = TalkTest::packet(200, bytesOf("second packet"));
    const std::string options = TalkTest::talkRequest("OPTIONS");
    for (const Bytes* part : {&a, &empty, &b})
        stream.insert(stream.end(), part->begin(), part->end());
    stream.insert(stream.end(), options.begin(), options.end());
    for (size_t chunk : {size_t(1), size_t(3), size_t(5), size_t(7), stream.size()}) {
        CHttpTalkbackStreamSeparator separator;
        std::vector<Cut> cuts;
        ASSERT_EQ(feed(separator, stream, chunk, cuts), 0) << chunk;
        ASSERT_EQ(cuts.size(), 5u) << chunk;
        EXPECT_EQ(cuts[0].tag, -1);
        EXPECT_EQ(cuts[0].bytes, TalkTest::talkRequest("POST"));
        EXPECT_EQ(cuts[1].tag, 0);
        EXPECT_EQ(cuts[1].bytes, "first");
        EXPECT_EQ(cuts[2].tag, 7);
        EXPECT_EQ(cuts[2].bytes, "");
        EXPECT_EQ(cuts[3].tag, 200);
        EXPECT_EQ(cuts[3].bytes, "second packet");
        EXPECT_EQ(cuts[4].bytes, options);
        EXPECT_TRUE(separator.isBufferEmpty());
    }
}

TEST(TalkSeparator, TextMessagesEndInANul)
{
    CHttpTalkbackStreamSeparator separator;
    const std::string request = TalkTest::talkRequest("POST");
    int room = 0;
    std::memcpy(separator.getBuffer(room), request.data(), request.size());
    ASSERT_EQ(separator.separate(static_cast<unsigned>(request.size())), 1);
    int count = 0;
    auto* frames = separator.getFrames(count);
    ASSERT_EQ(count, 1);
    ASSERT_GE(frames[0].frame.capacity(), request.size() + 1);
    EXPECT_EQ(frames[0].frame.getBuffer()[request.size()], '\0');
    EXPECT_EQ(frames[0].length, static_cast<int>(request.size()));
}

TEST(TalkSeparator, AtMostThirtyTwoPacketsPerCall)
{
    Bytes stream;
    for (int i = 0; i < 33; ++i) {
        const Bytes p = TalkTest::packet(0, Bytes{uint8_t(i)});
        stream.insert(stream.end(), p.begin(), p.end());
    }
    CHttpTalkbackStreamSeparator separator;
    int room = 0;
    std::memcpy(separator.getBuffer(room), stream.data(), stream.size());
    EXPECT_EQ(separator.separate(static_cast<unsigned>(stream.size())), 32);
    EXPECT_FALSE(separator.isBufferEmpty());
    EXPECT_EQ(separator.separate(0), 1);
    int count = 0;
    auto* frames = separator.getFrames(count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(frames[0].frame.getBuffer()[0], 32);
    EXPECT_TRUE(separator.isBufferEmpty());
}

TEST(TalkSeparator, RefusesWhatCouldNeverBeCut)
{
    CHttpTalkbackStreamSeparator probe;
    const uint32_t tooLong = probe.maxPayload() + 1;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes oversize = {'$', 0, uint8_t(tooLong >> 24), uint8_t(tooLong >> 16), uint8_t(tooLong >> 8), uint8_t(tooLong)};
    Bytes huge = {'$', 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {"a packet longer than the receive buffer", oversize},
        {"a 4 GiB length", huge},
        {"a text that is neither request nor answer", bytesOf("HELLO /there HTTP/1.1\r\n\r\n")},
        {"an answer of another server", bytesOf("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n")},
        {"text without an end that fills the buffer", Bytes(Corsa::IStreamSeparator::defaultBufLen, 'x')},
    };
    for (const Case& c : cases) {
        CHttpTalkbackStreamSeparator separator;
        std::vector<Cut> cuts;
        EXPECT_EQ(feed(separator, c.bytes, 4096, cuts), -1) << c.what;
        EXPECT_TRUE(cuts.empty()) << c.what;
    }
    // The longest packet the buffer holds still passes.
    CHttpTalkbackStreamSeparator separator;
    std::vector<Cut> cuts;
    ASSERT_EQ(feed(separator, TalkTest::packet(1, Bytes(probe.maxPayload(), 0x55)), 1000, cuts), 0);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].bytes.size(), probe.maxPayload());
}

} // namespace
