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

// The sample program pulls flumen-host's live stream over the private HTTP
// protocol, with the Digest login in the URL, into a file ffprobe reads;
// the password is never printed.
TEST(ApiHttpPullServedHost, FlumenPullWritesAFileFfprobeReads)
{
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    TestSupport::CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T4103", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    TestSupport::CTempFolder out("httpox-flumen-pull");
    const std::string pulled = out.file("pulled.mp4");
    const std::string url = "http://admin:" + host.password() + "@127.0.0.1:" + std::to_string(host.httpPort()) +
                            "/live/realmonitor.xav?channel=1&subtype=0";
    std::string log;
    int rc = Host::runProgram({FLUMEN_PULL_BINARY, url, "-o", pulled, "-t", "5"}, log, 90000);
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
    EXPECT_GE(std::atof(info["format"]["duration"].asString().c_str()), 4.5) << info.toStyledString();
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif
