// The HLS listener's intake under a burst of whole requests: more
// connections at once than its waiting table holds, from many addresses.
#include "Http/Hls/Server/HlsConfig.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/WholeRequestBurst.h"
#include "system/ChildProcess.h"

#include "Flumen/HlsService.h"

#include <gtest/gtest.h>

#include <string>

using namespace Ostrel::Flumen;

namespace {

// Connections the intake has to drop for room had their request whole
// already: each is answered (served, or refused with 503), none is reset;
// curl, asking meanwhile, is answered too.
TEST(HlsIntake, BurstBeyondTheWaitingTableIsAnsweredNeverReset)
{
    if (!Host::programAvailable("curl")) {
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    }
    CHlsService* service = CHlsService::instance();
    HlsAuthConfig auth;
    auth.authtype = HlsAuthType::none;
    ASSERT_EQ(service->setConfig(HlsConfigAuth, &auth), 0);
    // A table this small overflows in a burst however fast the server reads.
    uint64_t waiting = 4;
    ASSERT_EQ(service->setConfig(HlsConfigMaxPendingConns, &waiting), 0);
    const int port = TestSupport::freeTcpPortPair();
    ASSERT_GT(port, 0);
    ASSERT_EQ(service->start(static_cast<unsigned short>(port)), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live/ch9_0.m3u8";
    const TestSupport::CurlDuringBurst burst = TestSupport::httpBurstWithCurl(
        port, 400,
        [](int i) {
            return "GET /live/ch9_0.m3u8?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        },
        url);
    const TestSupport::BurstTally& tally = burst.tally;
    RecordProperty("burst", tally.text());
    EXPECT_EQ(tally.answered, 400) << tally.text();
    EXPECT_EQ(tally.reset, 0) << tally.text();
    EXPECT_GT(tally.refused, 0) << "the burst went beyond the waiting table: " << tally.text();
    EXPECT_EQ(burst.curlExit, 0) << burst.curlCode;
    EXPECT_NE(burst.curlCode, "000") << burst.curlCode;
    EXPECT_EQ(service->stop(), 0);
    CHlsConfig::instance()->reset();
}

} // namespace
