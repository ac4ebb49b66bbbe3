// The interleaved channel on a socket pair: what it reads reaches the right
// callback in order, what it sends leaves in order, failures are reported
// once with their cause, and a peer that stops reading never blocks or
// grows the sender without bound.

#include "SessionTestSupport.h"

#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace Corsa;
using SessionTest::frameOf;
using SessionTest::waitFor;

namespace {

class Recorder {
public:
    void onCommand(const CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        events.push_back("cmd:" + std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size()));
        if (destroyOnCommand && channel) {
            channel->destroy();
            channel = nullptr;
        }
    }
    void onMedia(int ch, const CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        events.push_back("media" + std::to_string(ch) + ":" +
                         std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size()));
    }
    // One event per call: the packets it carried, in order.
    void onMediaBatch(IStreamSeparator::SeparatorFrame* packets, int count)
    {
        std::lock_guard<std::mutex> g(m);
        std::string e = "batch";
        for (int i = 0; i < count; ++i)
            e += ' ' + std::to_string(packets[i].tag) + ":" +
                 std::string(reinterpret_cast<const char*>(packets[i].frame.getBuffer()), packets[i].frame.size());
        events.push_back(e);
    }
    void onException(int code)
    {
        std::lock_guard<std::mutex> g(m);
        exceptions.push_back(code);
    }
    size_t eventCount()
    {
        std::lock_guard<std::mutex> g(m);
        return events.size();
    }
    size_t exceptionCount()
    {
        std::lock_guard<std::mutex> g(m);
        return exceptions.size();
    }

    std::mutex m;
    std::vector<std::string> events;
    std::vector<int> exceptions;
    bool destroyOnCommand = false;
    CTransportChannelInterleave* channel = nullptr;
};

struct ChannelFixture : testing::Test {
    SessionTest::SocketPair pair;
    Recorder rec;
    CTransportChannelInterleave* channel = nullptr;

    // Cuts what the peer reads until a text message ends it.
    bool readUpToCommand(SessionTest::CPeerCutter& cutter)
    {
        std::vector<uint8_t> got;
        return waitFor([&] {
            got.clear();
            pair.read(got, 200);
            EXPECT_TRUE(cutter.feed(got.data(), got.size()));
            return !cutter.items.empty() && cutter.items.back().tag == -1;
        });
    }

    void SetUp() override
    {
        ASSERT_GE(pair.peer, 0);
        channel = CTransportChannelInterleave::create();
        channel->setCommandCallback(ChannelCommandProc(&Recorder::onCommand, &rec));
        channel->setEngineSink(ChannelMediaProc(&Recorder::onMedia, &rec));
        channel->setExceptionCallback(ChannelExceptionProc(&Recorder::onException, &rec));
        ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    }
    void TearDown() override
    {
        if (channel) channel->destroy();
    }
};

const std::string kOptions = "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n\r\n";
const std::string kPlay = "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 3\r\n\r\nabc";

TEST_F(ChannelFixture, CommandsAndMediaReachTheirCallbacksInOrder)
{
    std::string media = std::string("$\x02\x00\x04", 4) + "wxyz";
    // Split across writes inside a packet and inside a message.
    std::string all = kOptions + media + kPlay;
    ASSERT_TRUE(pair.write(all.substr(0, 10)));
    ASSERT_TRUE(pair.write(all.substr(10, kOptions.size() + 2 - 10)));
    ASSERT_TRUE(pair.write(all.substr(kOptions.size() + 2)));
    ASSERT_TRUE(waitFor([&] { return rec.eventCount() == 3; }));
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ("cmd:" + kOptions, rec.events[0]);
    EXPECT_EQ("media2:wxyz", rec.events[1]);
    EXPECT_EQ("cmd:" + kPlay, rec.events[2]);
}

TEST_F(ChannelFixture, BatchCallbackTakesEachRunOfPacketsBetweenCommandsInOneCall)
{
    channel->setMediaCallback(ChannelMediaProc(&Recorder::onMedia, &rec)); // the batch callback wins
    channel->setMediaBatchCallback(ChannelMediaBatchProc(&Recorder::onMediaBatch, &rec));
    std::string a = std::string("$\x00\x00\x01" "a", 5), b = std::string("$\x02\x00\x02" "bb", 6),
                c = std::string("$\x05\x00\x01" "c", 5);
    ASSERT_TRUE(pair.write(a + b + kOptions + c));
    ASSERT_TRUE(waitFor([&] { return rec.eventCount() == 3; }));
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ("batch 0:a 2:bb", rec.events[0]);
    EXPECT_EQ("cmd:" + kOptions, rec.events[1]);
    EXPECT_EQ("batch 5:c", rec.events[2]);
}

TEST_F(ChannelFixture, MediaOfUnlistedChannelsIsNotHandedToTheEngine)
{
    channel->addInterleaveChannel(0);
    ASSERT_TRUE(pair.write(std::string("$\x03\x00\x01q", 5) + std::string("$\x00\x00\x01r", 5) + kOptions));
    ASSERT_TRUE(waitFor([&] { return rec.eventCount() == 2; }));
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ("media0:r", rec.events[0]);
}

TEST_F(ChannelFixture, ExceptionsCarryCauseAndAreReportedOnce)
{
    // A byte that starts neither a message nor a packet: separation failure.
    ASSERT_TRUE(pair.write(std::string("\x01garbage", 8)));
    ASSERT_TRUE(waitFor([&] { return rec.exceptionCount() == 1; }));
    pair.closePeer();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(rec.m);
    ASSERT_EQ(1u, rec.exceptions.size());
    EXPECT_EQ(channelSeparateFailed, rec.exceptions[0] >> 16);
}

TEST_F(ChannelFixture, PeerCloseIsCauseOne)
{
    pair.closePeer();
    ASSERT_TRUE(waitFor([&] { return rec.exceptionCount() == 1; }));
    EXPECT_EQ(channelRemoteClosed, rec.exceptions[0] >> 16);
    // Sending after the failure is refused, not crashed.
    EXPECT_LT(channel->sendCommand(frameOf(kOptions)), 0);
}

TEST_F(ChannelFixture, CommandsAndMediaLeaveInOrderWithInterleaveHeaders)
{
    const std::string r1 = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", r2 = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
    ASSERT_EQ(0, channel->sendCommand(frameOf(r1)));
    ASSERT_EQ(0, channel->sendMedia(4, frameOf(std::vector<uint8_t>(300, 0x11)), 1));
    ASSERT_EQ(0, channel->sendMedia(1, frameOf(std::vector<uint8_t>(70000, 0x22)), 1));
    ASSERT_EQ(0, channel->sendCommand(frameOf(r2)));
    std::vector<uint8_t> got;
    const size_t expected = r1.size() + r2.size() + 304 + 70006;
    while (got.size() < expected && pair.read(got, 5000) > 0) {
    }
    ASSERT_EQ(expected, got.size());
    const size_t h = r1.size();
    EXPECT_EQ(r1, std::string(got.begin(), got.begin() + h));
    EXPECT_EQ('$', got[h]);
    EXPECT_EQ(4, got[h + 1]);
    EXPECT_EQ(300, got[h + 2] << 8 | got[h + 3]);
    // A packet too long for the 16-bit length takes the 32-bit form.
    size_t p = h + 304;
    EXPECT_EQ('$', got[p]);
    EXPECT_EQ(1, got[p + 1]);
    EXPECT_EQ(70000u, (uint32_t)got[p + 2] << 24 | got[p + 3] << 16 | got[p + 4] << 8 | got[p + 5]);
    EXPECT_EQ(r2, std::string(got.end() - r2.size(), got.end()));
}

TEST_F(ChannelFixture, PeerThatStopsReadingLosesMediaToTheNextKeyFrame)
{
    auto* strategy = new CTransportStrategy();
    strategy->setQueueLimits(64 * 1024, 256 * 1024);
    channel->setTransStrategyProcessor(strategy);
    int one = 4096;
    channel->setOption("TransportOptSndBuffer", &one, 4);
    // 330 frames of 1000 bytes, a key frame every 50, nobody reading: the
    // queue overflows again and again; what waits at the end starts at 300.
    for (int i = 0; i < 330; ++i) {
        std::vector<uint8_t> body(1000, 0);
        body[0] = static_cast<uint8_t>(i >> 8);
        body[1] = static_cast<uint8_t>(i);
        ASSERT_EQ(0, channel->sendMedia(0, frameOf(body, i % 50 == 0 ? 'I' : 'P'), 1));
        ASSERT_LE(channel->queuedBytes(), 64u * 1024);
    }
    EXPECT_GT(channel->droppedUnits(), 0u);
    EXPECT_EQ(0u, rec.exceptionCount());
    // A command still goes through once the peer reads again, after whole packets.
    ASSERT_EQ(0, channel->sendCommand(frameOf(kOptions)));
    SessionTest::CPeerCutter cutter;
    ASSERT_TRUE(readUpToCommand(cutter));
    // Every packet whole; after the first gap the stream resumes at a key frame.
    int last = -1;
    bool gap = false;
    for (const auto& item : cutter.items) {
        if (item.tag < 0) continue;
        ASSERT_EQ(1000u, item.bytes.size());
        int idx = item.bytes[0] << 8 | item.bytes[1];
        if (last >= 0 && idx != last + 1) {
            gap = true;
            EXPECT_EQ(0, idx % 50) << "resumed on a non-key frame " << idx;
        }
        last = idx;
    }
    EXPECT_TRUE(gap);
    EXPECT_EQ(329, last);
}

// The owner may keep the strategy it handed over and change it later (new
// limits, a seek asking for the buffer to go): the channel acts on each
// change at its next frame.
TEST_F(ChannelFixture, StrategyChangesAfterTheHandOverTakeEffectAtTheNextFrame)
{
    struct Case {
        const char* name;
        void (*change)(CTransportStrategy&);
    };
    const Case cases[] = {
        {"lower limits", [](CTransportStrategy& s) { s.setQueueLimits(16 * 1024, 64 * 1024); }},
        {"buffer reset", [](CTransportStrategy& s) { s.resetbuffer(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTest::SocketPair peer;
        ASSERT_GE(peer.peer, 0);
        auto* ch = CTransportChannelInterleave::create();
        ASSERT_EQ(0, ch->setInterleaveChannelSock(peer.sock, true));
        auto* strategy = new CTransportStrategy();
        ch->setTransStrategyProcessor(strategy);
        int small = 4096;
        ch->setOption("TransportOptSndBuffer", &small, 4);
        // Nobody reads: within the default limits every frame waits.
        int i = 0;
        auto send = [&](char type) {
            std::vector<uint8_t> body(1000, static_cast<uint8_t>(i++));
            return ch->sendMedia(0, frameOf(body, type), 1);
        };
        for (int k = 0; k < 400; ++k) ASSERT_EQ(0, send(k == 0 ? 'I' : 'P'));
        EXPECT_EQ(0u, ch->droppedUnits());
        ASSERT_GT(ch->queuedBytes(), 100u * 1024);
        c.change(*strategy);
        // The next frame finds the change: what waited and had not begun is gone.
        ASSERT_EQ(0, send('P'));
        EXPECT_LT(ch->queuedBytes(), 3u * 1004);
        ch->destroy();
    }
}

// The answer to TEARDOWN, queued behind media for a peer that fell behind,
// still leaves when the channel stops right after it: the media not begun
// is dropped and the reply follows the packet on the wire.
TEST_F(ChannelFixture, ReplyQueuedBehindMediaLeavesWhenTheChannelStops)
{
    int small = 4096;
    channel->setOption("TransportOptSndBuffer", &small, 4);
    for (int i = 0; i < 40 && channel->queuedBytes() == 0; ++i)
        ASSERT_EQ(0, channel->sendMedia(0, frameOf(std::vector<uint8_t>(1000, uint8_t(i)), 'P'), 1));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(0, channel->sendMedia(0, frameOf(std::vector<uint8_t>(1000, 0xEE), 'P'), 1));
    ASSERT_GT(channel->queuedBytes(), 0u);
    const std::string teardownReply = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 1\r\n\r\n";
    ASSERT_EQ(0, channel->sendCommand(frameOf(teardownReply)));
    SessionTest::CPeerCutter cutter;
    std::thread reader([&] { readUpToCommand(cutter); });
    channel->stop();
    reader.join();
    ASSERT_FALSE(cutter.items.empty());
    EXPECT_EQ(-1, cutter.items.back().tag);
    EXPECT_EQ(teardownReply, std::string(cutter.items.back().bytes.begin(), cutter.items.back().bytes.end()));
    for (const auto& item : cutter.items) {
        if (item.tag >= 0) {
            EXPECT_EQ(1000u, item.bytes.size());
        }
    }
}

// A close is the last thing on the wire: media another thread is sending
// at that moment is refused from then on, whether the close went at once or
// waits in the queue for stop().
TEST_F(ChannelFixture, NothingFollowsAFinalCommand)
{
    for (bool slowPeer : {false, true}) {
        SCOPED_TRACE(slowPeer ? "queued close" : "direct close");
        SessionTest::SocketPair p;
        ASSERT_GE(p.peer, 0);
        auto* ch = CTransportChannelInterleave::create();
        ASSERT_EQ(0, ch->setInterleaveChannelSock(p.sock, true));
        int small = 4096;
        if (slowPeer) ch->setOption("TransportOptSndBuffer", &small, 4);
        std::atomic<bool> closed{false};
        std::atomic<int> refusedAfter{0}, sentAfter{0};
        std::atomic<bool> sending{false};
        std::thread sender([&] {
            for (int i = 0, after = 0; after < 50; ++i) {
                const bool isAfter = closed.load();
                const int r = ch->sendMedia(0, frameOf(std::vector<uint8_t>(500, uint8_t(i)), 'P'), 1);
                sending = true;
                if (isAfter) {
                    ++after;
                    (r < 0 ? refusedAfter : sentAfter).fetch_add(1);
                }
            }
        });
        while (!sending) std::this_thread::yield();
        const std::string bye = "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n";
        ASSERT_EQ(0, ch->sendFinalCommand(frameOf(bye)));
        closed = true;
        sender.join();
        EXPECT_EQ(0, sentAfter.load());
        // Everything the peer gets, until the line has been quiet a while after the stop.
        SessionTest::CPeerCutter cutter;
        std::atomic<bool> stopped{false};
        std::thread reader([&] {
            std::vector<uint8_t> got;
            for (int quiet = 0; quiet < 3;) {
                got.clear();
                if (p.read(got, 200) == 0) {
                    quiet += stopped ? 1 : 0;
                    continue;
                }
                quiet = 0;
                EXPECT_TRUE(cutter.feed(got.data(), got.size()));
            }
        });
        ch->stop();
        stopped = true;
        reader.join();
        ASSERT_FALSE(cutter.items.empty());
        EXPECT_EQ(-1, cutter.items.back().tag) << "media after the close";
        ch->destroy();
    }
}

// Pacing by level: as a slow peer's queue grows, the droppable layers go
// first, highest level first; the base layer and key frames still queue.
TEST_F(ChannelFixture, HigherLevelsGiveWayAsTheQueueGrows)
{
    auto* strategy = new CTransportStrategy();
    strategy->setQueueLimits(64 * 1024, 256 * 1024);
    channel->setTransStrategyProcessor(strategy);
    int small = 4096;
    channel->setOption("TransportOptSndBuffer", &small, 4);
    // Level by frame: 0 2 1 2 0 2 1 2 ...; nobody reads.
    const int levels[4] = {0, 2, 1, 2};
    size_t sentBy[3] = {}, offered[3] = {};
    for (int i = 0; i < 120; ++i) {
        std::vector<uint8_t> body(500, 0);
        body[0] = static_cast<uint8_t>(i);
        auto f = frameOf(body, i == 0 ? 'I' : 'P');
        f.setLevel(levels[i % 4]);
        ++offered[levels[i % 4]];
        ASSERT_EQ(0, channel->sendMedia(0, f, 1));
    }
    ASSERT_EQ(0, channel->sendCommand(frameOf(kOptions)));
    SessionTest::CPeerCutter cutter;
    ASSERT_TRUE(readUpToCommand(cutter));
    for (const auto& item : cutter.items)
        if (item.tag >= 0) ++sentBy[levels[item.bytes[0] % 4]];
    EXPECT_EQ(offered[0], sentBy[0]); // 60 000 bytes stay under the soft limit: the base never drops
    EXPECT_LT(sentBy[1], offered[1]);
    EXPECT_LT(sentBy[2], sentBy[1]);
    EXPECT_GT(sentBy[2], 0u); // while the queue was short every level went
}

TEST(TransportStrategy, LevelAdmissionFollowsTheQueue)
{
    CTransportStrategy s;
    s.setQueueLimits(80000, 160000);
    struct Row {
        int level;
        bool key;
        size_t queued;
        bool admitted;
    } rows[] = {
        {5, false, 9999, true},  {5, false, 10000, false}, {2, false, 19999, true}, {2, false, 20000, false},
        {1, false, 39999, true}, {1, false, 40000, false}, {0, false, 79999, true}, {levelKeep, false, 70000, true},
        {3, true, 70000, true},
    };
    for (const auto& r : rows) EXPECT_EQ(r.admitted, s.admitsLevel(r.level, r.key, r.queued)) << r.level << " " << r.queued;
}

TEST_F(ChannelFixture, DestroyInsideItsOwnCallbackIsSafe)
{
    rec.destroyOnCommand = true;
    rec.channel = channel;
    channel = nullptr;
    ASSERT_TRUE(pair.write(kOptions + kOptions + std::string("$\x00\x00\x01r", 5)));
    ASSERT_TRUE(waitFor([&] { return rec.eventCount() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, rec.eventCount());
}

// A separator that calls its owner while it cuts (as one counting the bytes
// received does): the first cut holds the reading thread until let go.
struct HeldCuts {
    std::atomic<int> cuts{0};
    std::atomic<bool> release{false};
};
class HoldingSeparator : public IStreamSeparator {
public:
    explicit HoldingSeparator(HeldCuts& held) : m_held(held) {}
    int separate(unsigned) override
    {
        if (m_held.cuts.fetch_add(1) == 0)
            while (!m_held.release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        recvLen = 0;
        return 0;
    }

private:
    HeldCuts& m_held;
};

TEST_F(ChannelFixture, StopThenDetachWaitsForARunningReadAndNoReadCallsAfter)
{
    static HeldCuts held; // outlives the channel, which ends its separator later
    ASSERT_EQ(0, channel->setStreamSeparator(new HoldingSeparator(held), true));
    ASSERT_TRUE(pair.write("abc"));
    ASSERT_TRUE(waitFor([&] { return held.cuts.load() == 1; }));
    std::atomic<bool> detached{false};
    std::thread closer([&] {
        channel->stop();
        EXPECT_TRUE(channel->detachCallbacks());
        detached = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(detached.load()); // the read under way is still calling in
    held.release = true;
    closer.join();
    EXPECT_TRUE(detached.load());
    ASSERT_TRUE(pair.write("def"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, held.cuts.load());
}

TEST_F(ChannelFixture, NamedAndGenericOptions)
{
    int size = 65536;
    EXPECT_EQ(0, channel->setOption("TransportOptSndBuffer", &size, 4));
    int got = 0;
    EXPECT_EQ(0, channel->getOption(0, &got, 4));
    EXPECT_GE(got, size);
    EXPECT_EQ(0, channel->setOption("TransportOptRecvBuffer", &size, 4));
    EXPECT_EQ(0, channel->getOption(1, &got, 4));
    EXPECT_GE(got, size);
    uint8_t info[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t back[16] = {};
    EXPECT_EQ(0, channel->setOption("transportOptChannelInfo", info, 16));
    EXPECT_EQ(0, channel->getOption("transportOptChannelInfo", back, 16));
    EXPECT_EQ(0, std::memcmp(info, back, 16));
    EXPECT_EQ(-1, channel->setOption("transportOptChannelInfo", info, 8)); // short record
    EXPECT_EQ(-1, channel->setOption("NoSuchOption", &size, 4));
    ChannelPolicy policy;
    policy.packetLength = 1456;
    EXPECT_EQ(0, channel->setOption(CTransportChannelInterleave::optChannelPolicy, &policy, sizeof policy));
    policy.packetLength = 10;
    EXPECT_EQ(-1, channel->setOption(CTransportChannelInterleave::optChannelPolicy, &policy, sizeof policy));
}

TEST(TransportStrategy, GlobalInitAndSocketLimit)
{
    EXPECT_EQ(0, CTransportStrategy::globalInit(8, 1, 0, 5));
    EXPECT_TRUE(CTransportStrategy::globalReady());
    CTransportStrategy s;
    TransportInitInfo info;
    info.transportClass = 1;
    EXPECT_EQ(0, s.init(info));
    std::vector<Memory::TSharedPtr<Tessel::CSock>> socks(17);
    EXPECT_EQ(-1, s.attachSock(socks.data(), 17));
    EXPECT_EQ(0, s.attachSock(socks.data(), 16));
    EXPECT_EQ(0, CTransportStrategy::globalDeInit());
}

} // namespace
