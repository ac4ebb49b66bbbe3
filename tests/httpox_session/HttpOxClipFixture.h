#pragma once
// What the private HTTP server's admission and session suites set up alike:
// logins against the sample host's accounts (admin, s3cret!pw) and a fake
// live source that replays the test clip in a loop, the server component
// with its own listener, and plain loopback connections to a server.
// Without python3 (the protocol's client) or the clip every test skips, or
// fails where peers are required.
#include "../multicast/FakeLiveSource.h"
#include "AuthTestSupport.h"

#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

namespace HttpOxTest {

inline constexpr const char* livePath = "/live/realmonitor.xav?channel=1&subtype=0";
inline constexpr const char* clipSdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\n"
                                       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                                       "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000\r\na=control:trackID=1\r\n";

class HttpOxClipTest : public testing::Test {
protected:
    // A suite's own SetUp calls this first and returns when it skipped or failed.
    void SetUp() override;

    // Starts the server component (its own listener, connection manager and
    // URL map) on port, 0 for one of its own, from fresh settings with a
    // Digest login or none, playing the fake source; listening: its port.
    void startComponent(bool digest, unsigned short port, int& listening);
    // Stops the component if it started and gives the settings back the
    // host's live source.
    void stopComponent();

    // A plain TCP connection from 127.0.0.1 to port; ConnectEx's result.
    static int connectLoopback(Tessel::CSockStream& sock, int port);

    AuthTest::HostAccountsFixture m_accounts;
    MulticastTest::CFakeSourceFactory m_source;

private:
    bool m_componentStarted = false;
};

} // namespace HttpOxTest
