// flumen-host's "RelayChannel" table: a listener fed by GStreamer
// (length-prefixed RTP) becomes a channel that ffmpeg plays over RTSP; bad
// entries are refused with their reason, and a peer that sends rubbish
// loses only its own connection.
#include "RelayPeerProcess.h"
#include "NetTestSupport.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include "relay/RelayChannel.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

using namespace Ostrel::Flumen;

TEST(RelayChannelEntry, ParsesFormsAndRefusesBadEntries)
{
    struct Case {
        const char* name;
        const char* json;
        bool ok;
        bool enabled;
    };
    const Case cases[] = {
        {"form 18", R"({"Enable":true,"Port":6000,"Form":18,"Width":320,"Height":240})", true, true},
        {"form 16 on a range", R"({"Enable":true,"Port":6000,"EndPort":6009,"Form":16,"LogicChannel":3,"Width":640,
           "Height":360,"Codec":"H.265","FPS":30,"Peer":"10.0.0.9","Name":"Bus 3"})",
         true, true},
        {"disabled", R"({"Enable":false})", true, false},
        {"not an object", R"(7)", false, false},
        {"no port", R"({"Enable":true,"Form":18,"Width":320,"Height":240})", false, true},
        {"port too big", R"({"Enable":true,"Port":70000,"Form":18,"Width":320,"Height":240})", false, true},
        {"range upside down", R"({"Enable":true,"Port":6000,"EndPort":5999,"Form":18,"Width":320,"Height":240})", false,
         true},
        {"form left out", R"({"Enable":true,"Port":6000,"Width":320,"Height":240})", false, true},
        {"form 2", R"({"Enable":true,"Port":6000,"Form":2,"Width":320,"Height":240})", false, true},
        {"JT/T without channel", R"({"Enable":true,"Port":6000,"Form":16,"Width":320,"Height":240})", false, true},
        {"JT/T channel 256", R"({"Enable":true,"Port":6000,"Form":16,"LogicChannel":256,"Width":320,"Height":240})",
         false, true},
        {"no picture size", R"({"Enable":true,"Port":6000,"Form":18})", false, true},
        {"huge picture", R"({"Enable":true,"Port":6000,"Form":18,"Width":100000,"Height":240})", false, true},
        {"audio codec", R"({"Enable":true,"Port":6000,"Form":18,"Width":320,"Height":240,"Codec":"AAC"})", false, true},
        {"FPS 0", R"({"Enable":true,"Port":6000,"Form":18,"Width":320,"Height":240,"FPS":0})", false, true},
        {"peer not text", R"({"Enable":true,"Port":6000,"Form":18,"Width":320,"Height":240,"Peer":5})", false, true},
    };
    for (const Case& c : cases) {
        Json::Value value;
        ASSERT_TRUE(Json::Reader().parse(c.json, value)) << c.name;
        Host::RelayChannelEntry entry;
        bool enabled = true;
        std::string why;
        EXPECT_EQ(Host::parseRelayChannelEntry(value, entry, enabled, why), c.ok) << c.name << ": " << why;
        EXPECT_EQ(enabled, c.enabled) << c.name;
        EXPECT_EQ(why.empty(), c.ok) << c.name;
    }
    Json::Value jt;
    Json::Reader().parse(cases[1].json, jt);
    Host::RelayChannelEntry entry;
    bool enabled = false;
    std::string why;
    ASSERT_TRUE(Host::parseRelayChannelEntry(jt, entry, enabled, why));
    EXPECT_EQ(entry.form, RelayFormat::jtt1078);
    EXPECT_EQ(entry.logicChannel, 3);
    EXPECT_EQ(entry.port, 6000);
    EXPECT_EQ(entry.endPort, 6009);
    EXPECT_EQ(entry.peer, "10.0.0.9");
    EXPECT_EQ(entry.name, "Bus 3");
    EXPECT_EQ(entry.info.video.codec, Host::MediaCodec::h265);
    EXPECT_EQ(entry.info.video.width, 640);
    EXPECT_EQ(entry.info.video.frameRate, 30);
    EXPECT_FALSE(entry.info.hasAudio);
}

#ifdef FLUMEN_HOST_BINARY
namespace {

// A TCP connection that sends bytes and is closed when it goes.
struct RubbishPeer {
    int fd = -1;
    explicit RubbishPeer(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RubbishPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Random bytes until size are sent or the host closes the connection.
    void send(size_t size)
    {
        std::mt19937 random(7);
        std::vector<uint8_t> bytes(4096);
        for (size_t sent = 0; sent < size; sent += bytes.size()) {
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0)
                return;
        }
    }
};

std::vector<std::string> gstSender(int port)
{
    return {"gst-launch-1.0", "videotestsrc", "is-live=true", "!", "video/x-raw,width=320,height=240,framerate=25/1",
            "!", "openh264enc", "gop-size=25", "!", "h264parse", "!", "rtph264pay", "config-interval=-1", "!",
            "rtpstreampay", "!", "tcpclientsink", "host=127.0.0.1", "port=" + std::to_string(port)};
}

// ffmpeg pulls 3 s of the channel over RTSP; the copy decodes with the
// picture the entry gives.
void expectChannelPlays(TestSupport::CServedHost& host, int channel, int width, int height)
{
    TestSupport::CTempFolder out("relay-channel");
    const std::string path = out.file("relayed.mkv");
    std::string output;
    const int pulled = Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                         "-rtsp_transport", "tcp", "-timeout", "15000000", "-i", host.url(channel), "-t",
                                         "3", "-map", "0:v", "-c", "copy", path},
                                        output, 90000);
    if (pulled != 0)
        host.stop();
    ASSERT_EQ(pulled, 0) << output << host.output();
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(path, info)) << path;
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["codec_name"].asString(), "h264");
    EXPECT_EQ(info["streams"][0]["width"].asInt(), width);
    EXPECT_EQ(info["streams"][0]["height"].asInt(), height);
    EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 25L);
}

void writeChannelTable(TestSupport::CServedHost& host, const std::string& entries)
{
    std::ofstream table(host.configFile("RelayChannel.json"));
    table << "[" << entries << "]";
}

bool havePeers()
{
    return NetTest::haveProgram("gst-launch-1.0") && TestSupport::ffprobeAvailable() && TestSupport::ffmpegAvailable();
}

} // namespace

TEST(RelayChannelHost, GStreamerFedChannelPlaysOverRtspAndBadEntriesAreRefused)
{
    if (TestSupport::testMediaFile("h264_aac.mp4").empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!havePeers())
        FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0, ffmpeg or ffprobe missing";
    const int port = NetTest::freeTcpPort();
    const int busy = NetTest::freeTcpPort();
    TestSupport::CServedHost host;
    // A bad entry, a disabled one, and the good one.
    writeChannelTable(host, R"({"Enable": true, "Port": )" + std::to_string(busy) +
                                R"(, "Form": 7, "Width": 320, "Height": 240},
                               {"Enable": false, "Port": 1},
                               {"Enable": true, "Port": )" + std::to_string(port) +
                                R"(, "Form": 18, "Width": 320, "Height": 240})");
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "relay-channel", why)) << why;
    ASSERT_TRUE(host.waitForOutput("channel 2 is fed by a length-prefixed RTP listener on port " + std::to_string(port),
                                   15000));
    RelayTest::CPeerProcess gst(gstSender(port));
    ASSERT_TRUE(gst.started());
    ASSERT_TRUE(host.waitForOutput("relay channel on port " + std::to_string(port) + ": a peer is connected", 20000));
    // A second peer sending rubbish on the same port: only its own
    // connection suffers, the bound stream plays on.
    RubbishPeer rubbish(port);
    ASSERT_GE(rubbish.fd, 0);
    rubbish.send(1 << 20);
    expectChannelPlays(host, 2, 320, 240);
    // The device's own channel plays on beside it.
    std::string output;
    const int own = Host::runProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "15000000",
                                      "-show_streams", "-of", "json", host.url(1)},
                                     output, 60000);
    EXPECT_EQ(own, 0) << output;
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
    EXPECT_NE(host.output().find("\"RelayChannel\" entry 0 left out: \"Form\" must be 18"), std::string::npos)
        << host.output();
}
// A form 18 channel binds the first connection that sends a packet; one
// sending rubbish gives no frame and is dropped by the idle check, after
// which the waiting GStreamer peer takes the channel.
TEST(RelayChannelHost, ARubbishPeerThatTookTheChannelIsDroppedForTheNext)
{
    if (TestSupport::testMediaFile("h264_aac.mp4").empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!havePeers())
        FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0, ffmpeg or ffprobe missing";
    const int port = NetTest::freeTcpPort();
    TestSupport::CServedHost host;
    writeChannelTable(host, R"({"Enable": true, "Port": )" + std::to_string(port) +
                                R"(, "Form": 18, "Width": 320, "Height": 240, "Name": "Gate"})");
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "relay-channel-rubbish", why)) << why;
    RubbishPeer rubbish(port);
    ASSERT_GE(rubbish.fd, 0);
    rubbish.send(256 * 1024);
    ASSERT_TRUE(host.waitForOutput("relay channel on port " + std::to_string(port) + ": a peer is connected", 15000));
    RelayTest::CPeerProcess gst(gstSender(port));
    ASSERT_TRUE(gst.started());
    ASSERT_TRUE(host.waitForOutput("no frame from the peer for 10 s; dropping its connection", 30000));
    expectChannelPlays(host, 2, 320, 240);
    EXPECT_TRUE(host.healthy(why)) << why;
}
#endif
