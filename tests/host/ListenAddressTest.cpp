// --listen-address binds every listener of the host (TCP and UDP) to that
// one address, and --rtp-ports moves the RTSP server's RTP ports: the
// server_port of a UDP SETUP lies in the range.

#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <Tessel/SockAddr.h>
#include <Tessel/SockStream.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

#if defined(FLUMEN_HOST_BINARY)

bool connects(const char* address, int port)
{
    Tessel::CSockStream peer;
    return peer.ConnectEx(Tessel::CSockAddrStorage(address, static_cast<unsigned short>(port)), true, 10000) == 0;
}

// Whether this process can bind address:port for UDP itself, without
// SO_REUSEADDR: not while another socket holds the port on every interface.
bool udpBindable(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &at.sin_addr);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return bound;
}

// An even UDP port p with p + 1 .. p + 3 free too: an RTP range of two
// pairs, one for each track of the clip.
int freeTwoUdpPairs()
{
    for (int i = 0; i < 64; ++i) {
        const int port = TestSupport::freeUdpPortPair();
        if (port > 0 && port % 2 == 0 && udpBindable("0.0.0.0", port + 2) && udpBindable("0.0.0.0", port + 3))
            return port;
    }
    return -1;
}

TEST(ListenAddress, EveryListenerBindsOnlyTheGivenAddressAndRtpTakesTheGivenRange)
{
    const int rtp = freeTwoUdpPairs();
    ASSERT_GT(rtp, 0);
    TestSupport::CServedHost host;
    host.setExtraArgs({"--listen-address", "127.0.0.1", "--rtp-ports",
                       std::to_string(rtp) + "-" + std::to_string(rtp + 3)});
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, "LISTEN1", why)) << why;
    const std::vector<std::pair<const char*, int>> tcp = {
        {"RTSP", host.port()},           {"RTSPS", host.tlsPort()},         {"HLS", host.hlsPort()},
        {"HLS playback", host.hlsPort() + 1}, {"HLS (HTTPS)", host.hlsTlsPort()}, {"RTMP", host.rtmpPort()},
        {"HTTP-FLV", host.flvPort()},    {"HTTP-FLV TLS", host.flvsPort()}, {"private HTTP", host.httpPort()},
        {"WebRTC", host.webrtcPort()},   {"WebRTC TLS", host.webrtcsPort()},
    };
    for (const auto& [name, port] : tcp) {
        EXPECT_TRUE(connects("127.0.0.1", port)) << name << " " << port;
        EXPECT_FALSE(connects("127.0.0.2", port)) << name << " " << port << " listens on another address";
    }
    EXPECT_TRUE(udpBindable("127.0.0.2", host.rtcPort())) << "the WebRTC media port holds every interface";
    // The URLs name the address listened on.
    EXPECT_NE(host.outputNow().find("rtsp://127.0.0.1:" + std::to_string(host.port())), std::string::npos);

    if (!Host::programAvailable("ffmpeg"))
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    std::string out;
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-nostdin", "-v", "trace", "-rtsp_transport", "udp", "-i", host.url(1),
                                "-t", "1", "-f", "null", "-"},
                               out, 60000),
              0)
        << out;
    // The video and the audio track: the two pairs of the range, in either order.
    for (int first : {rtp, rtp + 2}) {
        const std::string pair = "server_port=" + std::to_string(first) + "-" + std::to_string(first + 1);
        EXPECT_NE(out.find(pair), std::string::npos) << pair << "\n" << out.substr(0, 20000);
    }
    ASSERT_TRUE(host.healthy(why)) << why;
}

TEST(ListenAddress, RefusesWhatIsNoAddressOrRange)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--listen-address", "localhost"}, {"--listen-address", "1.2.3.4;x"}, {"--listen-address", "1.2.3.999"},
        {"--rtp-ports", "40000-20000"},    {"--rtp-ports", "20000"},          {"--rtp-ports", "20000-70000"},
        {"--rtp-ports", "a-b"},
    };
    TestSupport::CTempFolder folder;
    for (const std::vector<std::string>& flag : cases) {
        std::vector<std::string> args{FLUMEN_HOST_BINARY, "--media", folder.path(), "--config", folder.file("c")};
        args.insert(args.end(), flag.begin(), flag.end());
        std::string output;
        EXPECT_EQ(Host::runProgram(args, output), 2) << flag[0] << " " << flag[1] << "\n" << output;
        EXPECT_NE(output.find("flumen-host: " + flag[0] + " "), std::string::npos) << output;
    }
}

#endif

} // namespace
