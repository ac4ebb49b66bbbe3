// Junk on the WebRTC media port, as anyone on the network can send it: ten
// thousand datagrams of every kind the port refuses add a few log lines at
// the library's default level, none of them with the sender's bytes.
#include "../webrtc_proto/StunRequest.h"
#include "../webrtc_server/TestRtcSession.h"
#include "support/ServedHost.h"

#include "Corsa/PrintLog.h"
#include "Flumen/IRtcSvr.h"
#include "Flumen/InitFlumen.h"
#include "WebRtc/Server/RtcSessionManager.h"
#include "WebRtc/Server/RtcSvr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

constexpr int batches = 100;
constexpr int junkPerBatch = 100;
// One line per cause (unknown kind, bad STUN length, unknown user) and a
// few to spare; the flood itself lasts far less than a period.
constexpr size_t allowedLines = 10;

struct UdpSender {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ~UdpSender() { close(fd); }
    void send(int port, const std::string& data) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
};

// Warning and error lines: what a host's default level shows.
size_t warningsAndErrors(const std::string& log)
{
    size_t count = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("E ", 0) == 0 || line.rfind("W ", 0) == 0)
            ++count;
    return count;
}

} // namespace

TEST(RtcJunkFlood, TenThousandJunkDatagramsAddAFewLinesWithoutTheirBytes)
{
    initFlumenRtcServerComponent();
    IRtcSvr& svr = CRtcSvr::instance();
    const int port = TestSupport::freeUdpPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(svr.startRtcSvr(port));
    auto manager = CRtcSvr::instance().getSessionManager();
    ASSERT_NE(manager, nullptr);

    const std::vector<std::string> junk = {
        std::string("\xde\xad\xbe\xef\x5a\x5a\x5a\x5a", 8) + std::string(40, '\x5a'), // no known kind
        std::string("\x16\xfe\xfd", 3) + std::string(20, '\xc3'),                     // DTLS before any binding
        std::string("\x00\x01\x00\x50\x21\x12\xa4\x42", 8) + std::string(12, '\x7e'), // STUN, length past the end
        makeStunRequest("nobody:stranger", "guessed", true, true),                    // STUN for no session
    };

    const int level = Corsa::CPrintLog::getLevel();
    Corsa::CPrintLog::setLevel(Corsa::logInfo);
    testing::internal::CaptureStderr();
    UdpSender intruder;
    int bound = 0;
    for (int batch = 0; batch < batches; ++batch) {
        for (int i = 0; i < junkPerBatch; ++i)
            intruder.send(port, junk[static_cast<size_t>(i) % junk.size()]);
        // The port reads its datagrams in order: once a signed request sent
        // after the batch binds its session, the whole batch was read.
        const std::string user = "sync" + std::to_string(batch) + ":peer";
        const std::string password = "syncpassword0123456789abcdefghij";
        TestRtcSession sync(user, password);
        ASSERT_EQ(manager->addSession(&sync), 0);
        UdpSender peer;
        peer.send(port, makeStunRequest(user, password, true, true));
        if (sync.waitBound(10000))
            ++bound;
        manager->collect(&sync);
        EXPECT_TRUE(sync.finish());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    Corsa::CPrintLog::setLevel(level);
    svr.stopRtcSvr(true);

    EXPECT_EQ(bound, batches);
    EXPECT_LT(warningsAndErrors(log), allowedLines) << log.substr(0, 4000);
    for (const char* bytes : {"de ad be ef", "5a 5a 5a", "16 fe fd", "c3 c3 c3", "7e 7e 7e"})
        EXPECT_EQ(log.find(bytes), std::string::npos) << bytes << " in\n" << log.substr(0, 4000);
}
