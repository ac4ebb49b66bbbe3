// A push to the sample host (flumen-host), which asks for a Digest login and
// keeps no pushed streams: the client logs in, announces and sets up its
// tracks, and hears of the refused RECORD as one failure message.
#include "support/MissingPeer.h"
#include "PushTestClient.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/ServedHost.h"

#include <gtest/gtest.h>

#ifdef FLUMEN_HOST_BINARY

using namespace PushTest;
using namespace std::chrono_literals;
using Ostrel::Flumen::MSG_RTSP_FAIL;
using Ostrel::Flumen::MSG_RTSP_PLAY;

namespace {

const char* const servedDevice =
    R"({"Name": "Test Camera", "SerialNumber": "T0001", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";

TEST(PushServedHost, LoginAnnounceAndARefusedRecordEndTheSessionOnce)
{
    ClipFrames clip;
    std::string why;
    if (!readClip("h264_aac.mp4", 1.0, clip, why))
        FLUMEN_SKIP_OR_FAIL() << why;
    TestSupport::CServedHost host;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, why)) << why;
    const std::string url = "rtsp://admin:" + host.password() + "@127.0.0.1:" + std::to_string(host.port()) +
                            "/push/stream1";
    {
        PushSession push;
        ASSERT_TRUE(openPushSession(url, clip, 10s, push, why)) << why;
        ASSERT_EQ(push.session->record(-1), 0);
        EXPECT_EQ(push.owner->waitForAny({MSG_RTSP_PLAY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_FAIL);
        // Frames after the failure go nowhere and harm nothing.
        putInPace(*push.session, clip, 8.0);
        EXPECT_EQ(push.owner->count(MSG_RTSP_FAIL), 1);
        EXPECT_EQ(push.owner->count(MSG_RTSP_PLAY), 0);
    }
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
}

} // namespace

#endif
