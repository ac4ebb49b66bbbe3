// A push to the sample host (flumen-host), which asks for a Digest login and
// records pushed streams: the client logs in, announces, sets up its tracks
// and records, and the host keeps what it sent as a recording.
#include "support/MissingPeer.h"
#include "PushTestClient.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#ifdef FLUMEN_HOST_BINARY

using namespace PushTest;
using namespace std::chrono_literals;
using Ostrel::Flumen::MSG_RTSP_FAIL;
using Ostrel::Flumen::MSG_RTSP_PLAY;

namespace {

TEST(PushServedHost, LoginAnnounceAndRecordKeepTheStream)
{
    ClipFrames clip;
    std::string why;
    if (!readClip("h264_aac.mp4", 1.0, clip, why))
        FLUMEN_SKIP_OR_FAIL() << why;
    TestSupport::CTempFolder recordings("flumen-push-served");
    const std::string servedDevice = R"({"Name": "Test Camera", "SerialNumber": "T0001", "Recordings": ")" +
                                     recordings.path() +
                                     R"(", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
    TestSupport::CServedHost host;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, why)) << why;
    const std::string url = "rtsp://admin:" + host.password() + "@127.0.0.1:" + std::to_string(host.port()) +
                            "/push/stream1";
    {
        PushSession push;
        ASSERT_TRUE(openPushSession(url, clip, 10s, push, why)) << why;
        ASSERT_EQ(push.session->record(-1), 0);
        EXPECT_EQ(push.owner->waitForAny({MSG_RTSP_PLAY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_PLAY);
        putInPace(*push.session, clip, 8.0);
        EXPECT_EQ(push.owner->count(MSG_RTSP_FAIL), 0);
    }
    // The recording gets its name once the session has ended.
    bool recorded = false;
    for (int i = 0; i < 250 && !recorded; ++i) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(recordings.path(), ec))
            recorded = recorded || entry.path().filename().string().rfind("ch0_", 0) == 0;
        if (!recorded)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(recorded) << "no recording of the push";
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
}

} // namespace

#endif
