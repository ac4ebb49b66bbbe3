// flumen-host's "RelayUdp" table: an enabled entry sends the channel as RTP
// over UDP and writes the SDP with which ffmpeg receives it; the entry
// checks that keep bad entries out.
#include "RelayPeerProcess.h"
#include "RelayUdpSupport.h"
#include "NetTestSupport.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include "relay/RelayUdp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// Feeds a table of JSON texts straight to the entry parser, then runs the real host binary end to
// end. The second test is built only where FLUMEN_HOST_BINARY is defined: it writes the
// configuration table, starts the host on a one-clip camera, waits for the SDP to appear and lets
// ffmpeg copy what it receives into a file whose packets and frames are then counted. The order
// matters, since the table has to exist before the host starts and the SDP before ffmpeg does.
TEST(RelayUdpEntry, ParsesAndRefusesBadEntries)
{
    struct Case {
        const char* json;
        bool ok;
        bool enabled;
    } cases[] = {
        {R"({"Enable":true,"Channel":1,"Address":"127.0.0.1","Port":5004})", true, true},
        {R"({"Enable":false})", true, false},
        {R"({"Enable":true,"Channel":0,"Address":"h","Port":1})", false, true},
        {R"({"Enable":true,"Channel":1,"Port":1})", false, true},
        {R"({"Enable":true,"Channel":1,"Address":"h","Port":0})", false, true},
        {R"({"Enable":true,"Channel":1,"Address":"h","Port":65536})", false, true},
        {R"([1])", false, false},
    };
    for (const auto& c : cases) {
        Json::Value value;
        ASSERT_TRUE(Json::Reader().parse(c.json, value)) << c.json;
        Host::RelayUdpEntry entry;
        // Starts as true so that the two cases expecting false, the disabled entry and the array,
        // show that the parser itself wrote the flag.
        bool enabled = true;
        std::string why;
        EXPECT_EQ(Host::parseRelayUdpEntry(value, entry, enabled, why), c.ok) << c.json << ": " << why;
        EXPECT_EQ(enabled, c.enabled) << c.json;
    }
}

#ifdef FLUMEN_HOST_BINARY
TEST(RelayUdpHost, FfmpegReceivesTheChannelWithTheWrittenSdp)
{
    if (TestSupport::testMediaFile("h264_aac.mp4").empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    unsigned short port = RelayTest::freeUdpPort();
    // The audio port two above must be free as well.
    for (int tries = 0; tries < 50 && RelayTest::udpBound(static_cast<unsigned short>(port + 2)); ++tries)
        port = RelayTest::freeUdpPort();
    TestSupport::CServedHost host;
    {
        // The inner scope closes the stream, so the table is flushed before the host starts.
        std::ofstream table(host.configFile("RelayUdp.json"));
        table << R"([{"Enable": true, "Channel": 1, "Address": "127.0.0.1", "Port": )" << port << "}]";
    }
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "relay-udp", why)) << why;
    const std::string sdp = host.configFile("relay-1.sdp");
    ASSERT_TRUE(NetTest::waitFor([&] { return std::filesystem::exists(sdp); }, 15000)) << host.output();
    TestSupport::CTempFolder dir("relay-udp-host");
    std::string out = dir.file("out.mkv");
    // The 50-frame limit lets ffmpeg end by itself; a UDP input has no end of its own, and the
    // wait below would run out.
    RelayTest::CPeerProcess ffmpeg({"ffmpeg", "-v", "error", "-nostdin", "-protocol_whitelist", "file,udp,rtp", "-i", sdp,
                                    "-frames:v", "50", "-c", "copy", "-y", out});
    ASSERT_TRUE(ffmpeg.started());
    EXPECT_EQ(ffmpeg.wait(30000), 0);
    host.stop();
    EXPECT_TRUE(host.healthy(why)) << why;
    // Tolerates up to ten of the 50 copied frames failing to decode.
    EXPECT_GE(TestSupport::countDecodedFrames(out, "v:0"), 40) << host.output();
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(TestSupport::countClipPackets(out, got));
    EXPECT_GT(got.audio, 20u) << "the channel's AAC two ports above the video";
    EXPECT_GT(TestSupport::countDecodedFrames(out, "a:0"), 20);
}
#endif
