// Media that a server sends right behind its "200" to the PLAY, as a real
// server does (often in the same TCP segment): the reply switches the
// connection's packing, and the frames already read behind it must still
// reach the host, however the bytes are cut into sends.
#include "EngineScriptedServer.h"
#include "EngineTestSupport.h"

#include "Corsa/OXFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;
using EngineTest::CScriptedConnection;
using EngineTest::CScriptedServer;
using EngineTest::reply;

namespace {

constexpr uint32_t frameCount = 12;

// One private video frame on channel 0, '$'-framed; the first of each 6 is a key frame.
std::string framed(uint32_t sequence)
{
    Corsa::COXFrame builder;
    const bool key = sequence % 6 == 0;
    builder.SetFrameType(key ? 'I' : 'P');
    builder.SetOXType(Corsa::OXVideoEncode::h264);
    builder.SetFrameSeq(sequence);
    builder.SetFramePts(uint64_t(sequence) * 40);
    builder.SetFrameUtc(1798000000);
    if (key) {
        builder.SetFrameRes(640, 360);
        builder.SetFrameRate(25);
        builder.SetFrameGop(6);
    }
    int headerLen = 0;
    const int total = builder.SetLength(150 + static_cast<int>(sequence) * 7, headerLen);
    std::vector<uint8_t> bytes(static_cast<size_t>(total), 0x5a);
    builder.Make(bytes.data(), total);
    const uint32_t n = static_cast<uint32_t>(total);
    std::string out = {'$', '\0', char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

} // namespace

TEST(ClientEarlyMedia, FramesWrittenWithOrRightAfterThePlayReplyAllReachTheHost)
{
    struct Case {
        const char* name;
        // Where the bytes (reply, then the frames) are cut into sends: offsets
        // from the end of the reply; the last send takes the rest.
        std::vector<long> cuts;
        uint32_t streamType = HttpClientStreamType::live;
    };
    const long frameHead = 6;
    const Case cases[] = {
        {"reply and all frames in one send", {}},
        {"the reply's last bytes with the frames", {-3}},
        {"the reply with the head of the first frame", {frameHead - 2}},
        {"the reply with the first frame's head, its body apart", {frameHead, frameHead + 40}},
        {"the reply with one and a half frames", {300}},
        {"the reply alone, then the frames", {0}},
        {"a playback: the reply and all frames in one send", {}, HttpClientStreamType::playback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer server([&](CScriptedConnection& conn) {
            const std::string play = conn.readRequest(10000);
            if (play.empty())
                return;
            const std::string head =
                reply(200, conn.cseqOf(play),
                      "Content-Type: video/x-xav\r\nPrivate-Type: application/sdp\r\nKeepLive-Time: 60\r\n",
                      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                      "a=control:trackID=0\r\na=rtpmap:96 H264/90000\r\na=recvonly\r\n");
            std::string bytes = head;
            for (uint32_t i = 0; i < frameCount; ++i)
                bytes += framed(i);
            size_t from = 0;
            for (long cut : c.cuts) {
                const size_t to = static_cast<size_t>(static_cast<long>(head.size()) + cut);
                if (!conn.write(bytes.substr(from, to - from)))
                    return;
                from = to;
                // Apart in time too, so the client reads each send on its own.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (conn.write(bytes.substr(from)))
                conn.waitClosed(15000);
        });
        ASSERT_TRUE(server.listening());
        CEngine engine;
        engine.configure("127.0.0.1", server.port(), "admin", "pw");
        engine->m_stream_type = c.streamType;
        const bool live = c.streamType == HttpClientStreamType::live;
        ASSERT_EQ(engine.start(live ? "/live/realmonitor.xav?channel=1&subtype=0" : "/vod/playback.xav/clip.mp4"), 0);
        ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 10000)) << engine.owner.describe();
        EXPECT_TRUE(engine.sink.waitForFrames(frameCount, 10000))
            << engine.sink.count() << " frames; " << engine.owner.describe();
        // Each frame once and in order: its stamp 40 ms after the one before.
        std::vector<uint64_t> steps;
        const std::vector<uint64_t> pts = engine.sink.pts();
        for (size_t i = 1; i < pts.size(); ++i)
            steps.push_back(pts[i] - pts[i - 1]);
        EXPECT_EQ(steps, std::vector<uint64_t>(frameCount - 1, 40));
    }
}
