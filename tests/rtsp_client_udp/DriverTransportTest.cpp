// The stream sources' driver over the transport a remote device asks for:
// "Auto" starts interleaved and, when the server refuses that transport
// (461 to SETUP), pulls once more over UDP; a fixed transport never
// changes. Scripted servers that accept only UDP or only TCP.
#include "UdpClientSupport.h"

#include "Rtsp/Client/RtspClient.h"

#include "Fundus/Error.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace UdpClientTest;
using Ostrel::Flumen::CRtspClient;

namespace {

// Has a single media line, so each pull sends one SETUP and the letters in TransportCase::setups
// count the pulls.
const std::string videoSdp = "v=0\r\n"
                             "o=- 1 1 IN IP4 127.0.0.1\r\n"
                             "s=Test\r\n"
                             "c=IN IP4 0.0.0.0\r\n"
                             "t=0 0\r\n"
                             "a=control:*\r\n"
                             "m=video 0 RTP/AVP 96\r\n"
                             "a=rtpmap:96 H264/90000\r\n"
                             "a=control:trackID=0\r\n";

// Frames and failure reports (empty frames) the driver hands out.
class CReports {
public:
    void onFrame(int, Corsa::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!frame.valid())
            m_failures.push_back(Fundus::getLastError());
        m_cond.notify_all();
    }
    // Returns at once if a failure was already reported, since the list is never emptied.
    bool waitFailure(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, timeout, [this] { return !m_failures.empty(); });
    }
    size_t failures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<int> m_failures;
};

struct TransportCase {
    const char* name;
    // Passed to start() as it stands: "Auto", "RtpOverRtsp" or "RtpOverUdp".
    const char* asked;      // the driver's transport
    bool serverTakesTcp;    // the server's only transport: TCP, else UDP
    const char* setups;     // the transports of the SETUPs in order: T TCP, U UDP
    // Whether a PLAY must reach the server; if not, exactly one failure report is expected.
    bool plays;
};

class DriverTransport : public ::testing::TestWithParam<TransportCase> {};

// For "Auto" against a UDP-only server the first SETUP names /TCP and gets 461, the second does
// not and gets 200, so the recorded kinds are "TU" and PLAY follows.
TEST_P(DriverTransport, FollowsWhatTheServerAccepts)
{
    const TransportCase& c = GetParam();
    std::atomic<int> sessions{0};
    CFakeServer server([&](const CFakeServer::Request& r) -> std::string {
        if (r.method == "DESCRIBE")
            return reply(r, "200 OK", "Content-Type: application/sdp\r\n", videoSdp);
        if (r.method == "SETUP") {
            std::string t = headerValue(r.text, "Transport");
            const bool tcp = t.find("/TCP") != std::string::npos;
            // Refuses whichever transport is not the server's own, in both directions, so a fixed
            // UDP driver meets the same 461 at a TCP-only server.
            if (tcp != c.serverTakesTcp)
                return reply(r, "461 Unsupported Transport");
            ++sessions;
            // An interleaved transport is echoed as asked; a UDP answer must add the server's
            // ports. The handler sends no media, as the test looks no further than PLAY.
            std::string answer = tcp ? t : t + ";server_port=40000-40001";
            return reply(r, "200 OK", "Session: 4321;timeout=60\r\nTransport: " + answer + "\r\n");
        }
        if (r.method == "PLAY")
            return reply(r, "200 OK", "Session: 4321\r\nRange: npt=0.000-\r\n");
        return reply(r, "200 OK", "Session: 4321\r\n");
    });
    CReports reports;
    auto* driver = new CRtspClient(CRtspClient::FrameProc(&CReports::onFrame, &reports));
    driver->start(server.url(), "", "", c.asked);

    // Rebuilds the result from all requests logged so far, so it can be polled while the driver is
    // still working.
    auto setupsOf = [&server] {
        std::string kinds;
        bool played = false;
        for (const auto& r : server.requests()) {
            if (r.method == "SETUP")
                kinds += headerValue(r.text, "Transport").find("/TCP") != std::string::npos ? 'T' : 'U';
            played = played || r.method == "PLAY";
        }
        return std::make_pair(kinds, played);
    };
    if (c.plays) {
        // The outcome of the wait is not checked here, because a timeout shows up below as played
        // being false.
        TestSupport::waitUntil([&] { return setupsOf().second; }, 10s);
    } else {
        EXPECT_TRUE(reports.waitFailure(10s));
    }
    auto [kinds, played] = setupsOf();
    EXPECT_EQ(kinds, c.setups);
    EXPECT_EQ(played, c.plays);
    // A fallback that works must stay silent: the refused first SETUP of "TU" may not surface as a
    // failure. A final refusal is reported once, not per request.
    EXPECT_EQ(reports.failures(), c.plays ? 0u : 1u);
    // The driver's frame procedure points at reports, a local of this test, so it is detached
    // before the driver is closed and reports goes away.
    driver->clearFrameProc();
    driver->Close();
}

// The name of each case becomes part of the test's name, where googletest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ServiceTypes, DriverTransport,
    ::testing::Values(TransportCase{"AutoFallsBackToUdp", "Auto", false, "TU", true},
                      TransportCase{"AutoStaysOnTcp", "Auto", true, "T", true},
                      TransportCase{"TcpIsNotChanged", "RtpOverRtsp", false, "T", false},
                      TransportCase{"UdpIsNotChanged", "RtpOverUdp", true, "U", false},
                      TransportCase{"UdpWhereTaken", "RtpOverUdp", false, "U", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
