// The RTMP server against slow and crowding clients: the deadline counted
// from accept covers the handshake and "connect" whatever trickles in, and a
// connection over the per-address or the total session cap is closed at
// accept, while ffprobe still plays.
#include "ServerFixture.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/Trickle.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace RtmpServerTest;
using namespace Ostrel::Flumen;

namespace {

// ffprobe reads the live channel; true when it found its video.
bool ffprobePlays(int port)
{
    std::string out;
    const int rc = Host::runProgram({"ffprobe", "-v", "error", "-rw_timeout", "10000000", "-show_streams", "-of",
                                     "json", "rtmp://127.0.0.1:" + std::to_string(port) + "/live/1"},
                                    out, 30000);
    return rc == 0 && out.find("\"codec_type\": \"video\"") != std::string::npos;
}

class RtmpIntake : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    }
};

// Attackers that dribble their handshake, or their "connect" after a whole
// handshake, are closed soon after the deadline however long they go on,
// and a new ffprobe plays meanwhile.
TEST_F(RtmpIntake, TheDeadlineFromAcceptCoversTheHandshakeAndConnect)
{
    ASSERT_TRUE(setInt(RtmpSvrConfigFirstRequestSeconds, 2));
    constexpr int attackers = 8;
    constexpr int trickleMs = 15000;
    struct Case {
        const char* what;
        bool handshakeFirst;
        std::vector<uint8_t> bytes;
    };
    // C0 (version 3) and the start of C1: 1537 bytes would take minutes.
    std::vector<uint8_t> handshake(200, 0);
    handshake[0] = 0x03;
    // The head of a 1024-byte "connect" on chunk stream 3 and the start of
    // its first 128-byte chunk: never a whole message.
    std::vector<uint8_t> connect = {0x03, 0, 0, 0, 0x00, 0x04, 0x00, 0x14, 0, 0, 0, 0,
                                    0x02, 0x00, 0x07, 'c', 'o', 'n', 'n', 'e', 'c', 't'};
    connect.resize(12 + 100, 0);
    const Case cases[] = {{"C0 and C1 a byte at a time", false, handshake},
                          {"the handshake done, then connect a byte at a time", true, connect}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<CClient>> clients;
        std::vector<int> fds;
        for (int i = 0; i < attackers; ++i) {
            clients.push_back(std::make_unique<CClient>(port()));
            ASSERT_GE(clients.back()->fd(), 0);
            if (c.handshakeFirst) {
                ASSERT_TRUE(clients.back()->handshake()) << i;
            }
            fds.push_back(clients.back()->fd());
        }
        std::vector<long> lasted;
        std::thread attack([&] { lasted = TestSupport::trickleUntilClosed(fds, c.bytes, trickleMs); });
        const bool played = ffprobePlays(port());
        attack.join();
        EXPECT_TRUE(played) << "ffprobe did not get through";
        for (size_t i = 0; i < lasted.size(); ++i) {
            EXPECT_GE(lasted[i], 0) << i << ": still open after " << trickleMs << " ms of trickling";
            EXPECT_LT(lasted[i], trickleMs - 5000) << i << ": a two-second deadline, checked every second";
        }
    }
}

// A connection over a session cap is closed before its handshake (RTMP has
// no earlier refusal that players read); a freed place is taken again.
TEST_F(RtmpIntake, SessionsOverACapAreClosedCleanly)
{
    struct Case {
        const char* what;
        rtmp_svr_config_t id;
        int defaultValue;
    };
    for (const Case& c : {Case{"per address", RtmpSvrConfigMaxSessionsPerAddress, 256},
                          Case{"in total", RtmpSvrConfigMaxSessions, 4096}}) {
        SCOPED_TRACE(c.what);
        int value = -1;
        ASSERT_TRUE(server().getConfig(c.id, &value));
        EXPECT_EQ(value, c.defaultValue);
        ASSERT_TRUE(setInt(c.id, 2));
        std::vector<std::unique_ptr<CClient>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(std::make_unique<CClient>(port()));
            ASSERT_TRUE(held.back()->handshake() && held.back()->connect("live")) << i;
        }
        {
            CClient over(port());
            EXPECT_FALSE(over.handshake() && over.connect("live")) << "a third session";
            EXPECT_TRUE(over.closedWithin(5000));
        }
        EXPECT_FALSE(ffprobePlays(port())) << "ffprobe over the cap";
        held.pop_back();
        // The server sees the end and frees the place.
        bool played = false;
        for (int attempt = 0; attempt < 5 && !played; ++attempt) played = ffprobePlays(port());
        EXPECT_TRUE(played) << "ffprobe once a place is free";
        ASSERT_TRUE(setInt(c.id, c.defaultValue));
    }
    EXPECT_FALSE(setInt(RtmpSvrConfigMaxSessionsPerAddress, 0));
}

} // namespace
