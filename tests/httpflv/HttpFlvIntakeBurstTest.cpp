// The HTTP-FLV listener's intake under a burst of whole requests: more
// connections at once than its waiting table holds, from many addresses.
#include "Component/Component.h"
#include "Flumen/HttpFlvSvr.h"
#include "Http/HttpFlv/Server/HttpFlvSvrImpl.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/WholeRequestBurst.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Ostrel::Flumen;

// No stream is known: each request that reaches a session is answered 404.
int32_t mapNothing(const HttpFlvUrlMapIn&, std::string&, HttpFlvUrlMapOut&) { return -1; }

// Connections the intake has to drop for room had their request whole
// already: each is answered (404 here, or the refusal 503), none is reset;
// curl, asking meanwhile, is answered too.
TEST(HttpFlvIntake, BurstBeyondTheWaitingTableIsAnsweredNeverReset)
{
    if (!Host::programAvailable("curl")) {
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    }
    initFlumenHttpFlvSvrComponent();
    auto svr = Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(svr);
    const int port = TestSupport::freeTcpPort();
    ASSERT_TRUE(svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(port), Json::Value()));
    HttpFlvUrlMapProc map(&mapNothing);
    ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigUrlMap, &map, sizeof map));
    HttpFlvLimits limits;
    // A table this small overflows in a burst however fast the server reads.
    limits.maxPending = 4;
    ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigLimits, &limits, sizeof limits));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live/1.flv";
    const TestSupport::CurlDuringBurst burst = TestSupport::httpBurstWithCurl(
        port, 400, [](int i) { return "GET /live/1.flv?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n"; },
        url);
    const TestSupport::BurstTally& tally = burst.tally;
    RecordProperty("burst", tally.text());
    EXPECT_EQ(tally.answered, 400) << tally.text();
    EXPECT_EQ(tally.reset, 0) << tally.text();
    EXPECT_GT(tally.refused, 0) << "the burst went beyond the waiting table: " << tally.text();
    EXPECT_EQ(burst.curlExit, 0) << burst.curlCode;
    EXPECT_EQ(burst.curlCode, "404");
    HttpFlvLimits defaults;
    svr->setConfig(HttpflvSvrConfigLimits, &defaults, sizeof defaults);
    EXPECT_TRUE(svr->destroyServer());
}

} // namespace
