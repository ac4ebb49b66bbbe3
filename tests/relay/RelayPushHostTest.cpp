// flumen-host's "RelayPush" table: an enabled entry pushes the channel as
// length-prefixed RTP to a GStreamer listener, whose H.264 file ffprobe
// decodes; the entry checks that keep bad entries out.
#include "RelayPeerProcess.h"
#include "NetTestSupport.h"
#include "support/Ffprobe.h"
#include "support/LoopbackListener.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include "relay/RelayPush.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ostrel::Flumen;

TEST(RelayPushEntry, ParsesFormsAndRefusesBadEntries)
{
    struct Case {
        const char* name;
        const char* json;
        bool ok;
        bool enabled;
    };
    const Case cases[] = {
        {"form 18", R"({"Enable":true,"Channel":1,"Address":"127.0.0.1","Port":5000,"Form":18})", true, true},
        {"form left out is 18", R"({"Enable":true,"Channel":2,"Address":"h","Port":1})", true, true},
        {"form 16", R"({"Enable":true,"Channel":1,"Address":"h","Port":9,"Form":16,"LogicChannel":3,"Sim":"13912345678"})",
         true, true},
        {"disabled", R"({"Enable":false,"Channel":0})", true, false},
        {"no address", R"({"Enable":true,"Channel":1,"Port":5000})", false, true},
        {"port 0", R"({"Enable":true,"Channel":1,"Address":"h","Port":0})", false, true},
        {"port too big", R"({"Enable":true,"Channel":1,"Address":"h","Port":70000})", false, true},
        {"channel 0", R"({"Enable":true,"Channel":0,"Address":"h","Port":1})", false, true},
        {"form 7", R"({"Enable":true,"Channel":1,"Address":"h","Port":1,"Form":7})", false, true},
        {"JT/T without SIM", R"({"Enable":true,"Channel":1,"Address":"h","Port":1,"Form":16,"LogicChannel":1})", false,
         true},
        {"JT/T SIM 13 digits",
         R"({"Enable":true,"Channel":1,"Address":"h","Port":1,"Form":16,"LogicChannel":1,"Sim":"1234567890123"})", false,
         true},
        {"JT/T SIM not digits",
         R"({"Enable":true,"Channel":1,"Address":"h","Port":1,"Form":16,"LogicChannel":1,"Sim":"12a4"})", false, true},
        {"JT/T channel 256",
         R"({"Enable":true,"Channel":1,"Address":"h","Port":1,"Form":16,"LogicChannel":256,"Sim":"1"})", false, true},
    };
    for (const Case& c : cases) {
        Json::Value value;
        ASSERT_TRUE(Json::Reader().parse(c.json, value)) << c.name;
        Host::RelayPushEntry entry;
        bool enabled = true;
        std::string why;
        EXPECT_EQ(Host::parseRelayPushEntry(value, entry, enabled, why), c.ok) << c.name << ": " << why;
        EXPECT_EQ(enabled, c.enabled) << c.name;
    }
    Json::Value jt;
    Json::Reader().parse(R"({"Enable":true,"Channel":1,"Address":"h","Port":9,"Form":16,"LogicChannel":3,"Sim":"7"})", jt);
    Host::RelayPushEntry entry;
    bool enabled = false;
    std::string why;
    ASSERT_TRUE(Host::parseRelayPushEntry(jt, entry, enabled, why));
    EXPECT_EQ(entry.form, RelayFormat::jtt1078);
    EXPECT_EQ(entry.logicChannel, 3);
    EXPECT_EQ(entry.sim, "7");
}

#ifdef FLUMEN_HOST_BINARY
namespace {

bool havePeers() { return NetTest::haveProgram("gst-launch-1.0") && TestSupport::ffprobeAvailable(); }

// GStreamer listening on port for length-prefixed H.264 RTP, into a raw
// H.264 file: received RTP carries no buffer times that a muxer such as
// mp4mux would take.
std::vector<std::string> gstReceiver(unsigned short port, const std::string& out)
{
    return {"gst-launch-1.0", "-e", "tcpserversrc", "host=127.0.0.1", "port=" + std::to_string(port), "!",
            "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264", "!", "rtpstreamdepay", "!",
            "rtph264depay", "!", "h264parse", "!", "video/x-h264,stream-format=byte-stream", "!", "filesink",
            "location=" + out};
}

void writePushTable(TestSupport::CServedHost& host, unsigned short port)
{
    std::ofstream table(host.configFile("RelayPush.json"));
    table << R"([{"Enable": false, "Channel": 1, "Address": "127.0.0.1", "Port": 1},
                 {"Enable": true, "Channel": 1, "Address": "127.0.0.1", "Port": )"
          << port << R"(, "Form": 18}])";
}

// Waits for a few seconds' worth of the clip (it plays at its own pace),
// stops the host, which closes the link so GStreamer ends its file, and
// checks what arrived decodes.
void expectDecodableFile(TestSupport::CServedHost& host, RelayTest::CPeerProcess& gst, const std::string& out)
{
    EXPECT_TRUE(NetTest::waitFor(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(out, ec) > 100000 && !ec;
        },
        30000));
    host.stop();
    EXPECT_EQ(gst.wait(20000), 0);
    std::string why;
    EXPECT_TRUE(host.healthy(why)) << why;
    EXPECT_GT(TestSupport::countDecodedFrames(out, "v:0"), 25) << host.output();
}

} // namespace

TEST(RelayPushHost, PushesTheChannelToGStreamerAsLengthPrefixedRtp)
{
    if (TestSupport::testMediaFile("h264_aac.mp4").empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!havePeers()) FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 or ffprobe missing";
    TestSupport::CTempFolder dir("relay-push");
    unsigned short port = NetTest::freeTcpPort();
    std::string out = dir.file("out.h264");
    RelayTest::CPeerProcess gst(gstReceiver(port, out));
    ASSERT_TRUE(gst.started());
    ASSERT_TRUE(NetTest::waitFor([&] { return RelayTest::tcpListening(port); }, 15000));

    TestSupport::CServedHost host;
    writePushTable(host, port);
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "relay-push", why)) << why;
    expectDecodableFile(host, gst, out);
    EXPECT_NE(host.output().find("pushing channel 1 to 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(RelayPushHost, ConnectsAgainWhenThePeerComesLater)
{
    if (TestSupport::testMediaFile("h264_aac.mp4").empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!havePeers()) FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 or ffprobe missing";
    TestSupport::CTempFolder dir("relay-push-late");
    unsigned short port = NetTest::freeTcpPort();
    std::string out = dir.file("out.h264");

    TestSupport::CServedHost host;
    writePushTable(host, port);
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "relay-push-late", why)) << why;
    // Nobody listens yet: the first attempt fails, a later one finds GStreamer.
    ASSERT_TRUE(host.waitForOutput("relay push of channel 1 to 127.0.0.1:" + std::to_string(port) + " failed", 15000));
    RelayTest::CPeerProcess gst(gstReceiver(port, out));
    ASSERT_TRUE(gst.started());
    expectDecodableFile(host, gst, out);
}

// JT/T 1078 has no peer program: our own listener checks that the first
// packet carries the frame mark, the entry's SIM number (BCD) and logical
// channel, and an I-frame data type, since the push starts at a key frame.
TEST(RelayPushHost, PushesJtt1078WithTheEntrysSimAndLogicalChannel)
{
    if (TestSupport::testMediaFile("h264_aac.mp4").empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    int port = 0;
    int listener = TestSupport::listenLoopbackTcp(port);
    ASSERT_GE(listener, 0);
    TestSupport::CServedHost host;
    {
        std::ofstream table(host.configFile("RelayPush.json"));
        table << R"([{"Enable": true, "Channel": 1, "Address": "127.0.0.1", "Port": )" << port
              << R"(, "Form": 16, "LogicChannel": 5, "Sim": "13912345678"}])";
    }
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "relay-push-jtt", why)) << why;
    pollfd wait{listener, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 15000), 1);
    int link = accept(listener, nullptr, nullptr);
    ASSERT_GE(link, 0);
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (got.size() < 16 && std::chrono::steady_clock::now() < deadline) {
        pollfd in{link, POLLIN, 0};
        if (poll(&in, 1, 1000) != 1) continue;
        uint8_t buf[64];
        ssize_t n = recv(link, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    close(link);
    close(listener);
    host.stop();
    ASSERT_GE(got.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), (std::vector<uint8_t>{0x30, 0x31, 0x63, 0x64}));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 8, got.begin() + 14),
              (std::vector<uint8_t>{0x01, 0x39, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(got[14], 5);
    EXPECT_EQ(got[15] >> 4, 0); // video I frame
    EXPECT_TRUE(host.healthy(why)) << why;
}
#endif
