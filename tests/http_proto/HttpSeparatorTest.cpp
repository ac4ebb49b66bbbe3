#include "Http/Protocol/HlsSeparator.h"
#include "Http/Protocol/HttpSeparator.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Ostrel::Flumen;
using HttpTest::Frame;

namespace {

struct EventCounter {
    int ends = 0;
    void onEvent(int code, int) { ends += code == HttpSeparatorEvent::bodyEnd ? 1 : 0; }
};

template <class Sep>
struct Fed {
    Sep sep;
    EventCounter events;
    std::vector<Frame> frames;
    Fed() { sep.attachEventProc(CHttpSeparator::EventProc(&EventCounter::onEvent, &events)); }
    bool give(const std::string& bytes, size_t piece = SIZE_MAX) { return HttpTest::feed(sep, bytes, frames, piece); }
};

std::string body(const std::vector<Frame>& frames, size_t from)
{
    std::string all;
    for (size_t i = from; i < frames.size(); ++i)
        all += frames[i].bytes;
    return all;
}

const char* const recordedRequests[] = {"curl_get.txt", "ffmpeg_get.txt", "chromium_get.txt"};

TEST(HttpSeparator, EventCodeKeepsItsNumber)
{
    EXPECT_EQ(HttpSeparatorEvent::bodyEnd, 0);
    EXPECT_EQ(HttpBodyPlan::stream, 1);
    EXPECT_EQ(HttpBodyPlan::whole, 2);
    EXPECT_EQ(HttpBodyPlan::wait, 3);
}

// Each recorded message gives the same frames whole and split anywhere.
TEST(HttpSeparator, RecordedMessagesAtEverySplit)
{
    std::vector<std::string> messages;
    for (const char* f : recordedRequests)
        messages.push_back(HttpTest::fixture(f));
    messages.push_back(HttpTest::fixture("pyhttp_playlist_reply.txt"));
    messages.push_back(HttpTest::fixture("nginx_segment_reply.bin"));
    for (const std::string& m : messages) {
        ASSERT_FALSE(m.empty());
        Fed<CHttpSeparator> whole;
        ASSERT_TRUE(whole.give(m));
        ASSERT_EQ(whole.frames.size(), 1u);
        EXPECT_EQ(whole.frames[0], (Frame{-1, m}));
        for (size_t split = 1; split < m.size(); ++split) {
            Fed<CHttpSeparator> two;
            ASSERT_TRUE(two.give(m.substr(0, split))) << split;
            ASSERT_TRUE(two.give(m.substr(split))) << split;
            ASSERT_EQ(two.frames, whole.frames) << split;
            EXPECT_TRUE(two.sep.isBufferEmpty());
        }
    }
}

// nginx answers a gzip-accepting request in chunked coding; the whole
// message comes out in Content-Length form.
TEST(HttpSeparator, ChunkedReplyDeliveredDechunked)
{
    const std::string m = HttpTest::fixture("nginx_gzip_chunked_reply.bin");
    const size_t head = m.find("\r\n\r\n") + 4;
    const size_t sizeEnd = m.find("\r\n", head);
    const size_t size = std::stoul(m.substr(head, sizeEnd - head), nullptr, 16);
    const std::string data = m.substr(sizeEnd + 2, size);
    Fed<CHttpSeparator> whole;
    ASSERT_TRUE(whole.give(m));
    ASSERT_EQ(whole.frames.size(), 1u);
    const std::string& f = whole.frames[0].bytes;
    EXPECT_EQ(f.find("Transfer-Encoding"), std::string::npos);
    EXPECT_NE(f.find("\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"), std::string::npos);
    EXPECT_EQ(f.substr(f.find("\r\n\r\n") + 4), data);
    for (size_t split = 1; split < m.size(); ++split) {
        Fed<CHttpSeparator> two;
        ASSERT_TRUE(two.give(m.substr(0, split)));
        ASSERT_TRUE(two.give(m.substr(split)));
        ASSERT_EQ(two.frames, whole.frames) << split;
    }
}

TEST(HttpSeparator, WholeMessages)
{
    const std::string get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    Fed<CHttpSeparator> one;
    ASSERT_TRUE(one.give(get.substr(0, 17)));
    EXPECT_TRUE(one.frames.empty());
    ASSERT_TRUE(one.give(get.substr(17)));
    ASSERT_EQ(one.frames.size(), 1u);
    EXPECT_EQ(one.frames[0].bytes.size(), get.size());

    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b');
    Fed<CHttpSeparator> parts;
    ASSERT_TRUE(parts.give(reply.substr(0, 80)));
    EXPECT_TRUE(parts.frames.empty());
    ASSERT_TRUE(parts.give(reply.substr(80)));
    ASSERT_EQ(parts.frames.size(), 1u);
    EXPECT_EQ(parts.frames[0].bytes, reply);
    EXPECT_EQ(parts.events.ends, 0);
}

TEST(HttpSeparator, ShortStartsWaitOthersFail)
{
    Fed<CHttpSeparator> shortStart;
    ASSERT_TRUE(shortStart.give("GE"));
    ASSERT_TRUE(shortStart.give("T / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(shortStart.frames.size(), 1u);

    // A web page's preflight comes on the same connection as its GET.
    Fed<CHttpSeparator> preflight;
    ASSERT_TRUE(preflight.give("OPTI"));
    ASSERT_TRUE(preflight.give("ONS /live/1.flv HTTP/1.1\r\nOrigin: http://a:1\r\n\r\nGET /live/1.flv HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(preflight.frames.size(), 2u);

    Fed<CHttpSeparator> post;
    EXPECT_FALSE(post.give("POST / HTTP/1.1\r\n\r\n"));
    Fed<CHttpSeparator> option;
    EXPECT_FALSE(option.give("OPTIONX / HTTP/1.1\r\n\r\n"));
    Fed<CHttpSeparator> junk;
    EXPECT_FALSE(junk.give("X"));
}

TEST(HttpSeparator, LengthsBeyondTheLimitsAreErrors)
{
    Fed<CHttpSeparator> huge;
    EXPECT_FALSE(huge.give("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"));
    Fed<CHttpSeparator> tooBig;
    EXPECT_FALSE(tooBig.give("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n"));
    Fed<CHlsSeparator> bigChunk;
    EXPECT_FALSE(bigChunk.give("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2000000\r\n0123456789"));
    Fed<CHlsSeparator> badChunk;
    EXPECT_FALSE(badChunk.give("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n0123456789"));
}

TEST(HttpSeparator, FortyRequestsInOneRead)
{
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
    CHttpSeparator sep;
    std::vector<Frame> frames;
    std::vector<int> results;
    ASSERT_TRUE(HttpTest::feed(sep, many, frames, SIZE_MAX, &results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], 32);
    HttpTest::drain(sep, frames);
    ASSERT_EQ(frames.size(), 40u);
    EXPECT_EQ(frames[39].bytes, "GET /39 HTTP/1.1\r\n\r\n");
}

// The table keeps a head's storage for the next head of the connection,
// but never writes into one a reader still holds.
TEST(HttpSeparator, NextHeadsReuseOnlyStorageNobodyHolds)
{
    CHttpSeparator sep;
    auto cutOne = [&sep](const std::string& head) {
        int room = 0;
        uint8_t* to = sep.getBuffer(room);
        EXPECT_TRUE(to && room >= static_cast<int>(head.size()));
        if (!to || room < static_cast<int>(head.size())) return Corsa::CMediaFrame();
        std::memcpy(to, head.data(), head.size());
        EXPECT_EQ(sep.separate(static_cast<unsigned>(head.size())), 1);
        int count = 0;
        Corsa::IStreamSeparator::SeparatorFrame* table = sep.getFrames(count);
        EXPECT_EQ(count, 1);
        return count == 1 ? table[0].frame : Corsa::CMediaFrame();
    };
    auto text = [](const Corsa::CMediaFrame& f) {
        return std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size());
    };
    const std::string first = "GET /live/a.m3u8 HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string second = "GET /live/a_seg7.ts HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string third = "GET /b.m3u8 HTTP/1.1\r\n\r\n";
    Corsa::CMediaFrame kept = cutOne(first);
    const uint8_t* firstBytes = kept.getBuffer();
    Corsa::CMediaFrame next = cutOne(second);
    EXPECT_EQ(text(kept), first);
    EXPECT_EQ(text(next), second);
    EXPECT_NE(next.getBuffer(), firstBytes);
    EXPECT_EQ(next.getSlice(), Corsa::sliceNone);
    const uint8_t* secondBytes = next.getBuffer();
    next = Corsa::CMediaFrame();
    // Nobody holds the second head's storage any more: the third is cut into it.
    Corsa::CMediaFrame last = cutOne(third);
    EXPECT_EQ(text(last), third);
    EXPECT_EQ(last.getBuffer(), secondBytes);
    EXPECT_EQ(text(kept), first);
}

TEST(HlsSeparator, PlaylistIsOneFrame)
{
    const std::string m = HttpTest::fixture("pyhttp_playlist_reply.txt");
    Fed<CHlsSeparator> hls;
    ASSERT_TRUE(hls.give(m));
    ASSERT_EQ(hls.frames.size(), 1u);
    EXPECT_EQ(hls.frames[0].bytes, m);
    EXPECT_EQ(hls.events.ends, 0);
}

TEST(HlsSeparator, LongPlaylistRefusedOnceItsStartIsSeen)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n";
    Fed<CHlsSeparator> hls;
    ASSERT_TRUE(hls.give(head + "#EXTM3"));
    EXPECT_FALSE(hls.give("U"));
}

TEST(HlsSeparator, SegmentInWholePackets)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 940\r\n\r\n";
    const std::string ts(940, 'G');
    Fed<CHlsSeparator> hls;
    ASSERT_TRUE(hls.give(head + ts));
    ASSERT_EQ(hls.frames.size(), 2u);
    EXPECT_EQ(hls.frames[0], (Frame{-1, head}));
    EXPECT_EQ(hls.frames[1], (Frame{0, ts}));
    EXPECT_EQ(hls.events.ends, 1);
}

// nginx's 3000-byte segment is not a multiple of 188: the last piece is
// shorter, and the body still ends, at every split.
TEST(HlsSeparator, RecordedSegmentAtEverySplit)
{
    const std::string m = HttpTest::fixture("nginx_segment_reply.bin");
    const size_t head = m.find("\r\n\r\n") + 4;
    for (size_t split = 1; split < m.size(); split += 7) {
        Fed<CHlsSeparator> hls;
        ASSERT_TRUE(hls.give(m.substr(0, split)));
        ASSERT_TRUE(hls.give(m.substr(split)));
        ASSERT_GE(hls.frames.size(), 2u) << split;
        EXPECT_EQ(hls.frames[0], (Frame{-1, m.substr(0, head)})) << split;
        EXPECT_EQ(body(hls.frames, 1), m.substr(head)) << split;
        for (size_t i = 1; i + 1 < hls.frames.size(); ++i)
            EXPECT_EQ(hls.frames[i].bytes.size() % 188, 0u) << split;
        EXPECT_EQ(hls.events.ends, 1) << split;
    }
}

TEST(HlsSeparator, ChunkedSegmentOneFramePerChunk)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string a(300, 'a');
    const std::string b(50, 'b');
    const std::string m = head + "12c\r\n" + a + "\r\n32\r\n" + b + "\r\n0\r\n\r\n";
    for (size_t split = 1; split < m.size(); ++split) {
        Fed<CHlsSeparator> hls;
        ASSERT_TRUE(hls.give(m.substr(0, split))) << split;
        ASSERT_TRUE(hls.give(m.substr(split))) << split;
        ASSERT_EQ(hls.frames.size(), 3u) << split;
        EXPECT_EQ(hls.frames[0], (Frame{-1, head})) << split;
        EXPECT_EQ(hls.frames[1], (Frame{0, a})) << split;
        EXPECT_EQ(hls.frames[2], (Frame{0, b})) << split;
        EXPECT_EQ(hls.events.ends, 1) << split;
    }
}

TEST(HlsSeparator, ChunkedThenContentLengthOnOneConnection)
{
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc8\r\n" + std::string(200, 's') + "\r\n0\r\n\r\n";
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 376\r\n\r\n" + std::string(376, 'G');
    Fed<CHlsSeparator> hls;
    ASSERT_TRUE(hls.give(chunked + plain));
    HttpTest::drain(hls.sep, hls.frames);
    ASSERT_EQ(hls.frames.size(), 4u);
    EXPECT_EQ(hls.frames[2].bytes, plain.substr(0, plain.size() - 376));
    EXPECT_EQ(hls.frames[3], (Frame{0, std::string(376, 'G')}));
    EXPECT_EQ(hls.events.ends, 2);
}

TEST(HlsSeparator, ChunkedPlaylistIsDechunked)
{
    const std::string list = "#EXTM3U\n#EXTINF:2,\na.ts\n";
    const std::string m = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("8\r\n") +
                          list.substr(0, 8) + "\r\n" + "10\r\n" + list.substr(8) + "\r\n0\r\n\r\n";
    ASSERT_EQ(list.size(), 24u);
    Fed<CHlsSeparator> hls;
    ASSERT_TRUE(hls.give(m, 5));
    ASSERT_EQ(hls.frames.size(), 1u);
    EXPECT_EQ(hls.frames[0].bytes, "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\n" + list);
}

} // namespace

// A server's separator made to let go when idle cuts what the usual one
// cuts (heads longer than its first buffer, more requests in a read than
// its first table holds, a head split across reads) and holds nothing once
// the owner has handed the frames on and no byte waits.
TEST(HttpSeparator, ReleasedWhenIdleCutsTheSameAndHoldsNothingBetween)
{
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
    const std::string longHead = "GET /a.m3u8 HTTP/1.1\r\nUser-Agent: " + std::string(20000, 'u') + "\r\n\r\n";
    const std::string cut = "GET /b.ts HTTP/1.1\r\nHost: h\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"forty requests in one read", {many}},
        {"a head over the first buffer", {longHead}},
        {"a head split in two reads", {cut.substr(0, 10), cut.substr(10)}},
        {"the recorded players' requests", {HttpTest::fixture("curl_get.txt"), HttpTest::fixture("ffmpeg_get.txt"),
                                            HttpTest::fixture("chromium_get.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpSeparator usual;
        CHttpSeparator lean(true);
        EXPECT_EQ(lean.heldMemory(), 0u);
        std::vector<Frame> expected, got;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            ASSERT_TRUE(HttpTest::feed(usual, c.reads[i], expected));
            HttpTest::drain(usual, expected);
            ASSERT_TRUE(HttpTest::feed(lean, c.reads[i], got));
            HttpTest::drain(lean, got);
            lean.releaseWhenIdle();
            // Only a half head waits between the reads.
            const std::string& r = c.reads[i];
            const bool whole = r.size() >= 4 && r.compare(r.size() - 4, 4, "\r\n\r\n") == 0;
            EXPECT_EQ(lean.heldMemory() > 0, !whole);
        }
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(lean.heldMemory(), 0u);
    }
}
