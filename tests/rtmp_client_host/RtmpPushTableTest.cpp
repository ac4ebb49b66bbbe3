// flumen-host's "RtmpPush" table: an enabled entry publishes the channel
// to nginx, from which ffprobe reads it.
#include "RtmpClientTestSupport.h"

#include "relay/RtmpPush.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <thread>

using namespace RtmpClientTest;

// Checks the push table at two levels: the parser on single entries, then a running host that
// reads the table from its RtmpPush.json. The host tests write the file before the start, let the
// host push channel 1, and look at the stream from the receiving side. One receiver is nginx read
// by ffprobe, the other a test server that records the connect object and the tags. The host is
// stopped before its log or the server's result is examined for the final checks.
TEST(RtmpPushEntry, ParsesAndRefusesBadEntries)
{
    struct Case {
        const char* json;
        bool ok;
        // Checked for refused entries too: one with channel 0 is refused, yet still reports that
        // it was enabled.
        bool enabled;
    };
    // A disabled entry passes with channel 0 and no Url at all, while an enabled one needs a
    // channel above 0, an rtmp or rtmps URL without a space, and a boolean EnhancedRtmp if it has
    // one.
    const Case cases[] = {
        {R"({"Enable": true, "Channel": 1, "Url": "rtmp://127.0.0.1/live/cam1"})", true, true},
        {R"({"Enable": true, "Channel": 2, "Url": "rtmps://example/live/cam1"})", true, true},
        {R"({"Enable": false, "Channel": 0})", true, false},
        {R"({"Enable": true, "Channel": 0, "Url": "rtmp://127.0.0.1/live/cam1"})", false, true},
        {R"({"Enable": true, "Channel": 1, "Url": "rtsp://127.0.0.1/live"})", false, true},
        {R"({"Enable": true, "Channel": 1, "Url": "rtmp://127.0.0.1/live/a b"})", false, true},
        {R"([1])", false, false},
        {R"({"Enable": true, "Channel": 1, "Url": "rtmp://127.0.0.1/live/cam1", "EnhancedRtmp": true})", true, true},
        {R"({"Enable": true, "Channel": 1, "Url": "rtmp://127.0.0.1/live/cam1", "EnhancedRtmp": "yes"})", false,
         true},
    };
    for (const Case& c : cases) {
        Json::Value value;
        // The text itself must be valid JSON in each case, so a refusal comes from the entry
        // parser: [1] parses well but is not an object.
        ASSERT_TRUE(Json::Reader().parse(c.json, value)) << c.json;
        Host::RtmpPushEntry entry;
        bool enabled = false;
        std::string why;
        EXPECT_EQ(Host::parseRtmpPushEntry(value, entry, enabled, why), c.ok) << c.json << ": " << why;
        EXPECT_EQ(enabled, c.enabled) << c.json;
        if (c.ok && c.enabled) {
            // The expected flag is found by searching the case's text, so a new case must write
            // the key with exactly this spacing. Entries without the key must come out false.
            EXPECT_EQ(entry.enhancedRtmp, std::string(c.json).find("\"EnhancedRtmp\": true") != std::string::npos)
                << c.json;
        }
    }
}

#ifdef FLUMEN_HOST_BINARY

TEST(RtmpPushHost, PublishesTheChannelToNginx)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its modules missing";
    if (TestSupport::testMediaFile("h264_aac.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    TestSupport::CTempFolder dir("rtmp-push-host");
    CNginx nginx(dir, "application live { live on; }");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/cam1";
    TestSupport::CServedHost host;
    {
        // The inner block closes the stream, which flushes the table to disk before the host
        // starts and reads it.
        std::ofstream table(host.configFile("RtmpPush.json"));
        // The disabled entry names the same channel and comes first, so the host has to pass over
        // it and still push the second one.
        table << R"([{"Enable": false, "Channel": 1, "Url": "rtmp://127.0.0.1:1/live/off"},
                     {"Enable": true, "Channel": 1, "Url": ")"
              << url << R"("}])";
    }
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "rtmp-push", why)) << why;
    std::string out;
    // The read time out is in microseconds, 15 s, and so ends before the 60 s allowed for the
    // program. The interval "%+#50" stops ffprobe after 50 packets, as a live stream has no end of
    // its own.
    const int probed = Host::runProgram({"ffprobe", "-v", "error", "-rw_timeout", "15000000", "-show_entries",
                                         "stream=codec_name", "-read_intervals", "%+#50", "-of", "json", url},
                                        out, 60000);
    if (probed != 0)
        host.stop();
    ASSERT_EQ(probed, 0) << out << nginx.log() << host.output();
    EXPECT_NE(out.find("h264"), std::string::npos) << out;
    EXPECT_NE(out.find("aac"), std::string::npos) << out;
    // Asked while the host still runs, hence before stop.
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
    EXPECT_NE(host.output().find("pushing channel 1 over RTMP"), std::string::npos) << host.output();
}

// An entry with "EnhancedRtmp": true pushes an H.265 channel in Enhanced
// RTMP's form: the connect lists the FourCCs and the video tags carry "hvc1",
// as the test server reads them.
TEST(RtmpPushHost, EnhancedRtmpEntryPushesHvc1)
{
    if (TestSupport::testMediaFile("h265_aac.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // Stands in for nginx here because the test needs the connect object and the raw tags, which
    // ffprobe would not show.
    COneConnectionServer server(60000);
    TestSupport::CServedHost host;
    {
        std::ofstream table(host.configFile("RtmpPush.json"));
        table << R"([{"Enable": true, "Channel": 1, "EnhancedRtmp": true, "Url": ")" << server.url("live/cam1")
              << R"("}])";
    }
    std::string why;
    // Kept in a variable and asserted only later, so that the host is stopped and the server's
    // result fetched on a failed start as well.
    const bool started = host.start(FLUMEN_HOST_BINARY,
                                    R"({"Name": "Test Camera", "SerialNumber": "rtmp-ertmp", "Channels": [)"
                                    R"({"Name": "Hevc", "Streams": ["h265_aac.mp4"]}]})",
                                    {"h265_aac.mp4"}, why);
    if (started) {
        EXPECT_TRUE(host.waitForOutput("pushing channel 1 over RTMP", 30000));
        // Some seconds of the channel reach the server; the host's end closes the connection.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    // Ends the connection, so the server's result is taken only after this.
    host.stop();
    const RtmpPeer::ServerResult& result = server.result();
    ASSERT_TRUE(started) << why;
    ASSERT_TRUE(result.published) << result.failure << host.output();
    Ostrel::Flumen::Variant object = result.connectObject;
    // Both conditions are asserted before the list is indexed below.
    ASSERT_TRUE(object == Ostrel::Flumen::VariantType::VT_MAP && object.HasKey("fourCcList"));
    EXPECT_EQ(object["fourCcList"].MapSize(), 2u);
    // The host sends from a key frame on: its sequence start comes first.
    expectH265Tags(result.tags, true, 25);
}

#endif
