// A multicast pull from flumen-host's private HTTP server: the server's
// reply names the group of the "MultiHPV" configuration, the client joins
// it, and what reaches the frame procedure is the channel's video and audio.
#include "EngineTestSupport.h"

#include "support/Ffprobe.h"
#include "support/LoopbackMulticast.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <set>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;

#ifdef FLUMEN_HOST_BINARY

TEST(EngineMulticastServedHost, LiveFromTheConfiguredGroup)
{
    REQUIRE_LOOPBACK_MULTICAST();
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    const std::string group = TestSupport::testGroup(1);
    const int port = TestSupport::freeEvenUdpPort();
    ASSERT_GT(port, 0);
    // The stored table, which the library's own defaults do not replace.
    Json::Value table(Json::arrayValue);
    Json::Value& main = table[0]["Main"];
    main["Enable"] = true;
    main["IPType"] = "IPV4";
    main["MulticastAddr"] = group;
    main["Port"] = port;
    main["TTL"] = 1;

    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-auth", "none"});
    ASSERT_TRUE(TestSupport::writeFile(host.configFile("MultiHPV.json"),
                                       Json::writeString(Json::StreamWriterBuilder(), table)));
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "HPVM001", why))
        FLUMEN_SKIP_OR_FAIL() << why;

    CEngine engine;
    engine.configure("127.0.0.1", host.httpPort(), "admin", host.password());
    engine->m_stream_type = HttpClientStreamType::live;
    ASSERT_EQ(engine.start("/live/realmonitor.rtpxav?channel=1&subtype=0&transtype=multicast"), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
    EXPECT_EQ(engine->m_transType, HttpClientTransport::multicast);
    ASSERT_TRUE(engine.sink.waitForFrames(300, 30000)) << engine.sink.count();
    EXPECT_FALSE(engine.owner.waitFor(HttpClientNotice::failed, 0)) << engine.owner.describe();

    // The reply sent the client to the configured group and port.
    std::string sdp;
    ASSERT_EQ(engine->getSdpText(sdp), 0);
    EXPECT_NE(sdp.find("c=IN IP4 " + group), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video " + std::to_string(port)), std::string::npos) << sdp;

    TestSupport::CTempFolder out;
    const std::string mkv = out.file("multicast.mkv");
    std::string error;
    ASSERT_TRUE(TestSupport::writePrivateFrames(engine.sink.frames(), mkv, error)) << error;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(mkv, info));
    std::set<std::string> codecs;
    for (const Json::Value& stream : info["streams"])
        codecs.insert(stream["codec_name"].asString());
    EXPECT_TRUE(codecs.count("h264")) << info.toStyledString();
    EXPECT_TRUE(codecs.count("aac")) << info.toStyledString();
    EXPECT_GE(TestSupport::countDecodedFrames(mkv, "v:0"), 40L);
    EXPECT_GE(TestSupport::countDecodedFrames(mkv, "a:0"), 40L);
    EXPECT_TRUE(engine.close());
    EXPECT_TRUE(EngineTest::enginesGone(20000));
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif
