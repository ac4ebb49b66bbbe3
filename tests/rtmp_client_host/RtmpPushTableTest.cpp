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

using namespace RtmpClientTest;

TEST(RtmpPushEntry, ParsesAndRefusesBadEntries)
{
    struct Case {
        const char* json;
        bool ok;
        bool enabled;
    };
    const Case cases[] = {
        {R"({"Enable": true, "Channel": 1, "Url": "rtmp://127.0.0.1/live/cam1"})", true, true},
        {R"({"Enable": true, "Channel": 2, "Url": "rtmps://example/live/cam1"})", true, true},
        {R"({"Enable": false, "Channel": 0})", true, false},
        {R"({"Enable": true, "Channel": 0, "Url": "rtmp://127.0.0.1/live/cam1"})", false, true},
        {R"({"Enable": true, "Channel": 1, "Url": "rtsp://127.0.0.1/live"})", false, true},
        {R"({"Enable": true, "Channel": 1, "Url": "rtmp://127.0.0.1/live/a b"})", false, true},
        {R"([1])", false, false},
    };
    for (const Case& c : cases) {
        Json::Value value;
        ASSERT_TRUE(Json::Reader().parse(c.json, value)) << c.json;
        Host::RtmpPushEntry entry;
        bool enabled = false;
        std::string why;
        EXPECT_EQ(Host::parseRtmpPushEntry(value, entry, enabled, why), c.ok) << c.json << ": " << why;
        EXPECT_EQ(enabled, c.enabled) << c.json;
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
        std::ofstream table(host.configFile("RtmpPush.json"));
        table << R"([{"Enable": false, "Channel": 1, "Url": "rtmp://127.0.0.1:1/live/off"},
                     {"Enable": true, "Channel": 1, "Url": ")"
              << url << R"("}])";
    }
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "rtmp-push", why)) << why;
    std::string out;
    const int probed = Host::runProgram({"ffprobe", "-v", "error", "-rw_timeout", "15000000", "-show_entries",
                                         "stream=codec_name", "-read_intervals", "%+#50", "-of", "json", url},
                                        out, 60000);
    if (probed != 0)
        host.stop();
    ASSERT_EQ(probed, 0) << out << nginx.log() << host.output();
    EXPECT_NE(out.find("h264"), std::string::npos) << out;
    EXPECT_NE(out.find("aac"), std::string::npos) << out;
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
    EXPECT_NE(host.output().find("pushing channel 1 over RTMP"), std::string::npos) << host.output();
}

#endif
