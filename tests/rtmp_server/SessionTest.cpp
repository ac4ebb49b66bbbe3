// RTMP server sessions in the test process: what a player is sent and in
// which order, recordings with pause, seek and their end, publishing into
// the host's sink, statistics and stops, and hostile input.
#include "ServerFixture.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtmp/Server/RtmpSvrSession.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "support/Ffprobe.h"
#include "support/WaitUntil.h"
#include "system/ChildProcess.h"

#include <cstring>

#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Utils/AMF0Serializer.h"

#include <algorithm>
#include <functional>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace RtmpServerTest;
using namespace Ostrel::Flumen;

namespace {

// The start series of a play, up to its first media tag (excluded).
bool startSeries(CClient& client, std::vector<Got>& seen)
{
    return client.until([](const Got& g) { return g.media() && g.unit.bytes.size() > 12 && g.unit.bytes[12] != 0; },
                        &seen);
}

// The names of the series, one word per message: control events, status codes, data handlers, tags.
std::vector<std::string> namesOf(const std::vector<Got>& seen)
{
    std::vector<std::string> names;
    for (const Got& g : seen) {
        if (g.media())
            names.push_back(std::string(g.unit.tag == RtmpFrameTag::video ? "video" : "audio") +
                            (g.unit.bytes[12] == 0 ? "-header" : ""));
        else if (g.userControl != 0xFFFF)
            names.push_back("uc" + std::to_string(g.userControl));
        else if (!g.code.empty())
            names.push_back(g.code);
        else if (!g.handler.empty())
            names.push_back(g.handler);
        else if (g.unit.head.messageType == RtmpMessageType::setChunkSize)
            names.push_back("chunk-size");
    }
    return names;
}

const Got* findHandler(const std::vector<Got>& seen, const std::string& handler, int nth = 0)
{
    for (const Got& g : seen)
        if (g.handler == handler && nth-- == 0) return &g;
    return nullptr;
}

} // namespace

// A live play: connect's answers, then after "play" the start series of a
// live stream, then media; the audio metadata names AAC by its FLV id 10.
TEST_F(ServerTest, LivePlaySendsStartSeriesThenMedia)
{
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    std::vector<Got> connectReplies;
    ASSERT_TRUE(client.connect("live", &connectReplies));
    std::vector<std::string> first;
    for (const Got& g : connectReplies) first.push_back(std::to_string(g.unit.head.messageType));
    EXPECT_EQ(first, (std::vector<std::string>{"5", "6", "4", "20"})) << "WinAckSize, PeerBW, StreamBegin, _result";
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("1"));
    std::vector<Got> seen;
    ASSERT_TRUE(startSeries(client, seen));
    const std::vector<std::string> expected = {"chunk-size", "uc0", "NetStream.Play.Reset", "NetStream.Play.Start",
                                               "|RtmpSampleAccess", "onMetaData", "video-header", "onMetaData",
                                               "audio-header"};
    std::vector<std::string> names = namesOf(seen);
    // onBWDone may still be in flight before the series.
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())), expected);
    const Got* video = findHandler(seen, "onMetaData", 0);
    const Got* audio = findHandler(seen, "onMetaData", 1);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(21u, video->unit.head.chunkStreamId);
    EXPECT_EQ(640u, static_cast<uint32_t>(const_cast<Variant&>(video->data)["width"]));
    EXPECT_EQ(10, static_cast<int>(const_cast<Variant&>(audio->data)["audiocodecid"]));
    EXPECT_EQ(48000, static_cast<int>(const_cast<Variant&>(audio->data)["audiosamplerate"]));
    int media = 0;
    ASSERT_TRUE(client.until([&](const Got& g) { return g.media() && ++media >= 50; }));
}

// An H.265 channel: the classic HEVC sequence header (0x1C, packet type 0)
// with the VPS, SPS and PPS of the stream, then 0x1C/0x2C media tags.
TEST_F(ServerTest, H265LivePlayStartsWithHevcSequenceHeader)
{
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.connect("live"));
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("2"));
    std::vector<Got> seen;
    ASSERT_TRUE(startSeries(client, seen));
    const Got* header = nullptr;
    for (const Got& g : seen)
        if (g.media() && g.unit.tag == RtmpFrameTag::video) {
            header = &g;
            break;
        }
    ASSERT_TRUE(header);
    const auto& body = header->unit.bytes;
    ASSERT_GT(body.size(), 11u + 40u);
    EXPECT_EQ(0x1C, body[11]);
    EXPECT_EQ(0x00, body[12]);
    // The three arrays of the configuration record: VPS (32), SPS (33), PPS (34).
    std::vector<int> types;
    for (size_t i = 11 + 5 + 22 + 1; i + 3 < body.size();) {
        types.push_back(body[i] & 0x3F);
        const size_t count = (size_t(body[i + 1]) << 8) | body[i + 2];
        i += 3;
        for (size_t k = 0; k < count && i + 2 <= body.size(); ++k) i += 2 + ((size_t(body[i]) << 8) | body[i + 1]);
    }
    EXPECT_EQ(types, (std::vector<int>{32, 33, 34}));
    int media = 0;
    ASSERT_TRUE(client.until([&](const Got& g) {
        if (g.media() && g.unit.tag == RtmpFrameTag::video) {
            EXPECT_TRUE(g.unit.bytes[11] == 0x1C || g.unit.bytes[11] == 0x2C);
            return ++media >= 20;
        }
        return false;
    }));
}

// A recording: its start series says so (StreamIsRecorded, Data.Start, the
// duration in the metadata on the audio chunk stream), all of it plays, and
// its end is Play.Complete, Play.Stop and StreamEOF with the connection left open.
TEST_F(ServerTest, RecordingPlaysToItsEndAndStaysOpen)
{
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.connect("vod"));
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("h264_aac.mp4"));
    std::vector<Got> seen;
    ASSERT_TRUE(startSeries(client, seen));
    std::vector<std::string> names = namesOf(seen);
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    const std::vector<std::string> expected = {"uc4", "chunk-size", "uc0", "NetStream.Play.Reset",
                                               "NetStream.Play.Start", "|RtmpSampleAccess", "onStatus", "onMetaData",
                                               "video-header", "audio-header"};
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())), expected);
    const Got* meta = findHandler(seen, "onMetaData");
    ASSERT_TRUE(meta);
    EXPECT_EQ(20u, meta->unit.head.chunkStreamId);
    EXPECT_NEAR(4.0, static_cast<double>(const_cast<Variant&>(meta->data)["duration"]), 0.5);
    int video = 1;
    std::vector<Got> rest;
    ASSERT_TRUE(client.until(
        [&](const Got& g) {
            if (g.media() && g.unit.tag == RtmpFrameTag::video) ++video;
            return g.userControl == RtmpUserControl::streamEof;
        },
        &rest, 20000));
    EXPECT_EQ(100, video) << "every picture of the recording";
    names = namesOf(rest);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.empty() || n.rfind("video", 0) == 0 || n.rfind("audio", 0) == 0; }),
                names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"onPlayStatus", "NetStream.Play.Stop", "uc1"}));
    EXPECT_FALSE(client.closedWithin(1500)) << "the player decides when to go";
}

// A play taken on, whose stream then turns out unplayable (a recording of
// G.711 audio alone: no video for the player), is told so before the close.
TEST_F(ServerTest, PlayWhoseStreamFailsAfterAcceptanceIsToldWhy)
{
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.connect("vod"));
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("g711a.wav"));
    std::vector<Got> seen;
    const bool told = client.until([](const Got& g) { return !g.code.empty(); }, &seen);
    std::vector<std::string> names = namesOf(seen);
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    ASSERT_TRUE(told) << "closed without a status; seen:" << ::testing::PrintToString(names);
    EXPECT_EQ(seen.back().code, "NetStream.Play.Failed");
    EXPECT_EQ(seen.back().unit.head.messageStreamId, client.streamId());
    EXPECT_TRUE(client.closedWithin(5000));
}

// Pause holds a recording (Pause.Notify, then no media); unpause at 1 s
// re-signals the stream and goes on from there.
TEST_F(ServerTest, RecordingPausesAndResumes)
{
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.connect("vod"));
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("h264_aac.mp4"));
    int media = 0;
    ASSERT_TRUE(client.until([&](const Got& g) { return g.media() && ++media >= 20; }));
    ASSERT_TRUE(client.pause(true));
    ASSERT_TRUE(client.until([](const Got& g) { return g.code == "NetStream.Pause.Notify"; }));
    // What was on the way before the pause drains; then nothing comes.
    Got got;
    const auto quietFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int late = 0;
    while (client.next(got, 1000) && std::chrono::steady_clock::now() < quietFrom + std::chrono::milliseconds(700)) {
        if (got.media() && std::chrono::steady_clock::now() > quietFrom) ++late;
    }
    EXPECT_EQ(0, late) << "media while paused";
    ASSERT_TRUE(client.pause(false, 1000));
    std::vector<Got> seen;
    ASSERT_TRUE(client.until([](const Got& g) { return g.code == "NetStream.Unpause.Notify"; }, &seen));
    bool seekNotify = false;
    for (const Got& g : seen) seekNotify = seekNotify || g.code == "NetStream.Seek.Notify";
    EXPECT_TRUE(seekNotify);
    uint32_t firstTs = 0;
    ASSERT_TRUE(client.until([&](const Got& g) {
        if (!g.media() || g.unit.tag != RtmpFrameTag::video || g.unit.bytes[12] == 0) return false;
        firstTs = (uint32_t(g.unit.bytes[4]) << 16) | (uint32_t(g.unit.bytes[5]) << 8) | g.unit.bytes[6];
        return true;
    }));
    EXPECT_GE(firstTs, 950u);
}

// "seek" 2000 ms: StreamEOF, StreamIsRecorded, StreamBegin, Seek.Notify at
// 2000, Play.Start, and the stream goes on from 2 s.
TEST_F(ServerTest, SeekRestartsRecordingThere)
{
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.connect("vod"));
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("h264_aac.mp4"));
    int media = 0;
    ASSERT_TRUE(client.until([&](const Got& g) { return g.media() && ++media >= 10; }));
    ASSERT_TRUE(client.seek(2000));
    std::vector<Got> seen;
    ASSERT_TRUE(client.until([](const Got& g) { return g.code == "NetStream.Seek.Notify"; }, &seen));
    EXPECT_EQ(2000u, seen.back().unit.head.timestamp);
    std::vector<std::string> names = namesOf(seen);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.empty() || n == "video" || n == "audio"; }),
                names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"uc1", "uc4", "uc0", "NetStream.Seek.Notify"}));
    uint32_t firstTs = 0;
    ASSERT_TRUE(client.until([&](const Got& g) {
        if (!g.media() || g.unit.tag != RtmpFrameTag::video || g.unit.bytes[12] == 0) return false;
        firstTs = (uint32_t(g.unit.bytes[4]) << 16) | (uint32_t(g.unit.bytes[5]) << 8) | g.unit.bytes[6];
        return true;
    }));
    EXPECT_GE(firstTs, 1950u);
    EXPECT_LT(firstTs, 2600u);
}

// Numbers a player may send that no stream position is: a start or position
// that is not a finite number counts as none given, and positions below zero
// or beyond what an RTMP timestamp holds are taken at the nearest end.
TEST_F(ServerTest, PositionsOutOfRangeAreTakenAtTheNearestEnd)
{
    {
        CClient client(port());
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(client.connect("live"));
        ASSERT_EQ(1u, client.createStream());
        ASSERT_TRUE(client.play("1", std::nan("")));
        ASSERT_TRUE(client.until([](const Got& g) { return g.code == "NetStream.Play.Start"; }));
    }
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.connect("vod"));
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("h264_aac.mp4"));
    ASSERT_TRUE(client.until([](const Got& g) { return g.code == "NetStream.Play.Start"; }));
    const struct {
        double asked;
        uint32_t taken;
    } cases[] = {{-5000, 0}, {1e300, 4294967295u}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0},
                 {1500, 1500}};
    for (const auto& c : cases) {
        ASSERT_TRUE(client.seek(c.asked)) << c.asked;
        std::vector<Got> seen;
        ASSERT_TRUE(client.until([](const Got& g) { return g.code == "NetStream.Seek.Notify"; }, &seen)) << c.asked;
        EXPECT_EQ(c.taken, seen.back().unit.head.timestamp) << c.asked;
    }
}

namespace {

// The clip as FLV tags (ffmpeg copies it), for publishing.
bool clipTags(const TestSupport::CTempFolder& dir, std::vector<RtmpPeer::FlvTag>& tags)
{
    std::string out;
    const std::string flv = dir.file("clip.flv");
    return Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                             TestSupport::testMediaFile("h264_aac.mp4"), "-c", "copy", "-f", "flv", flv},
                            out) == 0 &&
           RtmpPeer::readFlvFile(flv, tags);
}

bool connected(CClient& client, const std::string& app)
{
    return client.handshake() && client.connect(app) && client.createStream() == 1;
}

// Connected to "live" and publishing "pub", told so by Publish.Start.
bool publishing(CClient& client)
{
    return connected(client, "live") && client.publish("pub") &&
           client.until([](const Got& g) { return g.code == "NetStream.Publish.Start"; });
}

} // namespace

// A publisher: Publish.Start, every frame reaches the host's sink under the
// name "live/pub"; the host ending the stream (sink event 0) ends the session.
TEST_F(ServerTest, PublishGoesIntoHostSink)
{
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    TestSupport::CTempFolder dir("rtmp-publish");
    std::vector<RtmpPeer::FlvTag> tags;
    ASSERT_TRUE(clipTags(dir, tags));
    CClient client(port());
    ASSERT_TRUE(publishing(client));
    int video = 0, audio = 0;
    for (const auto& tag : tags) {
        if (tag.type == RtmpMessageType::notify) continue;
        ASSERT_TRUE(client.sendTag(tag));
        // Frames only: no sequence header, no end-of-sequence tag.
        if (tag.body.size() > 1 && tag.body[1] == 1) (tag.type == RtmpMessageType::video ? video : audio) += 1;
    }
    CCountingSink* sink = onlySink();
    ASSERT_NE(sink, nullptr) << "one sink for the one publisher";
    EXPECT_EQ("live/pub", sink->name);
    TestSupport::waitUntil([&] { return sink->video >= video && sink->audio >= audio; }, 10000);
    EXPECT_EQ(video, sink->video.load());
    EXPECT_EQ(audio, sink->audio.load());
    sink->endFromHost();
    EXPECT_TRUE(client.closedWithin(5000));
    // The sink goes with its session, which the server ends on its own thread
    // after the close it sent: the close may reach the client first.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sink->destroyed.load(); }, 10000));
}

// A publish the host can keep nothing of: the publisher is told, what it
// goes on sending no longer reaches the sink, and a publisher that neither
// reads nor goes is closed a little later all the same.
TEST_F(ServerTest, RefusedPublisherIsToldAndClosedByTheServer)
{
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    TestSupport::CTempFolder dir("rtmp-publish-refused");
    std::vector<RtmpPeer::FlvTag> tags;
    ASSERT_TRUE(clipTags(dir, tags));
    CClient client(port());
    ASSERT_TRUE(publishing(client));
    CCountingSink* sink = onlySink();
    ASSERT_NE(sink, nullptr) << "one sink for the one publisher";
    sink->cannotRecord = true;
    for (const auto& tag : tags) {
        if (tag.type == RtmpMessageType::notify) continue;
        ASSERT_TRUE(client.sendTag(tag));
    }
    std::vector<Got> seen;
    ASSERT_TRUE(client.until([](const Got& g) { return !g.code.empty(); }, &seen));
    EXPECT_EQ(seen.back().code, "NetStream.Publish.Failed");
    EXPECT_EQ(seen.back().unit.head.messageStreamId, client.streamId());
    EXPECT_TRUE(client.closedWithin(10000)) << "the server ends a refused publisher that stays";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sink->destroyed.load(); }, 10000));
    EXPECT_EQ(sink->refused.load(), 1) << "nothing after the refusal reaches the sink";
}

// Statistics of two live players and a publisher, then a stop by URL that
// ends both players and nothing else.
TEST_F(ServerTest, StatisticsAndStopByUrl)
{
    server().stopsvr(true);
    ASSERT_TRUE(server().startsvr(port()));
    RtmpFlowStatConfig flow;
    flow.live = 1;
    ASSERT_TRUE(server().setConfig(RtmpSvrConfigFlowStatistics, &flow));
    ASSERT_TRUE(setInt(RtmpSvrConfigTokenCheck, rtmpTokenOff));
    RtmpStreamSinkCreateProc sinkProc(&ServerTest::makeSink, this);
    ASSERT_TRUE(server().setConfig(RtmpSvrConfigStreamSinkCreateProc, &sinkProc));
    CClient a(port()), b(port()), publisher(port());
    for (CClient* c : {&a, &b}) {
        ASSERT_TRUE(connected(*c, "live"));
        ASSERT_TRUE(c->play("1"));
        int media = 0;
        ASSERT_TRUE(c->until([&](const Got& g) { return g.media() && ++media >= 30; }));
    }
    ASSERT_TRUE(connected(publisher, "live"));
    ASSERT_TRUE(publisher.publish("pub"));
    ASSERT_TRUE(publisher.until([](const Got& g) { return g.code == "NetStream.Publish.Start"; }));
    RtmpSessionStatistic stat;
    EXPECT_FALSE(server().getStatisticInfo(rtmpStatisticSessionInfo, &stat, 39));
    ASSERT_TRUE(server().getStatisticInfo(rtmpStatisticSessionInfo, &stat, sizeof stat));
    EXPECT_EQ(2u, stat.liveSessions);
    EXPECT_EQ(0u, stat.playbackSessions);
    EXPECT_GT(stat.liveKBytes, 10u);
    EXPECT_EQ(0u, stat.playbackKBytes) << "the playback flag is off";
    RtmpDataSrcRef ref;
    ref.sourceId = "live/1";
    ASSERT_TRUE(server().getStatisticInfo(rtmpStatisticDataSrcRef, &ref, sizeof ref));
    EXPECT_EQ(2, ref.count);
    char none[] = "live/9";
    EXPECT_FALSE(server().stopSession(rtmpStopByUrl, none, 6));
    char url[] = "live/1";
    EXPECT_FALSE(server().stopSession(rtmpStopByUrl, url, 5)) << "a size that is not the text's";
    EXPECT_FALSE(server().stopSession(1, url, 6));
    EXPECT_TRUE(server().stopSession(rtmpStopByUrl, url, 6));
    // Ended players count until the manager has deleted them.
    ASSERT_TRUE(server().getStatisticInfo(rtmpStatisticSessionInfo, &stat, sizeof stat));
    EXPECT_EQ(2u, stat.liveSessions);
    EXPECT_TRUE(a.closedWithin(5000));
    EXPECT_TRUE(b.closedWithin(5000));
    EXPECT_FALSE(publisher.closedWithin(500));
}

// The component's own rules: one start, records copied as they are, unknown
// ids refused, nothing without a running server, a fresh configuration
// after a restart.
TEST_F(ServerTest, ComponentStartStopAndConfiguration)
{
    EXPECT_FALSE(server().startsvr(port())) << "already started";
    EXPECT_FALSE(server().startsvr(-1));
    RtmpFlowStatConfig in;
    in.live = 1;
    in.reserved[0] = 7;
    in.reserved[3] = 9;
    ASSERT_TRUE(server().setConfig(RtmpSvrConfigFlowStatistics, &in));
    RtmpFlowStatConfig out;
    ASSERT_TRUE(server().getConfig(RtmpSvrConfigFlowStatistics, &out));
    EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
    EXPECT_FALSE(server().setConfig(static_cast<rtmp_svr_config_t>(99), &in));
    EXPECT_FALSE(server().setConfig(RtmpSvrConfigSndBuffer, nullptr));
    ASSERT_TRUE(setInt(RtmpSvrConfigSndBuffer, 65536));
    // The intake bounds: defaults, and nothing below 1 (or a deadline past an hour).
    for (auto [id, byDefault] : {std::pair{RtmpSvrConfigFirstRequestSeconds, 5}, std::pair{RtmpSvrConfigMaxPendingPerAddress, 32}}) {
        int value = -7;
        ASSERT_TRUE(server().getConfig(id, &value));
        EXPECT_EQ(byDefault, value) << id;
        EXPECT_FALSE(setInt(id, 0)) << id;
        EXPECT_TRUE(setInt(id, byDefault)) << id;
    }
    EXPECT_FALSE(setInt(RtmpSvrConfigFirstRequestSeconds, 3601));
    ASSERT_TRUE(server().stopsvr(false));
    EXPECT_FALSE(setInt(RtmpSvrConfigSndBuffer, 1)) << "no server";
    RtmpSessionStatistic stat;
    EXPECT_FALSE(server().getStatisticInfo(rtmpStatisticSessionInfo, &stat, sizeof stat));
    EXPECT_FALSE(server().stopsvr(false));
    ASSERT_TRUE(server().startsvr(port()));
    int buffer = -1;
    ASSERT_TRUE(server().getConfig(RtmpSvrConfigSndBuffer, &buffer));
    EXPECT_EQ(0, buffer) << "a restarted server starts from an empty configuration";
    // A forced stop without sessions returns after the manager's next tick.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(server().stopsvr(true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(server().startsvr(port()));
}

namespace {

// A whole message on chunk stream 3 (type 20) cut into 128-byte chunks.
std::vector<uint8_t> chunked(uint8_t type, const std::vector<uint8_t>& payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> out = {0x03, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), type, 0, 0, 0, 0};
    for (size_t at = 0; at < payload.size(); at += 128) {
        if (at) out.push_back(0xC3);
        out.insert(out.end(), payload.begin() + static_cast<long>(at),
                   payload.begin() + static_cast<long>(std::min(payload.size(), at + 128)));
    }
    return out;
}

// "connect", 1, then an object nested `depth` deep.
std::vector<uint8_t> nestingBomb(size_t depth)
{
    std::vector<uint8_t> p = {0x02, 0, 7, 'c', 'o', 'n', 'n', 'e', 'c', 't', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < depth; ++i) {
        p.push_back(0x03);
        p.insert(p.end(), {0, 1, 'a'});
    }
    return p;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// The server still serves a player.
bool stillServes(int port)
{
    CClient client(port);
    if (!connected(client, "live") || !client.play("1")) return false;
    int media = 0;
    return client.until([&](const Got& g) { return g.media() && ++media >= 5; });
}

} // namespace

// Hostile or broken input ends that connection, and only that one; limits
// that are only a peer's choice are accepted.
TEST_F(ServerTest, BadInputEndsOnlyThatConnection)
{
    struct Case {
        const char* what;
        bool handshake;
        std::function<bool(CClient&)> send;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"random bytes after the handshake", true, [](CClient& c) { return c.sendRaw(randomBytes(3000, 1)); }, true},
        {"chunk size 0", true, [](CClient& c) { return c.sendChunkSize(0); }, true},
        {"chunk size 65536", true, [](CClient& c) { return c.sendChunkSize(65536); }, true},
        {"chunk size 65535", true, [](CClient& c) { return c.sendChunkSize(65535); }, false},
        {"window 0", true, [](CClient& c) { return c.sendWinAck(0); }, true},
        {"window 5,000,000 (a relay's)", true, [](CClient& c) { return c.sendWinAck(5000000); }, false},
        {"acknowledgement", true, [](CClient& c) { return c.sendAck({0, 0x13, 0x12, 0xD0}); }, false},
        {"acknowledgement of 2 bytes", true, [](CClient& c) { return c.sendAck({0, 1}); }, true},
        {"ping response", true, [](CClient& c) { return c.sendUserControl(RtmpUserControl::pingResponse); }, true},
        {"set buffer length", true, [](CClient& c) { return c.sendUserControl(RtmpUserControl::setBufferLength); },
         false},
        {"unknown command", true, [](CClient& c) { return c.sendCommand("format", {Variant()}); }, true},
        {"AMF0 nesting bomb", true,
         [](CClient& c) { return c.sendRaw(chunked(RtmpMessageType::invoke, nestingBomb(20000))); }, true},
        {"seek before createStream", true, [](CClient& c) { return c.seek(5000); }, true},
        {"play of a number", true, [](CClient& c) { return c.sendCommand("play", {Variant(), Variant(3.0)}); }, true},
    };
    for (const Case& k : cases) {
        CClient client(port());
        if (k.handshake) {
            ASSERT_TRUE(client.handshake()) << k.what;
        }
        ASSERT_TRUE(k.send(client)) << k.what;
        if (k.closes) {
            EXPECT_TRUE(client.closedWithin(2000)) << k.what << ": closed at once";
        } else {
            EXPECT_TRUE(client.connect("live")) << k.what << ": the session goes on";
        }
    }
    // Random bytes in place of the handshake, then a real player.
    {
        CClient client(port());
        client.sendRaw(randomBytes(1537 + 1536 + 200, 2));
        client.closedWithin(3000);
    }
    EXPECT_TRUE(stillServes(port()));
}

// Connections that never send a byte: over the cap they are closed at
// once, the others after 10 s; then the server serves again.
TEST_F(ServerTest, SilentConnectionsAreCappedAndDropped)
{
    ASSERT_TRUE(setInt(RtmpSvrConfigMaxWaiting, 20));
    ASSERT_TRUE(setInt(RtmpSvrConfigFirstRequestSeconds, 10));
    std::vector<std::unique_ptr<CClient>> silent;
    // A connection's 10 s count from its accept, which follows this point;
    // the checks at once below take up to 2 s, so the drop is timed from here.
    const auto connecting = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<CClient>(port()));
    int closedAtOnce = 0;
    for (auto& c : silent) closedAtOnce += c->closedWithin(100) ? 1 : 0;
    EXPECT_GE(closedAtOnce, 19);
    EXPECT_LE(closedAtOnce, 21);
    int closedLater = 0;
    for (auto& c : silent) closedLater += c->closedWithin(15000) ? 1 : 0;
    EXPECT_EQ(40, closedLater);
    EXPECT_GE(std::chrono::steady_clock::now() - connecting, std::chrono::seconds(9))
        << "dropped after 10 s, not before";
    EXPECT_TRUE(stillServes(port()));
}

// What a player's connection holds of its own once it plays: the session,
// its command codec and its chunk separator, before any record they make
// as chunk streams are used (the separator's and the sending side's own
// tests pin those). 320 sending records and a 4 kB work buffer inline made
// it 16 kB; three 512-byte parameter-set copies inline, 2.5 kB (the sets
// are a few dozen bytes).
TEST(RtmpSessionHoldings, AConnectionsFixedPartStaysSmall)
{
    EXPECT_LE(sizeof(Ostrel::Flumen::CRtmpSvrSession), 1280u);
    EXPECT_LE(sizeof(Ostrel::Flumen::CRtmpRspParser), 256u);
    EXPECT_LE(sizeof(Ostrel::Flumen::CRtmpSeparator), 512u);
}
