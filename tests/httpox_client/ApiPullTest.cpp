// The plain function interface from a host written in C, against the
// library's own private HTTP server in flumen-host.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(FLUMEN_HOST_BINARY) && defined(CAPI_HTTP_PULL_BINARY)

// Create, configure (server, Digest login, procedures), pull, query and
// close; no callback after http_client_close returned.
TEST(ApiHttpPullServedHost, PullsLiveAndStaysQuietAfterClose)
{
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-auth", "none"});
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
