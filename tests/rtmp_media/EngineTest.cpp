// The media engine with the RTMP converter: sessions that start at the same
// frame share one converter, each stream starts with its sequence headers,
// and a session adapter sees every chunk with the source frame's attributes
// and the converter's data type.
#include "support/MissingPeer.h"
#include "Rtmp/MediaAdapter/RtmpMediaAdapter.h"
#include "Rtmp/Transformat/OX2RtmpTransformat.h"
#include "RtmpMediaTestUtil.h"
#include "FakeChannel.h"
#include "Rtmp/Transformat/Flv2OXTransformat.h"
#include "SessionFixture.h"
#include "StreamSource/LiveFeed.h"
#include "Corsa/Session/FanOut.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <map>
#include <string>
#include <utility>
#include <thread>

using namespace Corsa;
using namespace SessionTest;

namespace {

// The walk of a few hundred players is cut into shares of this many, each
// walked by a sender thread of its own. Chosen once a process, before the
// first walk; no other test here has more than six players.
constexpr int playersPerShare = 24;
const bool sharesChosen = setenv("FLUMEN_FANOUT_SHARE", std::to_string(playersPerShare).c_str(), 1) == 0;

std::atomic<int> rtmpConverters{0};
ITransformat* makeRtmp(int src, int dst)
{
    ++rtmpConverters;
    return new Ostrel::Flumen::COX2RtmpTransformat(src, dst);
}

// Records what passes, then lets the RTMP adapter decide.
class CRecordingAdapter : public Ostrel::Flumen::CRtmpMediaAdapter {
public:
    int put(int index, CMediaFrame& frame) override
    {
        {
            std::lock_guard<std::mutex> g(m);
            seen.emplace_back(frame.getType(), frame.getDataType());
        }
        return CRtmpMediaAdapter::put(index, frame);
    }
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
};

int configRtmp(CMediaSession* s, int track)
{
    MediaConfigInfoRequest req;
    req.track = track;
    req.direction = MediaConfigInfoRequest::directionSend;
    req.ch1 = track * 2;
    req.ch2 = track * 2 + 1;
    req.packetForm = formRtmp;
    req.maxPacket = 4096;
    req.sdp.text = RtmpMediaTest::h264AacSdp();
    req.sendTransformat = TransformatCreateProc(&makeRtmp);
    MediaConfigInfoResponse resp;
    return s->configMedia(req, resp);
}

// A player's session on its own connection, configured for both media of
// the clip, not yet streaming.
void openPlayer(CSourceFactory& factory, const char* content, CObserver& observer, SocketPair& pair,
                CMediaSession*& session, CTransportChannelInterleave*& channel,
                const std::shared_ptr<IMediaAdapter>& adapter = nullptr)
{
    session = CMediaSession::create(&observer);
    channel = CTransportChannelInterleave::create();
    if (adapter) session->setMediaAdapter(adapter);
    ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, content)));
    ASSERT_EQ(0, configRtmp(session, 0));
    ASSERT_EQ(0, configRtmp(session, 1));
    session->setTransport(channel);
}

} // namespace

TEST(RtmpEngine, EverySessionStartsWithItsSequenceHeaders)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 60)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CObserver o[2];
    SocketPair p[2];
    CMediaSession* s[2] = {CMediaSession::create(&o[0]), CMediaSession::create(&o[1])};
    CTransportChannelInterleave* c[2] = {CTransportChannelInterleave::create(), CTransportChannelInterleave::create()};
    auto adapter = std::make_shared<CRecordingAdapter>();
    s[0]->setMediaAdapter(adapter);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, c[i]->setInterleaveChannelSock(p[i].sock, true));
        ASSERT_EQ(0, s[i]->createMedia(liveRequest(factory, "rtmp/1")));
        ASSERT_EQ(0, configRtmp(s[i], 0));
        ASSERT_EQ(0, configRtmp(s[i], 1));
        s[i]->setTransport(c[i]);
    }
    for (auto* session : s)
        session->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got[2];
    ASSERT_TRUE(readUntilSent(p[0], factory, c[0], got[0]));
    ASSERT_TRUE(readUntilSent(p[1], factory, c[1], got[1]));
    for (int i = 0; i < 2; ++i) {
        std::vector<RtmpMediaTest::Bytes> tags;
        ASSERT_TRUE(RtmpMediaTest::separateTags(got[i], 4096, tags)) << i;
        ASSERT_GE(tags.size(), 2u) << i;
        bool videoSeen = false, audioSeen = false;
        for (const auto& t : tags) {
            bool& seen = (t[0] == 9) ? videoSeen : audioSeen;
            if (!seen) {
                EXPECT_EQ(t[12], 0) << "session " << i << ": the first tag of a medium is its sequence header";
            }
            seen = true;
        }
        EXPECT_TRUE(videoSeen && audioSeen) << i;
    }
    {
        std::lock_guard<std::mutex> g(adapter->m);
        ASSERT_FALSE(adapter->seen.empty());
        EXPECT_EQ(adapter->seen[0], std::make_pair(int('I'), 2));
        EXPECT_EQ(adapter->seen[1], std::make_pair(int('I'), 3));
        bool audioHeader = false;
        for (const auto& [type, dataType] : adapter->seen) {
            EXPECT_TRUE(dataType == 2 || dataType == 3);
            if (type == 'A' && dataType == 2)
                audioHeader = true;
        }
        EXPECT_TRUE(audioHeader);
    }
    for (int i = 0; i < 2; ++i) {
        s[i]->setTransport(nullptr);
        CMediaSession::destroy(s[i]);
        c[i]->destroy();
    }
}

namespace {

ITransformat* makeFlvIn(int src, int dst) { return new Ostrel::Flumen::CFlv2OXTransformat(src, dst); }

struct Received {
    void onFrame(int index, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        got.emplace_back(index, f.getType());
    }
    std::mutex m;
    std::vector<std::pair<int, int>> got;
};

} // namespace

// A pull client configures both FLV tracks with no packet size and attaches
// once, with 0: audio arrives there too, with its own index.
TEST(RtmpEngine, FlvReceiveTracksReachTheProcedureOfIndexZero)
{
    CObserver observer;
    CFakeChannel channel;
    CMediaSession* s = CMediaSession::create(&observer);
    MediaCreateInfoRequest create;
    create.kind = MediaCreateInfoRequest::kindReceive;
    create.content = "in";
    ASSERT_EQ(0, s->createMedia(create));
    for (int track = 0; track < 2; ++track) {
        MediaConfigInfoRequest req;
        req.track = track;
        req.direction = MediaConfigInfoRequest::directionReceive;
        req.ch1 = 2 * track;
        req.ch2 = 2 * track + 1;
        req.packetForm = formFlv;
        req.maxPacket = 0;
        req.recvTransformat = TransformatCreateProc(&makeFlvIn);
        MediaConfigInfoResponse resp;
        ASSERT_EQ(0, s->configMedia(req, resp)) << track;
    }
    Received received;
    s->attach(0, MediaFrameProc(&Received::onFrame, &received));
    s->setTransport(&channel);
    auto tag = [](uint8_t type, std::vector<uint8_t> body) {
        const uint32_t d = static_cast<uint32_t>(body.size());
        std::vector<uint8_t> t = {type, uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d), 0, 0, 40, 0, 0, 0, 0};
        t.insert(t.end(), body.begin(), body.end());
        return t;
    };
    const auto cfg = tag(8, {0xAF, 0x00, 0x12, 0x10});
    const auto raw = tag(8, {0xAF, 0x01, 1, 2, 3, 4});
    channel.deliver(2, cfg.data(), cfg.size());
    channel.deliver(2, raw.data(), raw.size());
    {
        std::lock_guard<std::mutex> g(received.m);
        ASSERT_EQ(received.got.size(), 1u);
        EXPECT_EQ(received.got[0], std::make_pair(1, int('A')));
    }
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
}

namespace {

struct Tag {
    bool video = false;
    bool header = false; // a sequence header
    bool key = false;
    uint32_t ts = 0;
    RtmpMediaTest::Bytes body;
};

// A tag's body as a map key: GCC 12 takes the ordering of two byte vectors
// for a memcmp of unbounded length and warns, where strings compare cleanly.
std::string bodyKey(const Tag& t) { return {t.body.begin(), t.body.end()}; }

bool readTags(const std::vector<uint8_t>& got, std::vector<Tag>& out)
{
    std::vector<RtmpMediaTest::Bytes> tags;
    if (!RtmpMediaTest::separateTags(got, 4096, tags)) return false;
    for (const auto& t : tags) {
        if (t.size() < 13 || (t[0] != 8 && t[0] != 9)) return false;
        Tag g;
        g.video = t[0] == 9;
        g.ts = (uint32_t(t[7]) << 24) | (uint32_t(t[4]) << 16) | (uint32_t(t[5]) << 8) | t[6];
        g.header = g.video ? t[12] == 0 : t[12] == 0 && (t[11] >> 4) == 10;
        g.key = g.video && (t[11] >> 4) == 1;
        g.body.assign(t.begin() + 11, t.end());
        out.push_back(std::move(g));
    }
    return true;
}

// The index of the clip's first frame at or after ms.
size_t firstFrameAt(const std::vector<CMediaFrame>& frames, uint64_t ms)
{
    size_t i = 0;
    while (i < frames.size() && frames[i].getPts() < ms) ++i;
    return i;
}

// Every medium starts with its sequence header, video with a key frame, and
// its time stamps never go back.
void expectWholeStream(const std::vector<Tag>& tags, const char* who)
{
    bool started[2] = {false, false};
    uint32_t last[2] = {0, 0};
    for (const auto& t : tags) {
        const int m = t.video ? 1 : 0;
        if (!started[m]) {
            EXPECT_TRUE(t.header) << who << ": the first tag of a medium is its sequence header";
            started[m] = true;
            continue;
        }
        if (t.header) continue;
        EXPECT_GE(t.ts, last[m]) << who;
        last[m] = t.ts;
    }
    EXPECT_TRUE(started[0] && started[1]) << who;
}

} // namespace

// One reader stops reading while the source runs: its channel drops whole
// frames before they are packed, resumes at a key frame, and what it gets
// cuts into whole messages on the same clock as the reader that kept up.
TEST(RtmpEngine, StalledReaderLosesWholeFramesBeforePacking)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 4;
    const size_t resumeAt = firstFrameAt(factory.frames, 2000);
    CObserver o[2];
    SocketPair p[2];
    CMediaSession* s[2] = {CMediaSession::create(&o[0]), CMediaSession::create(&o[1])};
    CTransportChannelInterleave* c[2] = {CTransportChannelInterleave::create(), CTransportChannelInterleave::create()};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, c[i]->setInterleaveChannelSock(p[i].sock, true));
        ASSERT_EQ(0, s[i]->createMedia(liveRequest(factory, "rtmp/stall")));
        ASSERT_EQ(0, configRtmp(s[i], 0));
        ASSERT_EQ(0, configRtmp(s[i], 1));
    }
    // The stalled peer's kernel and queue hold a few frames only.
    p[0].sock->SetSendBufSize(8192);
    auto* strategy = new CTransportStrategy();
    strategy->setQueueLimits(32 * 1024, 4u << 20);
    c[0]->setTransStrategyProcessor(strategy);
    for (int i = 0; i < 2; ++i) s[i]->setTransport(c[i]);
    const int convertersBefore = rtmpConverters.load();
    factory.shared.held = true;
    for (auto* session : s)
        session->startStreaming(MediaFrameProc());
    factory.shared.held = false;
    std::vector<uint8_t> got[2];
    // The first 2 s of the source go by before the stalled reader takes a
    // byte; it reads on while the rest comes.
    ASSERT_TRUE(waitFor([&] {
        p[1].read(got[1], 10);
        return factory.shared.framesDelivered.load() >= static_cast<int>(resumeAt);
    }, 30000));
    ASSERT_TRUE(readUntilSent(p[0], factory, c[0], got[0]));
    ASSERT_TRUE(readUntilSent(p[1], factory, c[1], got[1]));
    EXPECT_GT(c[0]->droppedUnits(), 0u);
    EXPECT_EQ(c[1]->droppedUnits(), 0u);
    // Both started on one converter; the stalled one went on with its own.
    EXPECT_EQ(rtmpConverters.load() - convertersBefore, 2);
    std::vector<Tag> tags[2];
    ASSERT_TRUE(readTags(got[0], tags[0])) << "the stalled reader's stream cuts into whole messages";
    ASSERT_TRUE(readTags(got[1], tags[1]));
    expectWholeStream(tags[0], "stalled");
    expectWholeStream(tags[1], "reader");
    size_t media[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        for (const auto& t : tags[i]) media[i] += t.header ? 0 : 1;
    EXPECT_EQ(media[1], factory.frames.size()) << "the reader that kept up lost nothing";
    EXPECT_LT(media[0], media[1]);
    // The same clock: each frame the stalled reader got carries the time
    // stamp the other reader got with the same frame, and video resumed at
    // a key frame after every gap.
    std::map<std::string, uint32_t> tsOf;
    std::vector<const Tag*> fullVideo;
    for (const auto& t : tags[1]) {
        if (t.header) continue;
        tsOf.emplace(bodyKey(t), t.ts);
        if (t.video) fullVideo.push_back(&t);
    }
    size_t videoIndex = 0;
    for (const auto& t : tags[0]) {
        if (t.header) continue;
        auto it = tsOf.find(bodyKey(t));
        ASSERT_NE(it, tsOf.end()) << "a frame the other reader never got";
        EXPECT_EQ(t.ts, it->second) << (t.video ? "video" : "audio") << " frame moved on the clock";
        if (!t.video) continue;
        bool gap = false;
        while (videoIndex < fullVideo.size() && fullVideo[videoIndex]->body != t.body) {
            gap = true;
            ++videoIndex;
        }
        if (gap) {
            EXPECT_TRUE(t.key) << "video after a gap resumes at a key frame (" << t.ts << ")";
        }
        ++videoIndex;
    }
    for (int i = 0; i < 2; ++i) {
        s[i]->setTransport(nullptr);
        CMediaSession::destroy(s[i]);
        c[i]->destroy();
    }
}

// A second player joins the running source 3 s in: its stream starts with
// its own sequence headers and a key frame, its clock from its own start.
TEST(RtmpEngine, SecondSessionJoiningLaterStartsItsOwnClock)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 4;
    const size_t joinAt = firstFrameAt(factory.frames, 3000);
    ASSERT_LT(joinAt, factory.frames.size());
    CObserver o[2];
    SocketPair p[2];
    CMediaSession* s[2] = {CMediaSession::create(&o[0]), CMediaSession::create(&o[1])};
    CTransportChannelInterleave* c[2] = {CTransportChannelInterleave::create(), CTransportChannelInterleave::create()};
    auto open = [&](int i) {
        ASSERT_EQ(0, c[i]->setInterleaveChannelSock(p[i].sock, true));
        ASSERT_EQ(0, s[i]->createMedia(liveRequest(factory, "rtmp/join")));
        ASSERT_EQ(0, configRtmp(s[i], 0));
        ASSERT_EQ(0, configRtmp(s[i], 1));
        s[i]->setTransport(c[i]);
        s[i]->startStreaming(MediaFrameProc());
    };
    open(0);
    std::vector<uint8_t> got[2];
    ASSERT_TRUE(waitFor([&] {
        p[0].read(got[0], 10);
        return factory.shared.framesDelivered.load() >= static_cast<int>(joinAt);
    }, 30000));
    open(1);
    ASSERT_TRUE(readUntilSent(p[1], factory, c[1], got[1]));
    ASSERT_TRUE(readUntilSent(p[0], factory, c[0], got[0]));
    std::vector<Tag> tags[2];
    ASSERT_TRUE(readTags(got[0], tags[0]));
    ASSERT_TRUE(readTags(got[1], tags[1]));
    expectWholeStream(tags[0], "first");
    expectWholeStream(tags[1], "joined");
    uint32_t lastFirst = 0;
    for (const auto& t : tags[0])
        if (!t.header) lastFirst = std::max(lastFirst, t.ts);
    EXPECT_GE(lastFirst, 3000u);
    bool seen[2] = {false, false};
    for (const auto& t : tags[1]) {
        const int m = t.video ? 1 : 0;
        if (t.header || seen[m]) continue;
        seen[m] = true;
        EXPECT_LT(t.ts, 1000u) << "the joined player's clock starts at its own start";
        if (t.video) {
            EXPECT_TRUE(t.key) << "the joined player's video starts at a key frame";
        }
    }
    EXPECT_TRUE(seen[0] && seen[1]);
    for (int i = 0; i < 2; ++i) {
        s[i]->setTransport(nullptr);
        CMediaSession::destroy(s[i]);
        c[i]->destroy();
    }
}

// Three players that start together get one converter and the same bytes;
// a fourth that joins 3 s later starts at a frame the converter has gone
// past, so it gets its own.
TEST(RtmpEngine, SessionsStartingTogetherShareOneConverter)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // Each player has its own source thread, and a start is shared only by
    // the players whose first frame meets it: at real time a loaded machine
    // has a frame interval (40 ms) to run them all, not a quarter of it.
    factory.speed = 1;
    const size_t joinAt = firstFrameAt(factory.frames, 3000);
    ASSERT_LT(joinAt, factory.frames.size());
    constexpr int n = 4;
    CObserver o[n];
    SocketPair p[n];
    CMediaSession* s[n];
    CTransportChannelInterleave* c[n];
    for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(openPlayer(factory, "rtmp/share", o[i], p[i], s[i], c[i]));
    const int before = rtmpConverters.load();
    factory.shared.held = true;
    for (int i = 0; i < n - 1; ++i) s[i]->startStreaming(MediaFrameProc());
    factory.shared.held = false;
    std::vector<uint8_t> got[n];
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < n - 1; ++i) p[i].read(got[i], 5);
        return factory.shared.framesDelivered.load() >= static_cast<int>(joinAt);
    }, 30000));
    EXPECT_EQ(rtmpConverters.load() - before, 1) << "the players that started together share one";
    s[n - 1]->startStreaming(MediaFrameProc());
    for (int i = 0; i < n; ++i) ASSERT_TRUE(readUntilSent(p[i], factory, c[i], got[i])) << i;
    EXPECT_EQ(rtmpConverters.load() - before, 2) << "the late player converts for itself";
    for (int i = 1; i < n - 1; ++i) EXPECT_TRUE(got[i] == got[0]) << "player " << i << " got other bytes";
    std::vector<Tag> tags[n];
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(readTags(got[i], tags[i])) << i;
        expectWholeStream(tags[i], i == n - 1 ? "late" : "together");
    }
    size_t media = 0;
    for (const auto& t : tags[0]) media += t.header ? 0 : 1;
    EXPECT_EQ(media, factory.frames.size());
    for (int i = 0; i < n; ++i) {
        s[i]->setTransport(nullptr);
        CMediaSession::destroy(s[i]);
        c[i]->destroy();
    }
}

namespace {

// Hands each chunk back as it is, or (frame mode) as a copy of its own
// behind a 4-byte big-endian length as the adapter's frame head, as a
// WebSocket adapter frames its output.
class CPassAdapter : public IMediaAdapter {
public:
    explicit CPassAdapter(bool frame) : m_frame(frame) {}
    int put(int, CMediaFrame& f) override
    {
        m_held = f;
        return 1;
    }
    int get(int, CMediaFrame& out) override
    {
        if (!m_held.valid()) return -1;
        out = m_held;
        m_held = CMediaFrame();
        if (!m_frame) return 1;
        CMediaFrame copy(out.size());
        copy.append(out.getBuffer(), out.size());
        copy.copyAttributes(out);
        const uint32_t n = static_cast<uint32_t>(out.size());
        const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        Stream::CMediaFrame head(4);
        head.append(len, 4);
        copy.setExtHead(head);
        out = copy;
        return 1;
    }

private:
    bool m_frame;
    CMediaFrame m_held;
};

} // namespace

// Players that start together share the converter's packing whatever their
// adapters make of it: one without an adapter, one whose adapter passes
// every chunk on, and one whose adapter frames copies of its own get the
// same messages on the wire (the last behind its frame heads), all of them.
TEST(RtmpEngine, AdapterOutputReachesTheWireWhole)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 60)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    constexpr int n = 3;
    CObserver o[n];
    SocketPair p[n];
    CMediaSession* s[n];
    CTransportChannelInterleave* c[n];
    for (int i = 0; i < n; ++i) {
        std::shared_ptr<IMediaAdapter> adapter;
        if (i > 0) adapter = std::make_shared<CPassAdapter>(i == 2);
        ASSERT_NO_FATAL_FAILURE(openPlayer(factory, "rtmp/adapters", o[i], p[i], s[i], c[i], adapter));
    }
    for (auto* session : s) session->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got[n];
    for (int i = 0; i < n; ++i) ASSERT_TRUE(readUntilSent(p[i], factory, c[i], got[i])) << i;
    std::vector<uint8_t> unframed;
    size_t heads = 0;
    for (size_t at = 0; at < got[2].size(); ++heads) {
        ASSERT_LE(at + 4, got[2].size());
        const size_t len = size_t(got[2][at]) << 24 | size_t(got[2][at + 1]) << 16 | size_t(got[2][at + 2]) << 8 |
                           got[2][at + 3];
        ASSERT_LE(at + 4 + len, got[2].size()) << "a frame head promises more than came";
        unframed.insert(unframed.end(), got[2].begin() + static_cast<long>(at + 4),
                        got[2].begin() + static_cast<long>(at + 4 + len));
        at += 4 + len;
    }
    ASSERT_FALSE(got[0].empty());
    EXPECT_TRUE(got[1] == got[0]) << "a passing adapter changed the bytes";
    EXPECT_TRUE(unframed == got[0]) << "the framed copies are not the messages";
    std::vector<Tag> tags;
    ASSERT_TRUE(readTags(got[0], tags));
    expectWholeStream(tags, "plain");
    EXPECT_EQ(heads, tags.size()) << "one frame head per message";
    for (int i = 0; i < n; ++i) {
        s[i]->setTransport(nullptr);
        CMediaSession::destroy(s[i]);
        c[i]->destroy();
    }
}

// Players fed by the library's feed (one frame object per frame for every
// source, as the host delivers it): the sessions that run plainly on one
// shared converter take their frames from its walk.
namespace {

// The host's side of the feed: the clip on a thread of its own, each frame
// delivered once to the feed.
class CFeedDriver {
public:
    CFeedDriver(std::vector<CMediaFrame> frames, std::string name) : m_frames(std::move(frames)), m_name(std::move(name))
    {
    }
    ~CFeedDriver()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::shared_ptr<Ostrel::Flumen::CLiveFeed> feed()
    {
        return Ostrel::Flumen::CLiveFeed::join("test", m_name, [this](Ostrel::Flumen::CLiveFeed::Host& h) {
            h.start = [this](Ostrel::Flumen::CLiveFeed* feed) {
                std::lock_guard<std::mutex> g(m_deliver);
                m_feed = feed;
                return true;
            };
            h.stop = [this](Ostrel::Flumen::CLiveFeed*) {
                if (std::this_thread::get_id() == m_thread.get_id()) {
                    m_feed = nullptr;
                    return;
                }
                std::lock_guard<std::mutex> g(m_deliver);
                m_feed = nullptr;
            };
            h.setIFrame = [] { return true; };
            return true;
        });
    }
    // speed against real time, 0: as fast as the sessions take them.
    void run(double speed)
    {
        m_thread = std::thread([this, speed] {
            const auto t0 = std::chrono::steady_clock::now();
            for (const auto& f : m_frames) {
                if (m_stop) return;
                if (speed > 0)
                    std::this_thread::sleep_until(t0 + std::chrono::microseconds(
                                                           static_cast<int64_t>(f.getPts() * 1000.0 / speed)));
                CMediaFrame frame(f);
                {
                    std::lock_guard<std::mutex> g(m_deliver);
                    if (m_feed) m_feed->deliverFrame(0, frame);
                }
                ++delivered;
            }
            finished = true;
        });
    }
    std::atomic<int> delivered{0};
    std::atomic<bool> finished{false};

private:
    std::vector<CMediaFrame> m_frames;
    std::string m_name;
    std::mutex m_deliver;
    Ostrel::Flumen::CLiveFeed* m_feed = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// A play's source on the feed, as the RTMP live source is; with walk off it
// hands no frames over and its session keeps its own path.
class CFedSource : public ILiveStreamSource, public Ostrel::Flumen::CLiveFeedSubscriber {
public:
    CFedSource(std::shared_ptr<Ostrel::Flumen::CLiveFeed> feed, bool walk) : m_feed(std::move(feed)), m_walk(walk) {}
    ~CFedSource() override { m_feed->unsubscribe(this); }
    int init(SourceEventProc proc) override
    {
        TransformatParameter p;
        p.setText(RtmpMediaTest::h264AacSdp());
        proc(0, &p);
        return m_feed->subscribe(this) ? 0 : -1;
    }
    int start(SourceFrameProc proc) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_proc = proc;
        return 0;
    }
    int stop() override
    {
        m_feed->unsubscribe(this);
        return 0;
    }
    int setIFrame() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }
    int joinFanOut(const std::shared_ptr<IFanOut>& fanOut) override
    {
        if (!m_walk) return -1;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_fanOut) return m_fanOut == fanOut ? 0 : -1;
            m_fanOut = fanOut;
        }
        m_feed->addWalk(fanOut, {0, 1}, this);
        return 0;
    }
    void leaveFanOut(const IFanOut* fanOut) override
    {
        std::shared_ptr<IFanOut> was;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (!m_fanOut || m_fanOut.get() != fanOut) return;
            was.swap(m_fanOut);
        }
        m_feed->removeWalk(fanOut, this);
    }
    void feedFrame(CMediaFrame& frame) override
    {
        SourceFrameProc proc;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            proc = m_proc;
        }
        if (proc.empty()) return;
        if (!m_keyPassed) {
            if (!FrameType::isKey(frame.getType())) return;
            m_keyPassed = true;
        }
        proc(frame.getType() == 'A' ? 1 : 0, frame);
    }
    void feedSdp(bool, const char*) override {}

private:
    std::shared_ptr<Ostrel::Flumen::CLiveFeed> m_feed;
    const bool m_walk;
    std::mutex m_mutex;
    SourceFrameProc m_proc;
    std::shared_ptr<IFanOut> m_fanOut;
    bool m_keyPassed = false;
};

struct CFedPlayers {
    CFeedDriver* driver = nullptr;
    std::vector<bool> walk; // per source made, in order
    size_t made = 0;
    ILiveStreamSource* make(const char*)
    {
        const bool w = made < walk.size() ? walk[made] : true;
        ++made;
        return new CFedSource(driver->feed(), w);
    }
};

void openFed(CFedPlayers& players, CObserver& observer, SocketPair& pair, CMediaSession*& session,
             CTransportChannelInterleave*& channel, CTransportStrategy* strategy = nullptr,
             const std::shared_ptr<IMediaAdapter>& adapter = nullptr)
{
    session = CMediaSession::create(&observer);
    channel = CTransportChannelInterleave::create();
    session->setMediaAdapter(adapter ? adapter : std::make_shared<Ostrel::Flumen::CRtmpMediaAdapter>());
    ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    if (strategy) channel->setTransStrategyProcessor(strategy);
    MediaCreateInfoRequest req;
    req.kind = MediaCreateInfoRequest::kindSend;
    req.content = "rtmp/fed";
    req.liveCreate = LiveSourceCreateProc(&CFedPlayers::make, &players);
    ASSERT_EQ(0, session->createMedia(req));
    ASSERT_EQ(0, configRtmp(session, 0));
    ASSERT_EQ(0, configRtmp(session, 1));
    session->setTransport(channel);
}

bool readUntilFed(SocketPair& pair, CFeedDriver& driver, CTransportChannelInterleave* channel,
                  std::vector<uint8_t>& got)
{
    return waitFor([&] {
        pair.read(got, 20);
        return driver.finished.load() && channel->queuedBytes() == 0 && pair.read(got, 100) == 0;
    }, 60000);
}

size_t mediaTags(const std::vector<Tag>& tags)
{
    size_t n = 0;
    for (const auto& t : tags) n += t.header ? 0 : 1;
    return n;
}

void closeFed(CMediaSession* s, CTransportChannelInterleave* c)
{
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
    c->destroy();
}

} // namespace

namespace {

// A feed subscriber that notes the frames handed to it.
struct CNotingSubscriber : Ostrel::Flumen::CLiveFeedSubscriber {
    std::vector<const uint8_t*> frames;
    void feedFrame(CMediaFrame& frame) override { frames.push_back(frame.getBuffer()); }
    void feedSdp(bool, const char*) override {}
};

// A walk whose one session leaves it from inside the walk (a failed write)
// or when the walk is dissolved, as a group's release does.
struct CLeavingWalk : IFanOut {
    Ostrel::Flumen::CLiveFeed* feed = nullptr;
    Ostrel::Flumen::CLiveFeedSubscriber* member = nullptr;
    bool leaveInWalk = false;
    int walks = 0;
    void walk(int, CMediaFrame&) override
    {
        ++walks;
        if (leaveInWalk) leave();
    }
    void dissolve() override { leave(); }
    void leave()
    {
        if (member) feed->removeWalk(this, member);
        member = nullptr;
    }
};

} // namespace

// The feed calls no walked source; one whose session leaves the walk while
// a frame is under way (from inside the walk, or a walk dissolved by a new
// format) gets that same frame on its own path, and the others theirs.
TEST(RtmpFanOut, TheFeedPassesWalkedSourcesOverAndHandsALeaverTheFrameItLeftOn)
{
    struct Case {
        const char* name;
        bool leaveInWalk;
        int newFormat;
    };
    const Case cases[] = {{"left in the walk", true, newFormatNone}, {"walk dissolved", false, newFormatEncoding}};
    for (const auto& c : cases) {
        auto feed = Ostrel::Flumen::CLiveFeed::join("test", c.name, [](Ostrel::Flumen::CLiveFeed::Host& h) {
            h.start = [](Ostrel::Flumen::CLiveFeed*) { return true; };
            h.stop = [](Ostrel::Flumen::CLiveFeed*) {};
            return true;
        });
        ASSERT_TRUE(feed) << c.name;
        CNotingSubscriber walked, own;
        ASSERT_TRUE(feed->subscribe(&walked));
        ASSERT_TRUE(feed->subscribe(&own));
        auto walk = std::make_shared<CLeavingWalk>();
        walk->feed = feed.get();
        walk->member = &walked;
        feed->addWalk(walk, {0, 1}, &walked);
        EXPECT_EQ(feed->walkedSources(), 1) << c.name;
        CMediaFrame first(16), second(16), third(16);
        for (auto* f : {&first, &second, &third}) {
            f->append(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
            f->setType(FrameType::videoP);
        }
        feed->deliverFrame(0, first);
        EXPECT_EQ(walk->walks, 1) << c.name;
        EXPECT_TRUE(walked.frames.empty()) << c.name << ": a walked source was called";
        walk->leaveInWalk = c.leaveInWalk;
        second.setNewFormat(c.newFormat);
        feed->deliverFrame(0, second);
        feed->deliverFrame(0, third);
        EXPECT_EQ(feed->walkedSources(), 0) << c.name;
        EXPECT_EQ(walked.frames, (std::vector<const uint8_t*>{second.getBuffer(), third.getBuffer()})) << c.name;
        EXPECT_EQ(own.frames, (std::vector<const uint8_t*>{first.getBuffer(), second.getBuffer(), third.getBuffer()}))
            << c.name;
        feed->unsubscribe(&walked);
        feed->unsubscribe(&own);
    }
}

// Three players start together on the feed, two of them through the walk,
// the third on its own path: all three get the same bytes, every frame, and
// the same counters. A fourth that starts 2 s in, while the walk runs,
// begins with its sequence headers and a key frame.
TEST(RtmpFanOut, WalkedPlayersGetWhatTheirOwnPathSendsAndALateOneStartsWhole)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CFeedDriver driver(frames, "walk");
    CFedPlayers players;
    players.driver = &driver;
    players.walk = {true, true, false, true};
    constexpr int n = 4;
    CObserver o[n];
    SocketPair p[n];
    CMediaSession* s[n];
    CTransportChannelInterleave* c[n];
    for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(openFed(players, o[i], p[i], s[i], c[i]));
    for (int i = 0; i < n - 1; ++i) s[i]->startStreaming(MediaFrameProc());
    auto feed = driver.feed();
    const size_t lateAt = firstFrameAt(frames, 2000);
    driver.run(4);
    std::vector<uint8_t> got[n];
    int walked = 0;
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < n - 1; ++i) p[i].read(got[i], 5);
        walked = std::max(walked, feed->walkedSources());
        return driver.delivered.load() >= static_cast<int>(lateAt);
    }, 30000));
    EXPECT_EQ(walked, 2) << "the two players that may walk take their frames from the walk";
    s[n - 1]->startStreaming(MediaFrameProc());
    for (int i = 0; i < n; ++i) ASSERT_TRUE(readUntilFed(p[i], driver, c[i], got[i])) << i;
    EXPECT_TRUE(got[1] == got[0]);
    EXPECT_TRUE(got[2] == got[0]) << "the walk sent other bytes than the player's own path";
    std::vector<Tag> tags[n];
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(readTags(got[i], tags[i])) << i;
        expectWholeStream(tags[i], i == n - 1 ? "late" : "together");
    }
    EXPECT_EQ(mediaTags(tags[0]), frames.size());
    bool firstVideo = true;
    for (const auto& t : tags[n - 1])
        if (t.video && !t.header && firstVideo) {
            EXPECT_TRUE(t.key) << "the late player's video starts at a key frame";
            firstVideo = false;
        }
    // The same counters on either path.
    uint64_t bytes[n - 1], sent[n - 1];
    RtpStatistics track[n - 1];
    for (int i = 0; i < n - 1; ++i) {
        int kind = statisticCounters;
        ASSERT_EQ(0, s[i]->GetStatisticInfo(kind, bytes[i], sent[i]));
        ASSERT_EQ(0, s[i]->getRtpStatInfo(0, track[i]));
        EXPECT_EQ(bytes[i], got[i].size()) << i;
        EXPECT_EQ(sent[i], frames.size()) << i;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bytes[i], bytes[2]) << i;
        EXPECT_EQ(sent[i], sent[2]) << i;
        EXPECT_EQ(track[i].bytesSent, track[2].bytesSent) << i;
        EXPECT_EQ(track[i].packetsSent, track[2].packetsSent) << i;
    }
    for (int i = 0; i < n; ++i) closeFed(s[i], c[i]);
}

// One of three walked players stops reading: its queue limit cuts it out of
// the walk (frames dropped whole, resumed at a key frame on a converter of
// its own, on the same clock), and the two that read get every frame.
TEST(RtmpFanOut, AReaderThatStopsIsCutWhileTheOthersGetEveryFrame)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CFeedDriver driver(frames, "stall");
    CFedPlayers players;
    players.driver = &driver;
    constexpr int n = 3;
    CObserver o[n];
    SocketPair p[n];
    CMediaSession* s[n];
    CTransportChannelInterleave* c[n];
    p[0].sock->SetSendBufSize(8192);
    auto* strategy = new CTransportStrategy();
    strategy->setQueueLimits(32 * 1024, 4u << 20);
    ASSERT_NO_FATAL_FAILURE(openFed(players, o[0], p[0], s[0], c[0], strategy));
    for (int i = 1; i < n; ++i) ASSERT_NO_FATAL_FAILURE(openFed(players, o[i], p[i], s[i], c[i]));
    for (auto* session : s) session->startStreaming(MediaFrameProc());
    auto feed = driver.feed();
    const size_t resumeAt = firstFrameAt(frames, 2000);
    driver.run(4);
    std::vector<uint8_t> got[n];
    int walked = 0;
    ASSERT_TRUE(waitFor([&] {
        for (int i = 1; i < n; ++i) p[i].read(got[i], 5);
        walked = std::max(walked, feed->walkedSources());
        return driver.delivered.load() >= static_cast<int>(resumeAt);
    }, 30000));
    for (int i = 0; i < n; ++i) ASSERT_TRUE(readUntilFed(p[i], driver, c[i], got[i])) << i;
    EXPECT_EQ(walked, 3);
    EXPECT_EQ(feed->walkedSources(), 2) << "the stalled player left the walk, the others stayed";
    EXPECT_GT(c[0]->droppedUnits(), 0u);
    std::vector<Tag> tags[n];
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(c[i]->droppedUnits() > 0, i == 0) << i;
        ASSERT_TRUE(readTags(got[i], tags[i])) << "player " << i << ": whole messages";
        expectWholeStream(tags[i], i == 0 ? "stalled" : "reader");
    }
    EXPECT_EQ(mediaTags(tags[1]), frames.size());
    EXPECT_TRUE(got[2] == got[1]);
    EXPECT_LT(mediaTags(tags[0]), frames.size());
    std::map<std::string, uint32_t> tsOf;
    for (const auto& t : tags[1])
        if (!t.header) tsOf.emplace(bodyKey(t), t.ts);
    for (const auto& t : tags[0]) {
        if (t.header) continue;
        auto it = tsOf.find(bodyKey(t));
        ASSERT_NE(it, tsOf.end());
        EXPECT_EQ(t.ts, it->second) << "the stalled player's frame moved on the clock";
    }
    for (int i = 0; i < n; ++i) closeFed(s[i], c[i]);
}

// Players end one after another while the walk runs at full speed: each
// leaves before its channel and tracks go (the sanitizer builds check the
// memory), and the players that stay get every frame.
TEST(RtmpFanOut, PlayersStoppedDuringTheWalkLeaveCleanly)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CFeedDriver driver(frames, "stop");
    CFedPlayers players;
    players.driver = &driver;
    constexpr int n = 6;
    CObserver o[n];
    SocketPair p[n];
    CMediaSession* s[n];
    CTransportChannelInterleave* c[n];
    for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(openFed(players, o[i], p[i], s[i], c[i]));
    for (auto* session : s) session->startStreaming(MediaFrameProc());
    driver.run(2);
    std::vector<uint8_t> got[n];
    int stopped = 1;
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < n; ++i)
            if (i == 0 || i >= stopped) p[i].read(got[i], 1);
        // One more player ends about every 40 frames, from this thread, while the walk goes on.
        if (stopped < n - 1 && driver.delivered.load() >= 40 * stopped) {
            closeFed(s[stopped], c[stopped]);
            ++stopped;
        }
        return driver.finished.load();
    }, 60000));
    for (int i : {0, n - 1}) ASSERT_TRUE(readUntilFed(p[i], driver, c[i], got[i])) << i;
    for (int i : {0, n - 1}) {
        std::vector<Tag> tags;
        ASSERT_TRUE(readTags(got[i], tags)) << i;
        EXPECT_EQ(mediaTags(tags), frames.size()) << i;
    }
    for (int i : {0, n - 1}) closeFed(s[i], c[i]);
}

// A walked player paused and played again leaves the walk and joins it
// again (what it joined with is kept for the next join): it goes on with
// whole messages after the pause, and its counters hold exactly what it got
// on either path.
TEST(RtmpFanOut, APausedPlayerJoinsTheWalkAgainWhenItPlaysAndCountsWhatItGot)
{
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CFeedDriver driver(frames, "rejoin");
    CFedPlayers players;
    players.driver = &driver;
    constexpr int n = 2;
    CObserver o[n];
    SocketPair p[n];
    CMediaSession* s[n];
    CTransportChannelInterleave* c[n];
    for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(openFed(players, o[i], p[i], s[i], c[i]));
    for (auto* session : s) session->startStreaming(MediaFrameProc());
    auto feed = driver.feed();
    const size_t pauseAt = firstFrameAt(frames, 1000), playAt = firstFrameAt(frames, 2000);
    ASSERT_LT(playAt, frames.size());
    driver.run(4);
    std::vector<uint8_t> got[n];
    auto readBoth = [&] {
        for (int i = 0; i < n; ++i) p[i].read(got[i], 5);
    };
    int walked = 0;
    ASSERT_TRUE(waitFor([&] {
        readBoth();
        walked = std::max(walked, feed->walkedSources());
        return walked == n && driver.delivered.load() >= static_cast<int>(pauseAt);
    }, 30000));
    s[0]->pauseMedia(MediaPlayInfoRequest());
    EXPECT_EQ(feed->walkedSources(), 1) << "the pause takes the player out of the walk at once";
    ASSERT_TRUE(waitFor([&] {
        readBoth();
        return driver.delivered.load() >= static_cast<int>(playAt);
    }, 30000));
    s[0]->startStreaming(MediaFrameProc());
    int rejoined = 0;
    ASSERT_TRUE(waitFor([&] {
        readBoth();
        rejoined = std::max(rejoined, feed->walkedSources());
        return driver.finished.load();
    }, 60000));
    EXPECT_EQ(rejoined, n) << "the player that played again walks again";
    for (int i = 0; i < n; ++i) ASSERT_TRUE(readUntilFed(p[i], driver, c[i], got[i])) << i;
    std::vector<Tag> tags[n];
    for (int i = 0; i < n; ++i) ASSERT_TRUE(readTags(got[i], tags[i])) << i;
    expectWholeStream(tags[1], "kept playing");
    EXPECT_EQ(mediaTags(tags[1]), frames.size());
    EXPECT_LT(mediaTags(tags[0]), frames.size()) << "the paused player skipped the frames of its pause";
    expectWholeStream(tags[0], "paused and played again");
    for (int i = 0; i < n; ++i) {
        int kind = statisticCounters;
        uint64_t bytes = 0, sent = 0;
        ASSERT_EQ(0, s[i]->GetStatisticInfo(kind, bytes, sent)) << i;
        EXPECT_EQ(bytes, got[i].size()) << i;
        EXPECT_EQ(sent, mediaTags(tags[i])) << i;
    }
    for (int i = 0; i < n; ++i) closeFed(s[i], c[i]);
}

namespace {

// Holds one share of a walk on its sender thread until the test has begun
// ending a player, so that the end falls inside a hand-out.
struct CWalkGate {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false;
    bool holding = false;
    bool ending = false;

    // On a sender thread inside a walk: the armed gate's first caller waits here.
    void pass()
    {
        std::unique_lock<std::mutex> lock(m);
        if (!armed) return;
        armed = false;
        holding = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(2), [this] { return ending; });
        lock.unlock();
        // The end under way meanwhile, the share still walking.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On the test's thread: true once a share is held (then the caller ends a player).
    bool arm()
    {
        std::unique_lock<std::mutex> lock(m);
        armed = true;
        holding = ending = false;
        const bool held = cv.wait_for(lock, std::chrono::seconds(5), [this] { return holding; });
        armed = false;
        ending = true;
        cv.notify_all();
        return held;
    }
};

// The RTMP adapter, told to pass nothing on unchanged: every chunk of the
// frames its session is walked goes through put, which notes whether a
// sender thread of the spread walk called it (and passes the gate there).
class CThreadNotingAdapter : public Ostrel::Flumen::CRtmpMediaAdapter {
public:
    explicit CThreadNotingAdapter(CWalkGate& gate) : m_gate(gate) {}
    uint32_t passesUnchanged(bool) const override { return 0; }
    int put(int index, CMediaFrame& frame) override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) == "flumen-send") {
            onSenderThread.fetch_add(1);
            m_gate.pass();
        }
        return CRtmpMediaAdapter::put(index, frame);
    }
    std::atomic<int> onSenderThread{0};

private:
    CWalkGate& m_gate;
};

// Takes what has arrived on the peer without waiting (nothing once the peer is closed).
size_t drain(SocketPair& pair, std::vector<uint8_t>& got)
{
    if (pair.peer < 0) return 0;
    size_t total = 0;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::recv(pair.peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return total;
        got.insert(got.end(), buf, buf + n);
        total += static_cast<size_t>(n);
    }
}

} // namespace

// A few hundred players on one feed, their walk spread over the sender
// threads: every player that stays gets every frame in order with its
// stamps, the same bytes as every other one (one converter's packing),
// while players end (session gone; the first ones while a share of the
// walk is held on its sender thread) or drop their connection (writes fail
// on the sender threads) in the middle of the walks around them.
TEST(RtmpFanOut, ManyPlayersOverTheSpreadWalkGetEveryFrameInOrderWhilePlayersLeaveMidWalk)
{
    ASSERT_TRUE(sharesChosen);
    std::vector<CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CFeedDriver driver(frames, "spread");
    CFedPlayers players;
    players.driver = &driver;
    constexpr int n = 240;
    std::vector<CObserver> o(n);
    std::vector<SocketPair> p(n);
    std::vector<CMediaSession*> s(n, nullptr);
    std::vector<CTransportChannelInterleave*> c(n, nullptr);
    CWalkGate gate;
    std::vector<std::shared_ptr<CThreadNotingAdapter>> noting;
    for (int i = 0; i < n; ++i) {
        std::shared_ptr<IMediaAdapter> adapter;
        if (i % 16 == 1) {
            noting.push_back(std::make_shared<CThreadNotingAdapter>(gate));
            adapter = noting.back();
        }
        ASSERT_NO_FATAL_FAILURE(openFed(players, o[i], p[i], s[i], c[i], nullptr, adapter)) << i;
    }
    for (auto* session : s) session->startStreaming(MediaFrameProc());
    // Ends: every 20th player's session from frame 20 on, one every 8
    // frames; every 20th (offset by 10) drops its connection the same way.
    enum Fate { stays, ends, drops };
    auto fate = [](int i) { return i % 20 == 5 ? ends : i % 20 == 15 ? drops : stays; };
    auto feed = driver.feed();
    driver.run(1);
    std::vector<std::vector<uint8_t>> got(n);
    int walked = 0;
    int step = 0;
    std::vector<int> leaving;
    for (int i = 0; i < n; ++i)
        if (fate(i) != stays) leaving.push_back(i);
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < n; ++i)
            if (s[i]) drain(p[i], got[i]);
        walked = std::max(walked, feed->walkedSources());
        if (step < static_cast<int>(leaving.size()) && driver.delivered.load() >= 20 + 8 * step) {
            const int i = leaving[static_cast<size_t>(step++)];
            if (fate(i) == ends) {
                // The first few while a share of the walk is held on its sender thread.
                if (step <= 6) {
                    EXPECT_TRUE(gate.arm()) << "no walk reached a sender thread";
                }
                closeFed(s[i], c[i]);
                s[i] = nullptr;
            } else {
                p[i].closePeer();
            }
        }
        return driver.finished.load();
    }, 120000));
    EXPECT_EQ(step, static_cast<int>(leaving.size())) << "every leaver left while the frames ran";
    EXPECT_GE(walked, n - 1) << "the players take their frames from the walk";
    // Until every staying player's queue is out and a pass over them all finds nothing more.
    ASSERT_TRUE(waitFor([&] {
        bool done = true;
        for (int i = 0; i < n; ++i) {
            if (fate(i) != stays) continue;
            if (drain(p[i], got[i]) > 0 || c[i]->queuedBytes() != 0) done = false;
        }
        return done;
    }, 60000));
    int onSenders = 0;
    for (const auto& a : noting) onSenders += a->onSenderThread.load();
    EXPECT_GT(onSenders, 0) << "no share of the walk ran on a sender thread";
    std::vector<Tag> first;
    ASSERT_TRUE(readTags(got[0], first));
    expectWholeStream(first, "player 0");
    EXPECT_EQ(mediaTags(first), frames.size());
    // The stamps against the clip's own: each medium's frames in the clip's order.
    std::vector<std::pair<bool, uint32_t>> stamps, clip;
    for (const auto& t : first)
        if (!t.header) stamps.emplace_back(t.video, t.ts);
    for (const auto& f : frames)
        clip.emplace_back(FrameType::isVideo(f.getType()), static_cast<uint32_t>(f.getPts()));
    ASSERT_EQ(stamps.size(), clip.size());
    for (bool video : {false, true}) {
        std::vector<uint32_t> a, b;
        for (const auto& [v, ts] : stamps)
            if (v == video) a.push_back(ts);
        for (const auto& [v, ts] : clip)
            if (v == video) b.push_back(ts);
        ASSERT_EQ(a.size(), b.size()) << video;
        for (size_t k = 1; k < a.size(); ++k)
            EXPECT_EQ(a[k] - a[0], b[k] - b[0]) << (video ? "video" : "audio") << " frame " << k;
    }
    for (int i = 1; i < n; ++i)
        if (fate(i) == stays) {
            EXPECT_TRUE(got[i] == got[0]) << "player " << i << " got other bytes";
        }
    for (int i = 0; i < n; ++i)
        if (s[i]) closeFed(s[i], c[i]);
}
