// The plain function interface from a host written in C, against the
// library's own private HTTP server in flumen-host.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if defined(FLUMEN_HOST_BINARY) && defined(CAPI_HTTP_PULL_BINARY)

// Create, configure (server, Digest login, procedures), pull, query and
// close; no callback after http_client_close returned.
TEST(ApiHttpPullServedHost, PullsLiveAndStaysQuietAfterClose)
{
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T4101", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    std::string output;
    const std::vector<std::string> argv = {CAPI_HTTP_PULL_BINARY, "127.0.0.1", std::to_string(host.httpPort()),
                                           "/live/realmonitor.xav?channel=1&subtype=0", "admin", host.password()};
    int rc = Host::runProgram(argv, output, 120000);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("OK\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif

#if defined(FLUMEN_HOST_BINARY) && defined(FLUMEN_PULL_BINARY)

#include "support/Ffprobe.h"
#include "support/TestMedia.h"

// The sample program pulls flumen-host's stream over the private HTTP
// protocol, with the Digest login in the URL, into a file ffprobe reads;
// the password is never printed. It asks for private frames: a reply that
// announces RTP on the connection switches it to RTP, live and playback.
TEST(ApiHttpPullServedHost, FlumenPullWritesAFileFfprobeReads)
{
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T4103", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    struct Case {
        const char* path;
        int seconds;    // asked of flumen-pull (the recording is 4 s long)
        double atLeast; // seconds of media in the file
    };
    const Case cases[] = {
        {"/live/realmonitor.xav?channel=1&subtype=0", 5, 4.5},
        {"/live/realmonitor.rtpxav?channel=1&subtype=0", 5, 4.5},
        {"/vod/playback.rtpxav/h264_aac.mp4", 3, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TestSupport::CTempFolder out("httpox-flumen-pull");
        const std::string pulled = out.file("pulled.mp4");
        const std::string url =
            "http://admin:" + host.password() + "@127.0.0.1:" + std::to_string(host.httpPort()) + c.path;
        std::string log;
        int rc = Host::runProgram({FLUMEN_PULL_BINARY, url, "-o", pulled, "-t", std::to_string(c.seconds)}, log,
                                  90000);
        ASSERT_EQ(rc, 0) << log;
        EXPECT_EQ(log.find(host.password()), std::string::npos) << "the password is not printed";
        Json::Value info;
        ASSERT_TRUE(TestSupport::probeFile(pulled, info)) << log;
        bool video = false, audio = false;
        for (const Json::Value& stream : info["streams"]) {
            video = video || stream["codec_name"].asString() == "h264";
            audio = audio || stream["codec_name"].asString() == "aac";
        }
        EXPECT_TRUE(video) << info.toStyledString();
        EXPECT_TRUE(audio) << info.toStyledString();
        EXPECT_GE(std::atof(info["format"]["duration"].asString().c_str()), c.atLeast) << info.toStyledString();
        EXPECT_GE(TestSupport::countDecodedFrames(pulled, "v:0"), static_cast<long>(c.atLeast * 20)) << log;
    }
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif
