/*
 * Runs the real flumen-host binary as a child process and judges it from outside: by its console
 * output, its exit code, the files in its config folder and whether its ports accept connections.
 * A typical test picks ports, starts the host in a temporary config folder, waits for the word
 * "running", searches the captured output, then signals the host and waits before reading the exit
 * code. Runs that are meant to end by themselves go through runProgram, which hands back exit code
 * and output together. The codes keep the outcomes apart: 0 for a clean stop or the help text, 1
 * for a start that failed, 2 for a refused command line. The tests are compiled only where
 * FLUMEN_HOST_BINARY names the program.
 */
#include "WarningLines.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <Tessel/SockAcceptor.h>
#include <Tessel/SockAddr.h>
#include <Tessel/SockDgram.h>
#include <Tessel/SockStream.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::freeTcpPort;

// Tells a listener that is really open from one that is merely printed: it succeeds only if a TCP
// connection to the port on loopback is made. The port is narrowed to 16 bits, so callers must
// pass a real port number.
bool acceptsConnections(int port)
{
    Tessel::CSockStream peer;
    return peer.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 10000) == 0;
}

using HostTest::warningLines;

// Counts by searching again one character after each hit, so overlapping matches count too: "aa"
// occurs twice in "aaa". An empty part would match at every position and give the text's length
// plus one.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// flumen-host starts with nothing but --media (and ports), prints its start
// block (play URLs, login) on a console free of warnings, listens for RTSP,
// and stops with exit code 0 on SIGINT and SIGTERM. With --log-level info it
// also says what it registered and, once, which optional components the
// build lacks.
TEST(HostProgram, StartsAndStopsCleanlyOnSignals)
{
    std::string media = TestSupport::testMediaDir();
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // One run per signal, and the log level rides along: the SIGINT run stays at the default
    // level, the SIGTERM run is the verbose one. Both levels are thus covered without a third
    // start.
    for (int signalNumber : {SIGINT, SIGTERM}) {
        const bool verbose = signalNumber == SIGTERM;
        // Made inside the loop, so each run begins without earlier state and the host has to
        // create its first password file again.
        TestSupport::CTempFolder config;
        const int port = freeTcpPort();
        const int tlsPort = freeTcpPort();
        ASSERT_GT(port, 0);
        Host::CChildProcess host;
        const int hlsPort = TestSupport::freeTcpPortPair();
        const int hlsTlsPort = TestSupport::freeTcpPortPair();
        const int httpPort = freeTcpPort();
        const int rtmpPort = freeTcpPort();
        const int flvPort = freeTcpPort();
        const int webrtcPort = freeTcpPort();
        // All listeners get explicit ports, so the run does not depend on whether a default port
        // is free on the test machine. A collision would put a "did not start" line where a URL is
        // expected below.
        std::vector<std::string> args = {FLUMEN_HOST_BINARY, "--media", media, "--config", config.path(),
                                         "--rtsp-port", std::to_string(port), "--rtsps-port", std::to_string(tlsPort),
                                         "--hls-port", std::to_string(hlsPort), "--hls-tls-port",
                                         std::to_string(hlsTlsPort), "--http-port", std::to_string(httpPort),
                                         "--rtmp-port", std::to_string(rtmpPort), "--flv-port",
                                         std::to_string(flvPort), "--flvs-port", std::to_string(freeTcpPort()),
                                         "--webrtc-port", std::to_string(webrtcPort), "--webrtcs-port",
                                         std::to_string(freeTcpPort()), "--rtc-port",
                                         std::to_string(TestSupport::freeUdpPort())};
        if (verbose)
            args.insert(args.end(), {"--log-level", "info"});
        ASSERT_EQ(host.start(args), 0);
        // The checks that follow read the output without waiting again, so they rely on the start
        // block being out by the time "running" appears.
        ASSERT_TRUE(host.waitForOutput("running", 60000)) << host.output();
        // Shared by the rtsp and rtsph forms, because the HTTP tunnel is reached on the RTSP port
        // itself; the WebSocket URL uses that port as well.
        const std::string path = "127.0.0.1:" + std::to_string(port) + "/cam/realmonitor?channel=1&subtype=0";
        // The braces only compile while every element is a std::string. A bare literal added here
        // would mix two types and break the deduction, so wrap it in std::string.
        for (const std::string& url : {"rtsp://" + path, "rtsph://" + path, "ws://127.0.0.1:" + std::to_string(port) +
                                                                                 "/rtspoverwebsocket",
                                       "rtsps://127.0.0.1:" + std::to_string(tlsPort) +
                                           "/cam/realmonitor?channel=1&subtype=0",
                                       "http://127.0.0.1:" + std::to_string(hlsPort) + "/live/ch1_0.m3u8",
                                       "https://127.0.0.1:" + std::to_string(hlsTlsPort) + "/live/ch1_0.m3u8",
                                       "http://127.0.0.1:" + std::to_string(flvPort) + "/live/1.flv",
                                       "ws://127.0.0.1:" + std::to_string(flvPort) + "/live/1.flv",
                                       "http://127.0.0.1:" + std::to_string(httpPort) +
                                           "/live/realmonitor.xav?channel=1&subtype=0",
                                       "webrtc://127.0.0.1/live/ch1_0 via http://127.0.0.1:" +
                                           std::to_string(webrtcPort) + "/webrtc/play/",
                                       "player.html#sig=http://127.0.0.1:" + std::to_string(webrtcPort) + "&url=",
                                       "rtmp://127.0.0.1:" + std::to_string(rtmpPort) + "/live/pub",
                                       "in the owner-only file " + config.file("stream-urls")})
            EXPECT_NE(host.output().find(url), std::string::npos) << url << "\n" << host.output();
        // A printed URL proves only that the block was formatted; these three connections show
        // that the ports behind the URLs are open.
        EXPECT_TRUE(acceptsConnections(port)) << host.output();
        EXPECT_TRUE(acceptsConnections(webrtcPort)) << "WebRTC signalling, on without a flag\n" << host.output();
        EXPECT_TRUE(acceptsConnections(httpPort)) << "the private HTTP server's own listener\n" << host.output();
        EXPECT_NE(host.output().find("channel 1"), std::string::npos) << host.output();
        EXPECT_NE(host.output().find("default.mp4"), std::string::npos) << host.output();
        // The block names the login and the file with the first password,
        // never the password.
        EXPECT_NE(host.output().find("login: user admin, first password in " + config.file("initial-admin-password")),
                  std::string::npos)
            << host.output();
        std::string password;
        ASSERT_TRUE(TestSupport::readFile(config.file("initial-admin-password"), password));
        // Keeps the first line only, since the line break is not part of the password. Without a
        // line break, find gives npos and substr keeps the whole text.
        password = password.substr(0, password.find('\n'));
        // Needed before the search below: an empty string is found at position 0 of any text, so
        // an empty file would be reported as a printed password.
        ASSERT_FALSE(password.empty());
        EXPECT_EQ(host.output().find(password), std::string::npos) << host.output();
        // Holds for the verbose run too: info lines are allowed there, warnings are not.
        EXPECT_EQ(warningLines(host.output()), "") << host.output();
        if (verbose) {
            for (const char* name : {"ConfigManager", "Vantor", "WebApp", "UserManager2", "SecurityUnit::TokenCenter"})
                EXPECT_NE(host.output().find(name), std::string::npos) << name << "\n" << host.output();
            // Counted rather than searched for, because a second copy of the line would be a
            // failure as well.
            EXPECT_EQ(occurrences(host.output(), "optional components absent: PsMulticast, PliantAdaptEncode"), 1u)
                << host.output();
        } else {
            EXPECT_EQ(host.output().find("I "), std::string::npos) << "info lines at the default level\n"
                                                                   << host.output();
        }
        ASSERT_EQ(host.signal(signalNumber), 0);
        // The exit code and the final "stopped" line are only meaningful once the process has
        // ended, so the wait has to come before both checks.
        ASSERT_TRUE(host.wait(60000)) << host.output();
        EXPECT_EQ(host.exitCode(), 0) << host.output();
        EXPECT_NE(host.output().find("stopped"), std::string::npos) << host.output();
    }
}

// A port another program holds: the block says which listener did not
// start, why, and which flag moves it. A taken TLS, WebRTC or WebRTC media
// port leaves RTSP serving; a taken RTSP port ends the start with exit code 1.
TEST(HostProgram, NamesTheListenerWhosePortIsTaken)
{
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // Keeps its port for the whole test: the first host needs it taken for RTSPS and WebRTC, and
    // the last run needs it taken for RTSP.
    Tessel::CSockAcceptor holder;
    ASSERT_EQ(holder.Open(Tessel::CSockAddrStorage("0.0.0.0", 0)), 0);
    Tessel::CSockAddrStorage held;
    ASSERT_EQ(holder.GetLocalAddr(held), 0);
    const std::string taken = std::to_string(held.GetPort());
    TestSupport::CTempFolder config;
    const std::string port = std::to_string(freeTcpPort());
    {
        Host::CChildProcess host;
        // The same taken port goes to two listeners, so one start shows that each failure is
        // reported by itself, with its own name and its own flag.
        ASSERT_EQ(host.start({FLUMEN_HOST_BINARY, "--media", TestSupport::testMediaDir(), "--config", config.path(),
                              "--rtsp-port", port, "--rtsps-port", taken, "--http-port",
                              std::to_string(freeTcpPort()), "--webrtc-port", taken, "--webrtcs-port",
                              std::to_string(freeTcpPort()), "--rtc-port", std::to_string(TestSupport::freeUdpPort())}),
                  0);
        ASSERT_TRUE(host.waitForOutput("running", 60000)) << host.output();
        EXPECT_NE(host.output().find("the RTSPS listener did not start on port " + taken + ": port " + taken +
                                     " is in use by another program; --rtsps-port N picks another port"),
                  std::string::npos)
            << host.output();
        EXPECT_NE(host.output().find("the WebRTC listener did not start on port " + taken + ": port " + taken +
                                     " is in use by another program; --webrtc-port N picks another port"),
                  std::string::npos)
            << host.output();
        // A listener that is down must also lose its URLs: no rtsps address, and no page line that
        // would point at the dead signalling port.
        EXPECT_EQ(host.output().find("rtsps://"), std::string::npos) << host.output();
        EXPECT_EQ(host.output().find("player.html#sig="), std::string::npos) << host.output();
        EXPECT_NE(host.output().find("rtsp://127.0.0.1:" + port), std::string::npos) << host.output();
        ASSERT_EQ(host.signal(SIGTERM), 0);
        ASSERT_TRUE(host.wait(60000));
        EXPECT_EQ(host.exitCode(), 0) << host.output();
    }
    {
        // A taken WebRTC media port (UDP) keeps the signalling listeners down, and they say so.
        Tessel::CSockDgram udpHolder;
        // Held over UDP this time, since the media port is a datagram port and a TCP holder would
        // not block it.
        ASSERT_EQ(udpHolder.Open(Tessel::CSockAddrStorage("0.0.0.0", 0)), 0);
        Tessel::CSockAddrStorage udpHeld;
        ASSERT_EQ(udpHolder.GetLocalAddr(udpHeld), 0);
        const std::string media = std::to_string(udpHeld.GetPort());
        // This port is free, so the signalling listener can only be down because of the media
        // port. The message expected for it below therefore gives that cause and not "in use".
        const std::string signalling = std::to_string(freeTcpPort());
        Host::CChildProcess host;
        ASSERT_EQ(host.start({FLUMEN_HOST_BINARY, "--media", TestSupport::testMediaDir(), "--config", config.path(),
                              "--rtsp-port", std::to_string(freeTcpPort()), "--rtsps-port",
                              std::to_string(freeTcpPort()), "--http-port", std::to_string(freeTcpPort()),
                              "--webrtc-port", signalling, "--webrtcs-port", std::to_string(freeTcpPort()),
                              "--rtc-port", media}),
                  0);
        ASSERT_TRUE(host.waitForOutput("running", 60000)) << host.output();
        EXPECT_NE(host.output().find("the WebRTC media (UDP) listener did not start on port " + media + ": port " +
                                     media + " (UDP) is in use by another program; --rtc-port N picks another port"),
                  std::string::npos)
            << host.output();
        EXPECT_NE(host.output().find("the WebRTC listener did not start on port " + signalling +
                                     ": the WebRTC media port (--rtc-port) did not open; --webrtc-port N"),
                  std::string::npos)
            << host.output();
        ASSERT_EQ(host.signal(SIGTERM), 0);
        ASSERT_TRUE(host.wait(60000));
        EXPECT_EQ(host.exitCode(), 0) << host.output();
    }
    std::string output;
    // Without RTSP the host gives up instead of running on, so there is no "running" to wait for
    // and no signal to send; the program ends by itself and its exit code is the result.
    EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--media", TestSupport::testMediaDir(), "--config", config.path(),
                                "--rtsp-port", taken, "--rtsps-port", std::to_string(freeTcpPort())},
                               output),
              1);
    EXPECT_NE(output.find("the RTSP listener did not start on port " + taken + ": port " + taken +
                          " is in use by another program; --rtsp-port N picks another port"),
              std::string::npos)
        << output;
}

// A second host given the WebRTC media port of a running one does not share
// it: like a taken TCP port, its start block names the port and the flag
// that moves it, and it runs without WebRTC (its signalling stays down too)
// while the first host's WebRTC is untouched. Its RTSP table's RTP range,
// held by another program here, is named with the setting that moves it.
TEST(HostProgram, SecondHostNamesTheTakenRtcPortAndRtpRange)
{
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // Chosen once and captured by the lambda below, which gives both hosts the same media port.
    // That clash is the point of the test.
    const std::string rtcPort = std::to_string(TestSupport::freeUdpPort());
    // The ports picked inside the lambda are fresh on every call, so the hosts do not compete for
    // them. The config folder and the RTSP and signalling ports are parameters because the checks
    // need to know them.
    auto hostArgs = [&](const std::string& config, const std::string& rtspPort, const std::string& webrtcPort) {
        return std::vector<std::string>{FLUMEN_HOST_BINARY, "--media", TestSupport::testMediaDir(), "--config", config,
                                        "--rtsp-port", rtspPort, "--rtsps-port", std::to_string(freeTcpPort()),
                                        "--http-port", std::to_string(freeTcpPort()), "--webrtc-port", webrtcPort,
                                        "--webrtcs-port", std::to_string(freeTcpPort()), "--rtc-port", rtcPort};
    };
    TestSupport::CTempFolder firstConfig;
    const int firstSignalling = freeTcpPort();
    Host::CChildProcess first;
    ASSERT_EQ(first.start(hostArgs(firstConfig.path(), std::to_string(freeTcpPort()), std::to_string(firstSignalling))),
              0);
    ASSERT_TRUE(first.waitForOutput("running", 60000)) << first.output();
    // Confirms that the first host has WebRTC up before the second starts. Otherwise the media
    // port might not be held, and the second host's failure would prove nothing.
    ASSERT_NE(first.output().find("player.html#sig="), std::string::npos) << first.output();

    // An even RTP port and its RTCP port, both held by this test.
    Tessel::CSockDgram rtpHolder;
    Tessel::CSockDgram rtcpHolder;
    int rtp = 0;
    // Tries up to 50 candidates; rtp stays 0 until both sockets of a pair are bound, which is also
    // what ends the loop early.
    for (int attempt = 0; attempt < 50 && rtp == 0; ++attempt) {
        const int candidate = TestSupport::freeUdpPortPair();
        // Rounds an odd candidate up to the next even number: 40001 becomes 40002, while 40000
        // stays. The rounded pair can reach past the one that was offered, so binding both ports
        // is what decides.
        const int even = candidate + (candidate & 1);
        if (candidate > 0 && rtpHolder.Open("0.0.0.0", static_cast<unsigned short>(even)) == 0) {
            // If the second port cannot be bound, the first is closed again, so that rtpHolder can
            // be opened on another port in the next attempt.
            if (rtcpHolder.Open("0.0.0.0", static_cast<unsigned short>(even + 1)) == 0)
                rtp = even;
            else
                rtpHolder.Close();
        }
    }
    ASSERT_NE(rtp, 0);
    TestSupport::CTempFolder secondConfig;
    const std::string rtspPort = std::to_string(freeTcpPort());
    // Written before the start, because the host reads its tables then. The range is exactly the
    // held pair, for example 40002 to 40003, which leaves the RTSP server no other pair to fall
    // back on.
    ASSERT_TRUE(TestSupport::writeFile(secondConfig.file("RTSP.json"),
                                       "{\"Enable\": true, \"Port\": " + rtspPort + ", \"RTP\": {\"StartPort\": " +
                                           std::to_string(rtp) + ", \"EndPort\": " + std::to_string(rtp + 1) + "}}"));
    const std::string secondSignalling = std::to_string(freeTcpPort());
    Host::CChildProcess second;
    ASSERT_EQ(second.start(hostArgs(secondConfig.path(), rtspPort, secondSignalling)), 0);
    ASSERT_TRUE(second.waitForOutput("running", 60000)) << second.output();
    EXPECT_NE(second.output().find("the WebRTC media (UDP) listener did not start on port " + rtcPort + ": port " +
                                   rtcPort + " (UDP) is in use by another program; --rtc-port N picks another port"),
              std::string::npos)
        << second.output();
    EXPECT_NE(second.output().find("the WebRTC listener did not start on port " + secondSignalling +
                                   ": the WebRTC media port (--rtc-port) did not open"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("player.html#sig="), std::string::npos) << second.output();
    // The message must offer both remedies, the flag and the two keys of the table, and give the
    // path of the table in this host's own config folder.
    EXPECT_NE(second.output().find("the RTSP server's RTP ports " + std::to_string(rtp) + "-" +
                                   std::to_string(rtp + 1) +
                                   " (UDP) cannot be had: every port pair of it is in use by other programs; "
                                   "--rtp-ports FIRST-LAST (or \"RTP\" \"StartPort\" and \"EndPort\" of " +
                                   secondConfig.file("RTSP.json") + ") pick others"),
              std::string::npos)
        << second.output();
    // Losing the RTP range does not stop the RTSP listener: its URL is still listed.
    EXPECT_NE(second.output().find("rtsp://127.0.0.1:" + rtspPort), std::string::npos) << second.output();
    // Asked while the second host is still running, so it shows that the failed attempt on the
    // media port did not bring down the first host's signalling.
    EXPECT_TRUE(acceptsConnections(firstSignalling)) << first.output();
    ASSERT_EQ(second.signal(SIGTERM), 0);
    ASSERT_TRUE(second.wait(60000));
    EXPECT_EQ(second.exitCode(), 0) << second.output();
    ASSERT_EQ(first.signal(SIGTERM), 0);
    ASSERT_TRUE(first.wait(60000));
    EXPECT_EQ(first.exitCode(), 0) << first.output();
}

// Every table file the host (or the library through it) reads, cut short
// by the operator: the host does not start, names the file with the line
// and column, and leaves its bytes as they were. An RTSP table that is JSON
// but no object is refused the same way, not replaced by defaults.
TEST(HostProgram, RefusesToStartOnATableFileItCannotRead)
{
    if (TestSupport::testMediaFile("default.mp4").empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // The trailing space counts. This text is 26 characters long and the list below 34, and the
    // parser is expected to report the column just past the end: 27 and 35. Changing either text
    // means changing the column expected for it.
    const std::string cutObject = "{ \"Enable\": true, \"Port\": ";
    const std::string cutList = "[ { \"Enable\": true, \"Channel\": 1, ";
    // One damaged table: the file's name without its extension, the bytes written to it, and what
    // the output must say directly after the file's path.
    struct Case {
        const char* table;
        std::string text;
        std::string named; // what the output says of it
    };
    std::vector<Case> cases;
    // These tables hold a JSON object and so get the cut object; the next group holds lists and
    // gets the cut list. A new table belongs in the group that matches its outermost bracket.
    for (const char* table : {"RTSP", "Qos", "NTP", "Multicast", "MultiRTPAV", "MultiRTPOX", "MultiPS", "MultiHPV",
                              "PliantAdaptEncode", "RemoteDebug", "HlsKey", "HttpOxKey"})
        cases.push_back({table, cutObject, ": line 1, column 27: "});
    for (const char* table : {"Encode", "RemoteChannel", "RemoteDevice", "RelayChannel", "RelayPush", "RtmpPush",
                              "RelayUdp"})
        cases.push_back({table, cutList, ": line 1, column 35: "});
    // Valid JSON of the wrong shape, so there is no line or column to report; the message names
    // the missing object instead.
    cases.push_back({"RTSP", "[1, 2]", " holds no JSON object; it is left as it is"});
    for (const Case& c : cases) {
        // A fresh folder for each case leaves one bad file per start, so the refusal can only come
        // from the table under test.
        TestSupport::CTempFolder config;
        const std::string file = config.file(std::string(c.table) + ".json");
        ASSERT_TRUE(TestSupport::writeFile(file, c.text));
        std::string output;
        EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--media", TestSupport::testMediaDir(), "--config",
                                    config.path(), "--rtsp-port", std::to_string(freeTcpPort()), "--rtsps-port",
                                    std::to_string(freeTcpPort()), "--http-port", std::to_string(freeTcpPort())},
                                   output),
                  1)
            << c.table << "\n" << output;
        // Path and message are searched as one string, which ties the position to this file and
        // not to some other line of the output.
        EXPECT_NE(output.find(file + c.named), std::string::npos) << c.table << "\n" << output;
        EXPECT_NE(output.find("left as it is"), std::string::npos) << c.table << "\n" << output;
        std::string kept;
        ASSERT_TRUE(TestSupport::readFile(file, kept));
        // Compares the whole content, so reformatting the file or filling it up with defaults
        // would fail just as losing it would.
        EXPECT_EQ(kept, c.text) << c.table;
        std::error_code ec;
        // No ".new" file may be left beside the table either. The overload with an error code is
        // used so that a file system error does not throw out of the test.
        EXPECT_FALSE(std::filesystem::exists(file + ".new", ec)) << c.table;
    }
}

// --channel serves the files given as channels 1..N, without a media
// folder or device description; ffprobe reads the second one.
TEST(HostProgram, ServesChannelFilesGivenOnTheCommandLine)
{
    // The two files differ in codec, and that is what lets the probe below tell channel 2 from
    // channel 1.
    const std::string avc = TestSupport::testMediaFile("h264_aac.mp4");
    const std::string hevc = TestSupport::testMediaFile("h265_aac.mp4");
    if (avc.empty() || hevc.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    TestSupport::CTempFolder config;
    const int port = freeTcpPort();
    Host::CChildProcess host;
    // Authentication is switched off because the URL given to ffprobe carries no user or password.
    ASSERT_EQ(host.start({FLUMEN_HOST_BINARY, "--channel", avc, "--channel", hevc, "--config", config.path(),
                          "--rtsp-port", std::to_string(port), "--rtsps-port", std::to_string(freeTcpPort()),
                          "--rtsp-auth", "none", "--http-port", std::to_string(freeTcpPort())}),
              0);
    ASSERT_TRUE(host.waitForOutput("running", 60000)) << host.output();
    // No name was given for the file, so the channel is called after its number, which follows the
    // order of the --channel flags.
    EXPECT_NE(host.output().find("channel 2 \"Channel 2\": " + hevc), std::string::npos) << host.output();
    std::string probe;
    // Asks ffprobe for RTSP over TCP, so the media comes through the one connection and no UDP
    // ports are needed. Its JSON goes into probe, where the codec name is looked up with its
    // quotes.
    ASSERT_EQ(Host::runProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams", "-of", "json",
                                "rtsp://127.0.0.1:" + std::to_string(port) + "/cam/realmonitor?channel=2&subtype=0"},
                               probe, 60000),
              0)
        << probe;
    EXPECT_NE(probe.find("\"hevc\""), std::string::npos) << probe;
    ASSERT_EQ(host.signal(SIGTERM), 0);
    ASSERT_TRUE(host.wait(60000));
    EXPECT_EQ(host.exitCode(), 0) << host.output();
}

// --help names every flag with its default.
TEST(HostProgram, HelpListsEveryFlagWithItsDefault)
{
    std::string output;
    ASSERT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--help"}, output), 0);
    // Each text is searched for separately, so most entries show only that a flag or a default
    // appears somewhere. The --webrtc-port entry ties flag and default together and depends on the
    // exact column spacing of the help text.
    for (const char* text : {"--media DIR", "--channel FILE", "--config DIR", "--device FILE", "--rtsp-port N",
                             "default 8554", "--rtsps-port N", "default 8555", "--rtsp-auth A", "digest (default)",
                             "--log-level L", "warn (default)", "~/.config/flumen-host", "--help",
                             "--webrtc-port N    WebRTC signalling port (default 8090)", "its TLS port (8091)"})
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
}

// Separates two kinds of refusal: a command line that is wrong in itself ends with code 2, while a
// well-formed one whose media folder lacks default.mp4 ends with code 1. Either way the output
// must name what was wrong.
TEST(HostProgram, RefusesBadArguments)
{
    TestSupport::CTempFolder folder;
    std::string output;
    EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY}, output), 2);
    EXPECT_NE(output.find("usage"), std::string::npos) << output;
    // One value for each way a port can be bad: below the range, just above 65535, digits followed
    // by a letter, and empty. The letter case fails if parsing merely stops at the first non-digit
    // and accepts 85.
    for (const char* port : {"0", "65536", "85x", ""}) {
        // The folder is empty here too, yet code 2 is expected and not 1: the bad port has to be
        // refused before the missing media ends the start.
        EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--media", folder.path(), "--rtsp-port", port}, output), 2)
            << port;
        EXPECT_NE(output.find("--rtsp-port"), std::string::npos) << output;
    }
    // A media folder without default.mp4: a clear error, no hang.
    EXPECT_EQ(Host::runProgram({FLUMEN_HOST_BINARY, "--media", folder.path(), "--config", folder.file("c")}, output), 1);
    EXPECT_NE(output.find("default.mp4"), std::string::npos) << output;
}

#endif

} // namespace
