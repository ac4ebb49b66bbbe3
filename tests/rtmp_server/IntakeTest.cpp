// The RTMP server against slow, crowding and hoarding clients: the deadline
// counted from accept covers the handshake and "connect" whatever trickles
// in, a connection over the per-address or the total session cap is closed
// at accept, messages are capped by type, unfinished ones are bounded per
// connection and server-wide, and a connected session must play or publish
// by its deadline, while ffprobe still plays and ffmpeg publishes.
#include "RtmpPeers.h"
#include "ServerFixture.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/Trickle.h"
#include "support/WaitUntil.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace RtmpServerTest;
using namespace Ostrel::Flumen;

namespace {

// ffprobe reads the live channel; true when it found its video.
bool ffprobePlays(int port)
{
    std::string out;
    const int rc = Host::runProgram({"ffprobe", "-v", "error", "-rw_timeout", "10000000", "-show_streams", "-of",
                                     "json", "rtmp://127.0.0.1:" + std::to_string(port) + "/live/1"},
                                    out, 30000);
    return rc == 0 && out.find("\"codec_type\": \"video\"") != std::string::npos;
}

// The server's threads give no event to wait on.
using TestSupport::waitUntil;

// The attacker's start: a connected session that raised its chunk size.
constexpr uint32_t peerChunkSize = 65535;

std::unique_ptr<CClient> connectedPeer(int port)
{
    auto peer = std::make_unique<CClient>(port);
    if (!peer->handshake() || !peer->connect("live") || !peer->sendChunkSize(peerChunkSize)) return nullptr;
    return peer;
}

// The head of a message of `length` bytes on a chunk stream and its first
// `payload` bytes, cut at the peer's chunk size.
std::vector<uint8_t> partialMessage(uint8_t chunkStream, uint8_t type, uint32_t length, uint32_t payload)
{
    std::vector<uint8_t> out = {chunkStream, 0, 0, 0, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                                type, 1, 0, 0, 0};
    for (uint32_t sent = 0; sent < payload;) {
        if (sent) out.push_back(uint8_t(0xC0 | chunkStream));
        const uint32_t n = std::min(peerChunkSize, payload - sent);
        out.insert(out.end(), n, 0x17);
        sent += n;
    }
    return out;
}

// Two seconds of 1080p whose two key frames are almost 5 MB each.
bool largeKeyFrames(const std::string& path)
{
    std::string out;
    return Host::runProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=gray:size=1920x1080:rate=25,noise=alls=80", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264", "-preset",
                             "ultrafast", "-qp", "2", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                             path},
                            out, 60000) == 0;
}

class RtmpIntake : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    }
};

// Attackers that dribble their handshake, or their "connect" after a whole
// handshake, are closed soon after the deadline however long they go on,
// and a new ffprobe plays meanwhile.
TEST_F(RtmpIntake, TheDeadlineFromAcceptCoversTheHandshakeAndConnect)
{
    ASSERT_TRUE(setInt(RtmpSvrConfigFirstRequestSeconds, 2));
    constexpr int attackers = 8;
    constexpr int trickleMs = 15000;
    struct Case {
        const char* what;
        bool handshakeFirst;
        std::vector<uint8_t> bytes;
    };
    // C0 (version 3) and the start of C1: 1537 bytes would take minutes.
    std::vector<uint8_t> handshake(200, 0);
    handshake[0] = 0x03;
    // The head of a 1024-byte "connect" on chunk stream 3 and the start of
    // its first 128-byte chunk: never a whole message.
    std::vector<uint8_t> connect = {0x03, 0, 0, 0, 0x00, 0x04, 0x00, 0x14, 0, 0, 0, 0,
                                    0x02, 0x00, 0x07, 'c', 'o', 'n', 'n', 'e', 'c', 't'};
    connect.resize(12 + 100, 0);
    const Case cases[] = {{"C0 and C1 a byte at a time", false, handshake},
                          {"the handshake done, then connect a byte at a time", true, connect}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<CClient>> clients;
        std::vector<int> fds;
        for (int i = 0; i < attackers; ++i) {
            clients.push_back(std::make_unique<CClient>(port()));
            ASSERT_GE(clients.back()->fd(), 0);
            if (c.handshakeFirst) {
                ASSERT_TRUE(clients.back()->handshake()) << i;
            }
            fds.push_back(clients.back()->fd());
        }
        std::vector<long> lasted;
        std::thread attack([&] { lasted = TestSupport::trickleUntilClosed(fds, c.bytes, trickleMs); });
        const bool played = ffprobePlays(port());
        attack.join();
        EXPECT_TRUE(played) << "ffprobe did not get through";
        for (size_t i = 0; i < lasted.size(); ++i) {
            EXPECT_GE(lasted[i], 0) << i << ": still open after " << trickleMs << " ms of trickling";
            EXPECT_LT(lasted[i], trickleMs - 5000) << i << ": a two-second deadline, checked every second";
        }
    }
}

// A connection over a session cap is closed before its handshake (RTMP has
// no earlier refusal that players read); a freed place is taken again.
TEST_F(RtmpIntake, SessionsOverACapAreClosedCleanly)
{
    struct Case {
        const char* what;
        rtmp_svr_config_t id;
        int defaultValue;
    };
    for (const Case& c : {Case{"per address", RtmpSvrConfigMaxSessionsPerAddress, 256},
                          Case{"in total", RtmpSvrConfigMaxSessions, 4096}}) {
        SCOPED_TRACE(c.what);
        int value = -1;
        ASSERT_TRUE(server().getConfig(c.id, &value));
        EXPECT_EQ(value, c.defaultValue);
        ASSERT_TRUE(setInt(c.id, 2));
        std::vector<std::unique_ptr<CClient>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(std::make_unique<CClient>(port()));
            ASSERT_TRUE(held.back()->handshake() && held.back()->connect("live")) << i;
        }
        {
            CClient over(port());
            EXPECT_FALSE(over.handshake() && over.connect("live")) << "a third session";
            EXPECT_TRUE(over.closedWithin(5000));
        }
        EXPECT_FALSE(ffprobePlays(port())) << "ffprobe over the cap";
        held.pop_back();
        // The server sees the end and frees the place.
        bool played = false;
        for (int attempt = 0; attempt < 5 && !played; ++attempt) played = ffprobePlays(port());
        EXPECT_TRUE(played) << "ffprobe once a place is free";
        ASSERT_TRUE(setInt(c.id, c.defaultValue));
    }
    EXPECT_FALSE(setInt(RtmpSvrConfigMaxSessionsPerAddress, 0));
}

// The message caps and the stream deadline: defaults, and a value outside
// the range refused with the one in force kept.
TEST_F(RtmpIntake, MessageAndStreamBoundsHaveDefaultsAndRanges)
{
    const struct {
        rtmp_svr_config_t id;
        int byDefault;
        int least;
        int most;
    } cases[] = {
        {RtmpSvrConfigMaxMediaMessageBytes, 8 << 20, 65536, 0xFFFFFF},
        {RtmpSvrConfigMaxHeldMegabytes, 256, 36, 65536},
        {RtmpSvrConfigStreamStartSeconds, 10, 1, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        int value = -1;
        ASSERT_TRUE(server().getConfig(c.id, &value));
        EXPECT_EQ(value, c.byDefault);
        EXPECT_FALSE(setInt(c.id, c.least - 1));
        EXPECT_FALSE(setInt(c.id, c.most + 1));
        ASSERT_TRUE(server().getConfig(c.id, &value));
        EXPECT_EQ(value, c.byDefault);
        EXPECT_TRUE(setInt(c.id, c.least));
        EXPECT_TRUE(setInt(c.id, c.most));
        ASSERT_TRUE(server().getConfig(c.id, &value));
        EXPECT_EQ(value, c.most);
        EXPECT_TRUE(setInt(c.id, c.byDefault));
    }
}

// After a plain "connect" and a chunk size of 65535, a message announced
// over the cap of its type closes the connection at its header: the server
// never holds its bytes. One at the media cap is held.
TEST_F(RtmpIntake, AnAnnouncementOverItsCapIsClosedBeforeItsBytesAreHeld)
{
    constexpr uint32_t mediaCap = 1u << 20;
    ASSERT_TRUE(setInt(RtmpSvrConfigMaxMediaMessageBytes, static_cast<int>(mediaCap)));
    // What a connection holds for its "connect" and chunk size, at most.
    constexpr uint64_t commandsHeld = 4096;
    const struct {
        const char* what;
        uint8_t type;
        uint32_t length;
        bool closes;
    } cases[] = {
        {"a 16 MB data message", RtmpMessageType::notify, 16000000, true},
        {"a command over 256 KiB", RtmpMessageType::invoke, RtmpMessageLimits::commandBytes + 1, true},
        {"a 16 MB video message", RtmpMessageType::video, 16000000, true},
        {"audio over the media cap", RtmpMessageType::audio, mediaCap + 1, true},
        {"aggregate over the media cap", RtmpMessageType::aggregate, mediaCap + 1, true},
        {"video at the media cap", RtmpMessageType::video, mediaCap, false},
    };
    auto held = server().heldBytes();
    ASSERT_TRUE(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = connectedPeer(port());
        ASSERT_TRUE(peer);
        // A closed connection takes no more than what the socket buffers hold.
        const uint32_t payload = c.closes ? 60000 : c.length - 1;
        peer->sendRaw(partialMessage(4, c.type, c.length, payload));
        if (c.closes) {
            EXPECT_TRUE(peer->closedWithin(5000));
            EXPECT_LT(held->peak(), commandsHeld);
        } else {
            EXPECT_TRUE(waitUntil([&] { return held->held() >= c.length; }, 5000));
            EXPECT_FALSE(peer->closedWithin(500));
        }
    }
}

// One connection holds one media message at the cap and little more; 24
// connections that hold a 2 MiB message each stay within half the
// server's bound (they have not played or published) and those past it are
// closed; meanwhile ffprobe plays and ffmpeg publishes key frames of almost
// 5 MB at the default media cap. Every byte is given back once they go.
TEST_F(RtmpIntake, PartialMessagesStayWithinTheBoundsWhileRealPeersAreServed)
{
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    TestSupport::CTempFolder dir("rtmp-held");
    const std::string clip = dir.file("keyframes.mp4");
    ASSERT_TRUE(largeKeyFrames(clip));
    std::vector<TestSupport::ProbePacket> clipVideo, clipAudio;
    ASSERT_TRUE(packetsOf(clip, clipVideo, clipAudio));
    long largest = 0;
    for (const auto& packet : clipVideo) largest = std::max(largest, packet.size);
    ASSERT_GT(largest, 4000000L) << "the clip's key frames";

    constexpr int heldMegabytes = 64;
    constexpr uint64_t limit = uint64_t(heldMegabytes) << 20;
    ASSERT_TRUE(setInt(RtmpSvrConfigMaxHeldMegabytes, heldMegabytes));
    ASSERT_TRUE(setInt(RtmpSvrConfigStreamStartSeconds, 300));
    auto held = server().heldBytes();
    ASSERT_TRUE(held);
    {
        // Two messages of 5 MiB pass the bound of one connection (8 MiB and
        // 256 KiB at the default media cap), not the server's.
        auto peer = connectedPeer(port());
        ASSERT_TRUE(peer);
        constexpr uint32_t five = 5u << 20;
        ASSERT_TRUE(peer->sendRaw(partialMessage(4, RtmpMessageType::video, five, five - 1)));
        EXPECT_TRUE(waitUntil([&] { return held->held() >= five; }, 5000));
        peer->sendRaw(partialMessage(5, RtmpMessageType::video, five, peerChunkSize));
        EXPECT_TRUE(peer->closedWithin(5000));
    }
    EXPECT_TRUE(waitUntil([&] { return held->held() == 0; }, 10000)) << "an ended session gives its bytes back";

    constexpr int attackers = 24;
    constexpr uint32_t length = 2u << 20;
    constexpr uint64_t each = length + 11; // the FLV tag header in front
    std::vector<std::unique_ptr<CClient>> peers;
    int holding = 0;
    for (int i = 0; i < attackers; ++i) {
        auto peer = connectedPeer(port());
        ASSERT_TRUE(peer) << i;
        const uint64_t before = held->held();
        peer->sendRaw(partialMessage(4, RtmpMessageType::video, length, length - 1));
        bool closed = false;
        ASSERT_TRUE(waitUntil([&] { return held->held() == before + each || (closed = peer->closedWithin(50)); },
                              10000))
            << i;
        holding += closed ? 0 : 1;
        EXPECT_LE(held->held(), limit / 2) << i;
        peers.push_back(std::move(peer));
    }
    EXPECT_EQ(holding, static_cast<int>(limit / 2 / each));
    EXPECT_EQ(held->held(), static_cast<uint64_t>(holding) * each);

    EXPECT_TRUE(ffprobePlays(port())) << "a player while the attackers hold their messages";
    std::string log;
    EXPECT_EQ(0, Host::runProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re", "-i", clip, "-c",
                                   "copy", "-f", "flv", "rtmp://127.0.0.1:" + std::to_string(port()) + "/live/pub"},
                                  log, 60000))
        << log;
    CCountingSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> g(m_sinkMutex);
        ASSERT_EQ(1u, m_sinks.size());
        sink = m_sinks[0];
    }
    EXPECT_EQ("live/pub", sink->name);
    EXPECT_TRUE(waitUntil([&] { return sink->video >= static_cast<int>(clipVideo.size()); }, 10000))
        << sink->video.load() << " of " << clipVideo.size() << " pictures";
    EXPECT_LE(held->peak(), limit);
    peers.clear();
    EXPECT_TRUE(waitUntil([&] { return held->held() == 0; }, 10000)) << held->held() << " bytes still held";
}

// A session past "connect" that has neither played nor published by the
// deadline is closed, whatever else it sends; a player and a publisher stay.
TEST_F(RtmpIntake, ASessionThatNeitherPlaysNorPublishesIsClosedAfterTheDeadline)
{
    constexpr int deadlineSeconds = 2;
    ASSERT_TRUE(setInt(RtmpSvrConfigStreamStartSeconds, deadlineSeconds));
    const struct {
        const char* what;
        std::function<bool(CClient&)> act;
        bool closes;
    } cases[] = {
        {"connect only", [](CClient&) { return true; }, true},
        {"createStream, then nothing", [](CClient& c) { return c.createStream() == 1; }, true},
        {"control messages only",
         [](CClient& c) { return c.sendChunkSize(4096) && c.sendWinAck(2500000) && c.sendAck({0, 0, 0, 1}); }, true},
        {"a play", [](CClient& c) { return c.createStream() == 1 && c.play("1"); }, false},
        {"a publish", [](CClient& c) { return c.createStream() == 1 && c.publish("idle"); }, false},
    };
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<CClient>> clients;
    std::vector<Clock::time_point> connectedAt;
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<CClient>(port()));
        ASSERT_TRUE(clients.back()->handshake() && clients.back()->connect("live")) << c.what;
        connectedAt.push_back(Clock::now());
        ASSERT_TRUE(c.act(*clients.back())) << c.what;
    }
    bool played = false;
    std::thread player([&] { played = ffprobePlays(port()); });
    for (size_t i = 0; i < clients.size(); ++i) {
        if (!cases[i].closes) continue;
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(clients[i]->closedWithin(10000));
        const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connectedAt[i]);
        EXPECT_GE(lasted.count(), deadlineSeconds * 1000 - 500) << "closed before its deadline";
    }
    player.join();
    EXPECT_TRUE(played) << "a player while idle sessions wait";
    // Past the deadline and a tick of the timer.
    std::this_thread::sleep_until(connectedAt.back() + std::chrono::seconds(deadlineSeconds + 2));
    for (size_t i = 0; i < clients.size(); ++i) {
        if (cases[i].closes) continue;
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(clients[i]->closedWithin(1000));
    }
}

} // namespace
