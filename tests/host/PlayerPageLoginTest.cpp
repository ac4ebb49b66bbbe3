// The player page's own Digest and Basic login (host/web/login.js) with the
// MD5 it loads, against the RFC examples and the answer flumen-host's HLS
// server asks for: node's test runner over tests/browser/page_login.test.js.
#include "support/MissingPeer.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

#if defined(FLUMEN_BROWSER_DIR) && defined(FLUMEN_HOST_WEB_DIR)

TEST(PlayerPageLogin, AnswersChallengesAsTheRfcExamples)
{
    const std::string webDir = FLUMEN_HOST_WEB_DIR;
    if (!Host::programAvailable("node") || !std::ifstream(webDir + "/node_modules/js-md5/build/md5-lite.js").good())
        FLUMEN_SKIP_OR_FAIL() << "node or the page's js-md5 (scripts/install-deps.sh) missing";
    std::string output;
    const int rc =
        Host::runProgram({"node", "--test", std::string(FLUMEN_BROWSER_DIR) + "/page_login.test.js"}, output, 60000);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("# fail 0"), std::string::npos) << output;
    EXPECT_EQ(output.find("# pass 0"), std::string::npos) << output;
}

#endif

} // namespace
