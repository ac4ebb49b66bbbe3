// A sending media session over an interleaved channel on a socket pair:
// what leaves is the source's frames in the configured form, events come in
// the documented order, and stopping, failing sources and stuck peers end
// cleanly.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "support/Ffprobe.h"

#include <gtest/gtest.h>

#include <map>

using namespace Corsa;
using namespace SessionTest;

namespace {

// Reads '$' ch u32 frames (private stream) from the peer.
struct PrivateItem {
    int ch;
    std::vector<uint8_t> bytes;
};
bool cutPrivateStream(std::vector<uint8_t>& buf, std::vector<PrivateItem>& out)
{
    size_t p = 0;
    while (buf.size() - p >= 6) {
        if (buf[p] != '$') return false;
        size_t n = (size_t)buf[p + 2] << 24 | buf[p + 3] << 16 | buf[p + 4] << 8 | buf[p + 5];
        if (buf.size() - p - 6 < n) break;
        out.push_back({buf[p + 1], std::vector<uint8_t>(buf.begin() + p + 6, buf.begin() + p + 6 + n)});
        p += 6 + n;
    }
    buf.erase(buf.begin(), buf.begin() + p);
    return true;
}

struct SendFixture : testing::Test {
    CSourceFactory factory;
    CObserver observer;
    CMediaSession* session = nullptr;
    CTransportChannelInterleave* channel = nullptr;
    SocketPair pair;

    void SetUp() override
    {
        if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
        session = CMediaSession::create(&observer);
        channel = CTransportChannelInterleave::create();
        ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    }
    // Everything the peer gets until the source is done and the queue empty.
    bool readAll(std::vector<uint8_t>& got) { return readUntilSent(pair, factory, channel, got); }
    void TearDown() override
    {
        if (session) {
            session->setTransport(nullptr);
            CMediaSession::destroy(session);
        }
        if (channel) channel->destroy();
    }
};

TEST_F(SendFixture, PrivateFramesLeaveWholeAndInOrderFromAKeyFrame)
{
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "cam/1")));
    EXPECT_EQ("cam/1", factory.lastContent);
    ASSERT_EQ(0, configTrack(session, 0, formPrivateInterleaved, 0));
    ASSERT_EQ(0, configTrack(session, 1, formPrivateInterleaved, 2));
    session->setTransport(channel);
    ASSERT_TRUE(waitFor([&] { return observer.has("sdp0"); }));
    EXPECT_NE(std::string::npos, observer.lastText.find("m=video"));
    ASSERT_EQ(0, session->startStreaming(MediaFrameProc()));
    EXPECT_GE(factory.shared.iframeRequests.load(), 1);

    std::vector<uint8_t> buf;
    std::vector<PrivateItem> items;
    ASSERT_TRUE(waitFor([&] {
        pair.read(buf, 50);
        EXPECT_TRUE(cutPrivateStream(buf, items));
        return factory.shared.finished.load() && buf.empty() && channel->queuedBytes() == 0 &&
               pair.read(buf, 100) == 0;
    }));
    ASSERT_FALSE(items.empty());
    // Everything the source delivered once streaming began, unchanged,
    // video on channel 0 and audio on 2; the first video frame is a key frame.
    size_t videoItems = 0, audioItems = 0;
    for (const auto& it : items) (it.ch == 0 ? videoItems : audioItems)++;
    size_t videoFrames = 0;
    for (const auto& f : factory.frames) videoFrames += f.getType() != 'A';
    EXPECT_EQ(videoFrames, videoItems); // started before the first frame: all of them
    size_t vi = 0;
    for (const auto& f : factory.frames) {
        if (f.getType() == 'A') continue;
        while (vi < items.size() && items[vi].ch != 0) ++vi;
        ASSERT_LT(vi, items.size());
        ASSERT_EQ(f.size(), items[vi].bytes.size());
        EXPECT_EQ(0, memcmp(f.getBuffer(), items[vi].bytes.data(), f.size()));
        ++vi;
    }
    EXPECT_GT(audioItems, 0u);
    int kind = 2;
    uint64_t bytes = 0, count = 0;
    session->GetStatisticInfo(kind, bytes, count);
    EXPECT_EQ(items.size(), count);

    // The SDP event first, then the first-frame events.
    auto ev = observer.snapshot();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ("sdp0", ev[0]);
    EXPECT_TRUE(observer.has("other18"));
    EXPECT_TRUE(observer.has("other23:6"));
}

TEST_F(SendFixture, StreamingProcSeesFramesFirstAndMayEmptyThem)
{
    struct Filter {
        void onFrame(int track, CMediaFrame& f)
        {
            ++seen;
            if (track == 1) f.clear(); // no audio
        }
        std::atomic<int> seen{0};
    } filter;
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "cam/2")));
    ASSERT_EQ(0, configTrack(session, 0, formPrivateInterleaved, 0));
    ASSERT_EQ(0, configTrack(session, 1, formPrivateInterleaved, 2));
    session->setTransport(channel);
    ASSERT_EQ(0, session->startStreaming(MediaFrameProc(&Filter::onFrame, &filter)));
    std::vector<uint8_t> buf;
    std::vector<PrivateItem> items;
    ASSERT_TRUE(waitFor([&] {
        pair.read(buf, 50);
        cutPrivateStream(buf, items);
        return factory.shared.finished.load() && channel->queuedBytes() == 0 && pair.read(buf, 100) == 0;
    }));
    cutPrivateStream(buf, items);
    EXPECT_EQ((int)factory.frames.size(), filter.seen.load());
    for (const auto& it : items) EXPECT_EQ(0, it.ch);
}

// The data hook and the stream procedure, set and then taken away while the
// stream runs: once the call that takes one away returns it sees no more
// frames, and the stream goes on without it.
TEST_F(SendFixture, AProcedureTakenAwayMidStreamSeesNoMoreFrames)
{
    struct Seen {
        void onFrame(int, CMediaFrame&) { ++frames; }
        int onData(int&, CMediaFrame&)
        {
            ++frames;
            return 1; // passes
        }
        std::atomic<int> frames{0};
    };
    enum Which { dataHook, streamProc };
    for (Which which : {dataHook, streamProc}) {
        SCOPED_TRACE(which == dataHook ? "data hook" : "stream procedure");
        Seen seen;
        CMediaSession* s = CMediaSession::create(&observer);
        auto* ch = CTransportChannelInterleave::create();
        SocketPair peer;
        ASSERT_EQ(0, ch->setInterleaveChannelSock(peer.sock, true));
        CSourceFactory own;
        own.frames = factory.frames;
        own.loop = true;
        own.speed = 4;
        ASSERT_EQ(0, s->createMedia(liveRequest(own, which == dataHook ? "procs/data" : "procs/stream")));
        ASSERT_EQ(0, configTrack(s, 0, formPrivateInterleaved, 0));
        s->setTransport(ch);
        if (which == dataHook) {
            ASSERT_EQ(0, s->setAppDataCallback(AppDataProc(&Seen::onData, &seen)));
        }
        s->startStreaming(which == streamProc ? MediaFrameProc(&Seen::onFrame, &seen) : MediaFrameProc());
        std::vector<uint8_t> got;
        ASSERT_TRUE(waitFor([&] {
            peer.read(got, 20);
            return seen.frames.load() > 10;
        }, 10000));
        if (which == dataHook) {
            ASSERT_EQ(0, s->setAppDataCallback(AppDataProc()));
        } else {
            s->startStreaming(MediaFrameProc());
        }
        const int before = seen.frames.load();
        const size_t bytes = got.size();
        ASSERT_TRUE(waitFor([&] {
            peer.read(got, 20);
            return got.size() > bytes + 100000;
        }, 10000)) << "the stream goes on";
        EXPECT_EQ(before, seen.frames.load());
        s->setTransport(nullptr);
        CMediaSession::destroy(s);
        ch->destroy();
    }
}

TEST_F(SendFixture, SourcesThatFailAreReportedAndReleased)
{
    factory.refuse = true;
    EXPECT_LT(session->createMedia(liveRequest(factory, "cam/none")), 0);
    factory.refuse = false;
    factory.failInit = true;
    EXPECT_LT(session->createMedia(liveRequest(factory, "cam/bad")), 0);
    EXPECT_EQ(factory.shared.created.load(), factory.shared.destroyed.load());
    MediaCreateInfoRequest noProc;
    noProc.content = "x";
    EXPECT_LT(session->createMedia(noProc), 0);
}

TEST_F(SendFixture, StopAndDestroyWhileFramesAreInFlight)
{
    factory.loop = true; // as fast as it can, until stopped
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "cam/3")));
    ASSERT_EQ(0, configTrack(session, 0, formRtp, 0));
    ASSERT_EQ(0, configTrack(session, 1, formRtp, 2));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());
    std::thread drain([&] {
        std::vector<uint8_t> buf;
        while (pair.peer >= 0 && pair.read(buf, 200) > 0) buf.clear();
    });
    ASSERT_TRUE(waitFor([&] { return factory.shared.framesDelivered.load() > 300; }));
    MediaStopInfoRequest stop;
    ASSERT_EQ(0, session->stopMedia(stop));
    int after = factory.shared.framesDelivered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(after, factory.shared.framesDelivered.load()); // nothing after stop
    CMediaSession::destroy(session);
    session = nullptr;
    EXPECT_EQ(factory.shared.created.load(), factory.shared.destroyed.load());
    auto events = observer.snapshot().size();
    channel->destroy();
    channel = nullptr;
    drain.join(); // ends once nothing more comes
    pair.closePeer();
    EXPECT_EQ(events, observer.snapshot().size());
}

TEST_F(SendFixture, PeerThatStopsReadingNeverHoldsTheSourceUp)
{
    factory.loop = true;
    FrameEventConfig cfg;
    cfg.eventMask = frameEventLostFrames;
    cfg.lostReportMs = 1000;
    ASSERT_EQ(0, session->setOption(2, &cfg, sizeof cfg));
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "cam/4")));
    ASSERT_EQ(0, configTrack(session, 0, formRtp, 0));
    ASSERT_EQ(0, configTrack(session, 1, formRtp, 2));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());
    // Nobody reads: the source keeps its pace, the queue stays bounded.
    ASSERT_TRUE(waitFor([&] { return factory.shared.framesDelivered.load() > 3000; }, 60000));
    EXPECT_LE(channel->queuedBytes(), CTransportStrategy::defaultSoftLimit);
    EXPECT_GT(channel->droppedUnits(), 0u);
    // The frames the channel refused are reported per period (video and audio tracks).
    EXPECT_TRUE(waitFor([&] { return observer.has("other20:0") && observer.has("other20:1"); }, 10000));
    EXPECT_FALSE(observer.has("other21:0")); // nothing is received here
}

// Two sessions of one source pack each frame once: both peers get the very
// same RTP packets (one SSRC, one sequence).
TEST(SharedPacking, SessionsOfOneSourceShareThePackedFrames)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 60)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 4;
    CObserver o1, o2;
    SocketPair p1, p2;
    auto* s1 = CMediaSession::create(&o1);
    auto* s2 = CMediaSession::create(&o2);
    auto* c1 = CTransportChannelInterleave::create();
    auto* c2 = CTransportChannelInterleave::create();
    c1->setInterleaveChannelSock(p1.sock, true);
    c2->setInterleaveChannelSock(p2.sock, true);
    // Both sources replay the same frames (shared storage), as one host
    // source behind two sessions does.
    ASSERT_EQ(0, s1->createMedia(liveRequest(factory, "shared/1")));
    ASSERT_EQ(0, s2->createMedia(liveRequest(factory, "shared/1")));
    EXPECT_EQ(2, CMediaSession::GetDataSrcRef("shared/1"));
    EXPECT_LT(CMediaSession::GetDataSrcRef("shared/none"), 0);
    MediaConfigInfoRequest req;
    req.track = 0;
    req.packetForm = formRtp;
    MediaConfigInfoResponse r1, r2;
    ASSERT_EQ(0, s1->configMedia(req, r1));
    ASSERT_EQ(0, s2->configMedia(req, r2));
    EXPECT_EQ(r1.ssrc, r2.ssrc);
    s1->setTransport(c1);
    s2->setTransport(c2);
    s1->startStreaming(MediaFrameProc());
    s2->startStreaming(MediaFrameProc());
    std::vector<uint8_t> b1, b2;
    ASSERT_TRUE(waitFor([&] {
        p1.read(b1, 20);
        p2.read(b2, 20);
        return factory.shared.finished.load() && c1->queuedBytes() == 0 && c2->queuedBytes() == 0 &&
               p1.read(b1, 100) == 0 && p2.read(b2, 100) == 0;
    }));
    SessionTest::CPeerCutter k1, k2;
    ASSERT_TRUE(k1.feed(b1.data(), b1.size()));
    ASSERT_TRUE(k2.feed(b2.data(), b2.size()));
    ASSERT_FALSE(k1.items.empty());
    // The two sources run on their own threads: compare the packets by
    // sequence number where both have them.
    std::map<uint16_t, std::vector<uint8_t>> bySeq;
    for (auto& it : k1.items) bySeq[uint16_t(it.bytes[2] << 8 | it.bytes[3])] = it.bytes;
    size_t common = 0;
    for (auto& it : k2.items) {
        auto f = bySeq.find(uint16_t(it.bytes[2] << 8 | it.bytes[3]));
        if (f == bySeq.end()) continue;
        ++common;
        EXPECT_EQ(f->second, it.bytes);
    }
    EXPECT_GT(common, 0u);
    s1->setTransport(nullptr);
    s2->setTransport(nullptr);
    CMediaSession::destroy(s1);
    EXPECT_EQ(1, CMediaSession::GetDataSrcRef("shared/1"));
    CMediaSession::destroy(s2);
    EXPECT_LT(CMediaSession::GetDataSrcRef("shared/1"), 0);
    c1->destroy();
    c2->destroy();
}

TEST(MediaSessionOptions, SizesAreCheckedAndValuesKept)
{
    CObserver o;
    auto* s = CMediaSession::create(&o);
    FrameEventConfig cfg;
    EXPECT_EQ(0, s->setOption(2, &cfg, sizeof cfg));
    EXPECT_EQ(-1, s->setOption(2, &cfg, 8));
    ReportConfig report;
    report.periodMs = 5000;
    EXPECT_EQ(0, s->setOption(9, &report, sizeof report));
    ReportConfig back;
    EXPECT_EQ(0, s->getOption(9, &back, sizeof back));
    EXPECT_EQ(5000u, back.periodMs);
    uint8_t one = 1;
    EXPECT_EQ(-1, s->setOption(99, &one, 1));
    uint64_t sent = 1;
    EXPECT_EQ(0, s->getOption(0, &sent, 8));
    EXPECT_EQ(0u, sent);
    CMediaSession::destroy(s);
}

} // namespace

namespace {

// Every report period (5 s) a sender report goes out on each RTP track that
// asked for RTCP, and event 15 carries the bytes sent when option 2 asks.
TEST_F(SendFixture, PeriodicSenderReportsAndSendStatistics)
{
    factory.loop = true;
    factory.speed = 4;
    FrameEventConfig cfg;
    cfg.eventMask = frameEventSendStatistics;
    ASSERT_EQ(0, session->setOption(2, &cfg, sizeof cfg));
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "report/1")));
    ASSERT_EQ(0, configTrack(session, 0, formRtp, 0, true));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());
    CPeerCutter cutter;
    bool sawReport = false;
    ASSERT_TRUE(waitFor([&] {
        std::vector<uint8_t> got;
        pair.read(got, 50);
        EXPECT_TRUE(cutter.feed(got.data(), got.size()));
        for (auto& it : cutter.items)
            if (it.tag == 1 && it.bytes.size() >= 8 && it.bytes[1] == 200) sawReport = true;
        cutter.items.clear();
        return sawReport && observer.has("other15:0");
    }, 20000));
}

// Stopping a track that asked for RTCP says BYE once it sent media, and
// nothing when it never did (a viewer that set up and left before PLAY).
TEST_F(SendFixture, ByeOnlyFromATrackThatSent)
{
    for (bool played : {false, true}) {
        SCOPED_TRACE(played ? "played" : "never played");
        SocketPair peer;
        CMediaSession* viewer = CMediaSession::create(&observer);
        CTransportChannelInterleave* link = CTransportChannelInterleave::create();
        ASSERT_EQ(0, link->setInterleaveChannelSock(peer.sock, true));
        ASSERT_EQ(0, viewer->createMedia(liveRequest(factory, "bye/1")));
        ASSERT_EQ(0, configTrack(viewer, 0, formRtp, 0, true));
        viewer->setTransport(link);
        CPeerCutter cutter;
        auto readSoFar = [&] {
            std::vector<uint8_t> got;
            peer.read(got, 50);
            EXPECT_TRUE(cutter.feed(got.data(), got.size()));
        };
        if (played) {
            viewer->startStreaming(MediaFrameProc());
            ASSERT_TRUE(waitFor([&] {
                readSoFar();
                return std::any_of(cutter.items.begin(), cutter.items.end(),
                                   [](const CutItem& it) { return it.tag == 0; });
            }));
        }
        MediaStopInfoRequest stop;
        ASSERT_EQ(0, viewer->stopMedia(stop));
        // What the stop sent is on the socket once the channel's queue is empty.
        ASSERT_TRUE(waitFor([&] {
            readSoFar();
            return link->queuedBytes() == 0;
        }));
        readSoFar();
        bool bye = false;
        for (const CutItem& it : cutter.items) {
            std::vector<RtcpPacket> packets;
            if (it.tag == 1 && parseRtcpCompound(it.bytes, packets))
                for (const RtcpPacket& p : packets) bye = bye || p.type == rtcpBYE;
        }
        EXPECT_EQ(bye, played);
        viewer->setTransport(nullptr);
        CMediaSession::destroy(viewer);
        link->destroy();
    }
}

} // namespace

namespace {

// Streamed TS (HTTP chunks) on the connection: undo the chunking and ffmpeg
// decodes every picture of the clip; audio and video share one program.
TEST_F(SendFixture, StreamedTsChunksDecode)
{
    if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    factory.speed = 8;
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "ts/1")));
    ASSERT_EQ(0, configTrack(session, 0, formStreamedTs, 0));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readAll(got));
    std::vector<uint8_t> ts;
    size_t p = 0;
    while (p < got.size()) {
        size_t eol = p;
        while (eol + 1 < got.size() && !(got[eol] == '\r' && got[eol + 1] == '\n')) ++eol;
        ASSERT_LT(eol + 1, got.size());
        size_t n = std::stoul(std::string(got.begin() + p, got.begin() + eol), nullptr, 16);
        ASSERT_EQ(0u, n % 188);
        ASSERT_LE(eol + 2 + n + 2, got.size());
        ts.insert(ts.end(), got.begin() + eol + 2, got.begin() + eol + 2 + n);
        p = eol + 2 + n + 2;
    }
    TestSupport::CTempFolder tmp("session-ts");
    ASSERT_TRUE(TestSupport::writeFile(tmp.file("out.ts"), ts.data(), ts.size()));
    size_t videoFrames = 0;
    for (const auto& f : factory.frames) videoFrames += f.getType() != 'A';
    EXPECT_EQ(static_cast<long>(videoFrames), TestSupport::countDecodedFrames(tmp.file("out.ts"), "v:0"));
    EXPECT_GT(TestSupport::countDecodedFrames(tmp.file("out.ts"), "a:0"), 100);
}

} // namespace

namespace {

// PS in RTP behind a 16-bit length on the stream (no '$' channel byte): one
// pack per frame of every media, the marker on its last packet; the packs
// joined up are a program stream ffprobe decodes completely.
TEST_F(SendFixture, LengthPrefixedPsOnTheStream)
{
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "gb/1")));
    ASSERT_EQ(0, configTrack(session, 0, formRtpLengthPrefixed, 0));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readAll(got));
    size_t p = 0, markers = 0, packets = 0;
    std::vector<uint8_t> ps;
    while (p + 2 <= got.size()) {
        size_t n = got[p] << 8 | got[p + 1];
        ASSERT_LE(p + 2 + n, got.size());
        ASSERT_GE(n, 12u);
        EXPECT_EQ(0x80, got[p + 2] & 0xC0);
        EXPECT_EQ(96, got[p + 3] & 0x7F);
        markers += (got[p + 3] & 0x80) != 0;
        ps.insert(ps.end(), got.begin() + p + 2 + 12, got.begin() + p + 2 + n);
        ++packets;
        p += 2 + n;
    }
    EXPECT_EQ(p, got.size());
    size_t videoFrames = 0;
    for (const auto& f : factory.frames) videoFrames += f.getType() != 'A';
    EXPECT_EQ(factory.frames.size(), markers);
    EXPECT_GT(packets, markers);
    ASSERT_GE(ps.size(), 4u);
    EXPECT_EQ(0xBA, ps[3]); // starts with a pack header
    if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    TestSupport::CTempFolder tmp("session-ps");
    ASSERT_TRUE(TestSupport::writeFile(tmp.file("out.mpg"), ps.data(), ps.size()));
    EXPECT_EQ(static_cast<long>(videoFrames), TestSupport::countDecodedFrames(tmp.file("out.mpg"), "v:0", "mpeg"));
    EXPECT_GT(TestSupport::countDecodedFrames(tmp.file("out.mpg"), "a:0", "mpeg"), 100);
}

} // namespace

namespace {

// One host source feeding every session (frames delivered to each in turn).
class CHub {
public:
    struct Source : ILiveStreamSource {
        explicit Source(CHub& h) : hub(h) {}
        int init(SourceEventProc proc) override
        {
            TransformatParameter p;
            p.setText("v=0\r\ns=hub\r\nt=0 0\r\n");
            proc(0, &p);
            return 0;
        }
        int start(SourceFrameProc proc) override
        {
            std::lock_guard<std::mutex> g(hub.m);
            slot = hub.procs.size();
            hub.procs.push_back(proc);
            return 0;
        }
        // Only this source's session stops taking frames; the others' go on.
        int stop() override
        {
            std::lock_guard<std::mutex> g(hub.m);
            if (slot < hub.procs.size()) hub.procs[slot] = SourceFrameProc();
            return 0;
        }
        int setIFrame() override { return 0; }
        int enableOneMedia(int) override { return 0; }
        void destroy() override { delete this; }
        CHub& hub;
        size_t slot = static_cast<size_t>(-1);
    };
    ILiveStreamSource* make(const char*) { return new Source(*this); }
    // Delivers frame i to every session.
    void deliver(CMediaFrame f)
    {
        std::vector<SourceFrameProc> ps;
        {
            std::lock_guard<std::mutex> g(m);
            ps = procs;
        }
        for (auto& p : ps) {
            if (p.empty()) continue;
            CMediaFrame copy(f);
            p(f.getType() == 'A' ? 1 : 0, copy);
        }
    }
    std::mutex m;
    std::vector<SourceFrameProc> procs;
};

// What a viewer's socket received, cut into private frames.
struct ViewerBytes {
    std::vector<uint8_t> buf;
    std::vector<PrivateItem> items;
    void readFrom(SocketPair& p, int ms)
    {
        p.read(buf, ms);
        cutPrivateStream(buf, items);
    }
};

// items[j] == frames[k + j] for one k at a key frame: an unbroken run of the
// source's frames, none repeated or left out; k, or -1.
long runStart(const std::vector<CMediaFrame>& frames, const std::vector<PrivateItem>& items)
{
    if (items.empty()) return -1;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].size() != items[0].bytes.size() ||
            memcmp(frames[k].getBuffer(), items[0].bytes.data(), frames[k].size()) != 0)
            continue;
        if (frames[k].getType() != 'I' || k + items.size() > frames.size()) return -1;
        for (size_t j = 0; j < items.size(); ++j)
            if (frames[k + j].size() != items[j].bytes.size() ||
                memcmp(frames[k + j].getBuffer(), items[j].bytes.data(), items[j].bytes.size()) != 0)
                return -1;
        return static_cast<long>(k);
    }
    return -1;
}

// Two viewers of one source with the GOP cache on, the second one not yet
// started; each viewer's frame path can be driven on its own, as the
// sender threads do.
struct TwoGopViewers {
    std::vector<CMediaFrame> frames;
    CHub hub;
    CObserver o1, o2;
    SocketPair p2;
    CMediaSession* first = CMediaSession::create(&o1);
    CMediaSession* second = CMediaSession::create(&o2);
    CTransportChannelInterleave* ch = CTransportChannelInterleave::create();

    // Empty when set up; else why not.
    std::string open(const char* content)
    {
        if (!loadClip("h264_aac.mp4", frames)) return "test media missing";
        if (ch->setInterleaveChannelSock(p2.sock, true) != 0) return "channel socket";
        uint8_t on = 1;
        MediaCreateInfoRequest req;
        req.content = content;
        req.liveCreate = LiveSourceCreateProc(&CHub::make, &hub);
        for (auto* s : {first, second}) {
            if (s->setOption(6, &on, 1) != 0 || s->createMedia(req) != 0 ||
                configTrack(s, 0, formPrivateInterleaved, 0) != 0 || configTrack(s, 1, formPrivateInterleaved, 2) != 0)
                return "viewer set-up";
        }
        if (hub.procs.size() != 2u) return "two sources";
        first->startStreaming(MediaFrameProc());
        return {};
    }
    // Frame k on one viewer's own path only.
    void to(size_t viewer, size_t k)
    {
        CMediaFrame copy(frames[k]);
        hub.procs[viewer](copy.getType() == 'A' ? 1 : 0, copy);
    }
    // Frames of the first GOP up to its video frame `videoFrames`; the
    // index after.
    template <class Deliver>
    size_t intoFirstGop(size_t videoFrames, Deliver deliver)
    {
        size_t i = 0, video = 0;
        for (; i < frames.size() && video < videoFrames; ++i) {
            video += frames[i].getType() != 'A';
            deliver(i);
        }
        return i;
    }
    // The second viewer's bytes once `count` frames came, and a little
    // longer, so that anything sent twice has arrived too.
    ViewerBytes secondGets(size_t count)
    {
        ViewerBytes got;
        waitFor([&] {
            got.readFrom(p2, 50);
            return got.items.size() >= count;
        });
        got.readFrom(p2, 100);
        return got;
    }
    ~TwoGopViewers()
    {
        second->setTransport(nullptr);
        CMediaSession::destroy(first);
        CMediaSession::destroy(second);
        ch->destroy();
    }
};

TEST(GopCache, ALateViewerStartsWithTheGopUnderWay)
{
    TwoGopViewers v;
    const std::string why = v.open("gop/1");
    if (why == "test media missing") FLUMEN_SKIP_OR_FAIL() << why;
    ASSERT_EQ(why, "");
    // Into the first GOP: 10 video frames and their audio.
    const size_t i = v.intoFirstGop(10, [&](size_t k) { v.hub.deliver(v.frames[k]); });
    ASSERT_LT(i, v.frames.size());
    v.second->setTransport(v.ch);
    v.second->startStreaming(MediaFrameProc());
    v.hub.deliver(v.frames[i]); // the late viewer gets the GOP so far, then this frame
    const ViewerBytes got = v.secondGets(i + 1);
    // Exactly the frames 0..i, in order, starting with the key frame.
    ASSERT_EQ(i + 1, got.items.size());
    for (size_t k = 0; k <= i; ++k) {
        ASSERT_EQ(v.frames[k].size(), got.items[k].bytes.size()) << k;
        EXPECT_EQ(0, memcmp(v.frames[k].getBuffer(), got.items[k].bytes.data(), v.frames[k].size())) << k;
    }
}

// Frames handed to each viewer in turn on different threads: the first
// viewer's path has taken a frame into the held GOP when the second one's
// PLAY sends that GOP, and only then does the second's own path reach the
// same frame. It went out with the GOP, so it must not go out again.
TEST(GopCache, AFrameTheStartAlreadySentIsNotSentAgainByTheViewersOwnPath)
{
    TwoGopViewers v;
    const std::string why = v.open("gop/met-at-start");
    if (why == "test media missing") FLUMEN_SKIP_OR_FAIL() << why;
    ASSERT_EQ(why, "");
    const size_t i = v.intoFirstGop(3, [&](size_t k) { v.hub.deliver(v.frames[k]); }); // both viewers' paths
    ASSERT_LT(i + 2, v.frames.size());
    v.to(0, i); // the first viewer's thread is ahead
    v.second->setTransport(v.ch);
    v.second->startStreaming(MediaFrameProc()); // frames 0..i, with the PLAY
    v.to(1, i); // the second viewer's thread catches up
    v.hub.deliver(v.frames[i + 1]);
    const ViewerBytes got = v.secondGets(i + 2);
    EXPECT_EQ(got.items.size(), i + 2);
    EXPECT_EQ(runStart(v.frames, got.items), 0);
}

// The second viewer's own source begins delivering a frame later than the
// first's: its PLAY sends the GOP the group holds, the group then takes one
// more frame from the first viewer's path, and only the frame after that
// reaches the second viewer's own path. The frame between went to nobody
// but the first viewer unless the start sends it.
TEST(GopCache, AFrameTheGroupTookAfterTheStartIsSentBeforeTheViewersOwnFrames)
{
    TwoGopViewers v;
    const std::string why = v.open("gop/own-source-late");
    if (why == "test media missing") FLUMEN_SKIP_OR_FAIL() << why;
    ASSERT_EQ(why, "");
    const size_t i = v.intoFirstGop(3, [&](size_t k) { v.to(0, k); }); // the first viewer's path only
    ASSERT_LT(i + 2, v.frames.size());
    v.second->setTransport(v.ch);
    v.second->startStreaming(MediaFrameProc()); // frames 0..i-1, with the PLAY
    v.to(0, i);
    v.hub.deliver(v.frames[i + 1]); // the second viewer's source begins here
    const ViewerBytes got = v.secondGets(i + 2);
    EXPECT_EQ(got.items.size(), i + 2) << got.items.size() << " of " << i + 2;
    EXPECT_EQ(runStart(v.frames, got.items), 0);
}

// The only viewer stops (its session is not gone yet, so the group stays)
// and the next one starts while the source's frames reach nobody: its own
// source begins at the next key frame, so the GOP the group held when the
// first stopped ends where nothing continues it. Sent ahead, it would leave
// a hole up to that key frame.
TEST(GopCache, AViewerAfterTheLastOneStoppedStartsAtItsOwnSourcesKeyFrame)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CHub hub;
    CObserver o1, o2;
    SocketPair p2;
    auto* first = CMediaSession::create(&o1);
    auto* second = CMediaSession::create(&o2);
    auto* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(p2.sock, true));
    uint8_t on = 1;
    MediaCreateInfoRequest req;
    req.content = "gop/fed-no-more";
    req.liveCreate = LiveSourceCreateProc(&CHub::make, &hub);
    auto setUp = [&](CMediaSession* s) {
        return s->setOption(6, &on, 1) == 0 && s->createMedia(req) == 0 &&
               configTrack(s, 0, formPrivateInterleaved, 0) == 0 && configTrack(s, 1, formPrivateInterleaved, 2) == 0;
    };
    ASSERT_TRUE(setUp(first));
    first->startStreaming(MediaFrameProc());
    size_t i = 0, video = 0;
    for (; i < frames.size() && video < 10; ++i) {
        video += frames[i].getType() != 'A';
        hub.deliver(frames[i]);
    }
    MediaStopInfoRequest stop;
    stop.track = -1;
    ASSERT_EQ(0, first->stopMedia(stop));
    size_t key = i;
    while (key < frames.size() && frames[key].getType() != 'I') ++key;
    constexpr size_t own = 6;
    ASSERT_LT(key + own, frames.size());
    ASSERT_TRUE(setUp(second));
    second->setTransport(ch);
    second->startStreaming(MediaFrameProc());
    for (size_t k = key; k < key + own; ++k) hub.deliver(frames[k]);
    ViewerBytes got;
    waitFor([&] {
        got.readFrom(p2, 50);
        return got.items.size() >= own;
    });
    got.readFrom(p2, 100);
    EXPECT_EQ(got.items.size(), own);
    EXPECT_EQ(runStart(frames, got.items), static_cast<long>(key));
    second->setTransport(nullptr);
    CMediaSession::destroy(first);
    CMediaSession::destroy(second);
    ch->destroy();
}

// A viewer whose source described itself (and sent its first frames)
// before SETUP turned the cache on gets the GOP with the PLAY, at once: no
// further frame of the source is needed for it to start.
TEST(GopCache, PlaySendsTheCachedGopAtOnce)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CHub hub;
    CObserver o;
    SocketPair p;
    auto* viewer = CMediaSession::create(&o);
    auto* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(p.sock, true));
    MediaCreateInfoRequest req;
    req.content = "gop/at-once";
    req.liveCreate = LiveSourceCreateProc(&CHub::make, &hub);
    ASSERT_EQ(0, viewer->createMedia(req));
    size_t i = 0, video = 0;
    for (; i < frames.size() && video < 10; ++i) {
        video += frames[i].getType() != 'A';
        hub.deliver(frames[i]);
    }
    uint8_t on = 1;
    ASSERT_EQ(0, viewer->setOption(6, &on, 1));
    ASSERT_EQ(0, configTrack(viewer, 0, formPrivateInterleaved, 0));
    ASSERT_EQ(0, configTrack(viewer, 1, formPrivateInterleaved, 2));
    viewer->setTransport(ch);
    viewer->startStreaming(MediaFrameProc());
    ViewerBytes got;
    ASSERT_TRUE(waitFor([&] {
        got.readFrom(p, 50);
        return got.items.size() >= i;
    })) << got.items.size() << " of " << i;
    EXPECT_EQ(runStart(frames, got.items), 0);
    // The live frames follow the GOP.
    for (size_t k = i; k < i + 5 && k < frames.size(); ++k) hub.deliver(frames[k]);
    ASSERT_TRUE(waitFor([&] {
        got.readFrom(p, 50);
        return got.items.size() >= i + 5;
    }));
    EXPECT_EQ(got.items.size(), i + 5);
    EXPECT_EQ(runStart(frames, got.items), 0);
    viewer->setTransport(nullptr);
    CMediaSession::destroy(viewer);
    ch->destroy();
}

// PLAY while the source thread is delivering: whatever the interleaving,
// the viewer gets one unbroken run from a key frame to the last frame.
TEST(GopCache, PlayDuringDeliveryNeitherRepeatsNorSkips)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    ASSERT_GT(frames.size(), 60u);
    for (size_t playAfter : {size_t(1), size_t(12), size_t(45)}) {
        SCOPED_TRACE("PLAY after " + std::to_string(playAfter) + " frames");
        CHub hub;
        CObserver o;
        SocketPair p;
        auto* viewer = CMediaSession::create(&o);
        auto* ch = CTransportChannelInterleave::create();
        ASSERT_EQ(0, ch->setInterleaveChannelSock(p.sock, true));
        MediaCreateInfoRequest req;
        const std::string content = "gop/during/" + std::to_string(playAfter);
        req.content = content.c_str();
        req.liveCreate = LiveSourceCreateProc(&CHub::make, &hub);
        ASSERT_EQ(0, viewer->createMedia(req));
        uint8_t on = 1;
        ASSERT_EQ(0, viewer->setOption(6, &on, 1));
        ASSERT_EQ(0, configTrack(viewer, 0, formPrivateInterleaved, 0));
        ASSERT_EQ(0, configTrack(viewer, 1, formPrivateInterleaved, 2));
        viewer->setTransport(ch);
        std::atomic<size_t> delivered{0};
        std::thread source([&] {
            for (const auto& f : frames) {
                hub.deliver(f);
                delivered.fetch_add(1);
            }
        });
        ViewerBytes got;
        // Drained meanwhile, so that the channel never holds frames back.
        while (delivered.load() < playAfter) got.readFrom(p, 1);
        viewer->startStreaming(MediaFrameProc());
        while (delivered.load() < frames.size()) got.readFrom(p, 1);
        source.join();
        const CMediaFrame& last = frames.back();
        ASSERT_TRUE(waitFor([&] {
            got.readFrom(p, 50);
            return !got.items.empty() && got.items.back().bytes.size() == last.size() &&
                   memcmp(got.items.back().bytes.data(), last.getBuffer(), last.size()) == 0;
        }));
        EXPECT_GE(runStart(frames, got.items), 0) << got.items.size() << " frames received";
        viewer->setTransport(nullptr);
        CMediaSession::destroy(viewer);
        ch->destroy();
    }
}

// The RTP packets of each interleaved channel in a stream, in order.
std::map<int, std::vector<std::vector<uint8_t>>> interleavedPackets(const std::vector<uint8_t>& stream)
{
    std::map<int, std::vector<std::vector<uint8_t>>> out;
    for (size_t at = 0; at + 4 <= stream.size() && stream[at] == '$';) {
        const size_t len = static_cast<size_t>(stream[at + 2] << 8 | stream[at + 3]);
        if (at + 4 + len > stream.size()) break;
        out[stream[at + 1]].emplace_back(stream.begin() + static_cast<long>(at + 4),
                                         stream.begin() + static_cast<long>(at + 4 + len));
        at += 4 + len;
    }
    return out;
}

// A viewer that joins in the middle of a GOP is sent that GOP's RTP
// packets from the packings held for later starts, which point into the
// encoder's frames instead of holding copies: the same packets, byte for
// byte, that the viewer playing along got live.
TEST(GopCache, ALateRtpViewerGetsTheGopsPacketsAsTheOthersGotThem)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    for (const int form : {formRtp, formRtpPrivate}) {
        SCOPED_TRACE("form " + std::to_string(form));
        CHub hub;
        CObserver o1, o2;
        SocketPair p1, p2;
        CMediaSession* viewers[2] = {CMediaSession::create(&o1), CMediaSession::create(&o2)};
        CTransportChannelInterleave* channels[2] = {CTransportChannelInterleave::create(),
                                                    CTransportChannelInterleave::create()};
        ASSERT_EQ(0, channels[0]->setInterleaveChannelSock(p1.sock, true));
        ASSERT_EQ(0, channels[1]->setInterleaveChannelSock(p2.sock, true));
        MediaCreateInfoRequest req;
        const std::string content = "gop/rtp/" + std::to_string(form);
        req.content = content.c_str();
        req.liveCreate = LiveSourceCreateProc(&CHub::make, &hub);
        uint8_t on = 1;
        for (auto* s : viewers) {
            ASSERT_EQ(0, s->setOption(6, &on, 1));
            ASSERT_EQ(0, s->createMedia(req));
            ASSERT_EQ(0, configTrack(s, 0, form, 0));
            ASSERT_EQ(0, configTrack(s, 1, form, 2));
        }
        viewers[0]->setTransport(channels[0]);
        viewers[0]->startStreaming(MediaFrameProc());
        // Well into the first GOP, past the few packings kept whole.
        size_t i = 0, video = 0;
        std::vector<uint8_t> live, late;
        for (; i < frames.size() && video < 16; ++i) {
            video += frames[i].getType() != 'A';
            hub.deliver(frames[i]);
            p1.read(live, 0);
        }
        ASSERT_LT(i, frames.size());
        viewers[1]->setTransport(channels[1]);
        viewers[1]->startStreaming(MediaFrameProc());
        hub.deliver(frames[i]);
        std::map<int, std::vector<std::vector<uint8_t>>> got, sent;
        ASSERT_TRUE(waitFor([&] {
            p1.read(live, 20);
            p2.read(late, 20);
            got = interleavedPackets(late);
            sent = interleavedPackets(live);
            return !got[0].empty() && got[0].size() == sent[0].size();
        })) << got[0].size() << " of " << sent[0].size() << " video packets";
        EXPECT_EQ(got[0], sent[0]);
        // The audio from the GOP's start on: what the live viewer got after
        // the key frame.
        ASSERT_FALSE(got[2].empty());
        ASSERT_LE(got[2].size(), sent[2].size());
        EXPECT_TRUE(std::equal(got[2].begin(), got[2].end(), sent[2].end() - static_cast<long>(got[2].size())));
        for (size_t k = 0; k < 2; ++k) {
            viewers[k]->setTransport(nullptr);
            CMediaSession::destroy(viewers[k]);
            channels[k]->destroy();
        }
    }
}

} // namespace

namespace {

// Option 7: the first RTP packet of every frame carries the sender's NTP
// time in a one-byte header extension; packets stay within the packet size.
TEST_F(SendFixture, NtpTimeExtensionOnTheFirstPacketOfEachFrame)
{
    uint8_t on = 1;
    ASSERT_EQ(0, session->setOption(7, &on, 1));
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "ntp/1")));
    ASSERT_EQ(0, configTrack(session, 0, formRtp, 0));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readAll(got));
    CPeerCutter cutter;
    ASSERT_TRUE(cutter.feed(got.data(), got.size()));
    uint64_t nowNtp = rtcpNtpFromUnixMicros(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    size_t frames = 0, withExt = 0;
    bool frameStart = true;
    for (const auto& item : cutter.items) {
        ASSERT_EQ(0, item.tag);
        RtpPacketView v;
        ASSERT_TRUE(parseRtpPacket(item.bytes, v));
        ASSERT_LE(item.bytes.size(), 1460u);
        if (frameStart) {
            ++frames;
            ASSERT_TRUE(v.hasExtension);
            EXPECT_EQ(0xBEDE, v.extensionProfile);
            ASSERT_GE(v.extension.size(), 9u);
            EXPECT_EQ(0x17, v.extension[0]); // id 1, 8 bytes
            uint64_t ntp = 0;
            for (int i = 0; i < 8; ++i) ntp = ntp << 8 | v.extension[1 + i];
            EXPECT_LT(nowNtp - ntp, uint64_t(120) << 32); // within the last two minutes
            ++withExt;
        } else {
            EXPECT_FALSE(v.hasExtension);
        }
        frameStart = v.marker;
    }
    size_t videoFrames = 0;
    for (const auto& f : factory.frames) videoFrames += f.getType() != 'A';
    EXPECT_EQ(videoFrames, frames);
    EXPECT_EQ(frames, withExt);
}

} // namespace

namespace {

// JT/T 1078 packets on the stream, written as they are: the header mark, a
// 30-byte header for video (body length at 28) and a 26-byte one for audio
// (length at 24), at most 950 body bytes, subpackage marks first / middle /
// last with the M bit on the last piece, one sequence for the whole flow.
TEST_F(SendFixture, Jtt1078PacketsOnTheStream)
{
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "jtt/1")));
    ASSERT_EQ(0, configTrack(session, 0, formJtt1078, 0));
    session->setTransport(channel);
    session->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readAll(got));
    size_t p = 0, videoFrames = 0, audioFrames = 0;
    int lastSeq = -1;
    bool inFrame = false;
    while (p + 18 <= got.size()) {
        const uint8_t* h = got.data() + p;
        ASSERT_EQ(0x30316364u, readBe32(h)) << p;
        EXPECT_EQ(0x81, h[4]);
        int type = h[15] >> 4, mark = h[15] & 0x0F;
        ASSERT_LE(type, 3);
        size_t head = type == 3 ? 26 : 30;
        size_t len = readBe16(h + head - 2);
        ASSERT_LE(len, 950u);
        ASSERT_LE(p + head + len, got.size());
        EXPECT_EQ(type == 3 ? 19 : 98, h[5] & 0x7F); // AAC, H.264
        uint16_t seq = readBe16(h + 6);
        if (lastSeq >= 0) {
            EXPECT_EQ(static_cast<uint16_t>(lastSeq + 1), seq);
        }
        lastSeq = seq;
        bool last = mark == 0 || mark == 2;
        EXPECT_EQ(last, (h[5] & 0x80) != 0);
        EXPECT_EQ(inFrame, mark == 2 || mark == 3) << "piece out of place at " << p;
        inFrame = mark == 1 || mark == 3;
        if (last) (type == 3 ? audioFrames : videoFrames)++;
        p += head + len;
    }
    EXPECT_EQ(p, got.size());
    size_t wantVideo = 0;
    for (const auto& f : factory.frames) wantVideo += f.getType() != 'A';
    EXPECT_EQ(wantVideo, videoFrames);
    EXPECT_EQ(factory.frames.size() - wantVideo, audioFrames);
}

} // namespace
