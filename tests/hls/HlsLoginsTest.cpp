// Digest logins of clients that open a new connection for every request
// (GStreamer's HLS, players behind one NAT, curl run after curl): one
// address logs in as often as it likes on HLS, HLS over TLS and WebRTC
// signalling, GStreamer plays a minute of live HLS with the login, and a
// recording's segments and an ffmpeg seek into it are served with the login
// on although every request comes on a connection of its own.
#include "RecordingHostSuite.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using HlsTest::run;

// The status codes of `count` curl runs one after the other for each of
// the argument lists, the lists' runs all at once; codes[i] are those of
// args[i]. Each run is a process of its own, so each request a new
// connection.
std::vector<std::vector<std::string>> codesOfCurlsInTurn(int count,
                                                         const std::vector<std::vector<std::string>>& args)
{
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        line += "(for i in $(seq " + std::to_string(count) + "); do curl -sS --max-time 20 -o /dev/null -w '" +
                std::to_string(i) + " %{http_code}\\n'";
        for (const std::string& a : args[i]) line += " '" + a + "'";
        line += "; done) & ";
    }
    line += "wait";
    std::string output;
    run({"sh", "-c", line}, output, 600000);
    std::vector<std::vector<std::string>> codes(args.size());
    std::istringstream lines(output);
    size_t list = 0;
    for (std::string code; lines >> list >> code;)
        if (list < codes.size()) codes[list].push_back(code);
    return codes;
}

// The line of the playlist that names a segment of its (the first ".ts").
std::string firstSegmentLine(const std::string& playlist, int index)
{
    const std::string mark = "_seg_" + std::to_string(index) + ".ts";
    const size_t at = playlist.find(mark);
    if (at == std::string::npos) return {};
    const size_t begin = playlist.rfind('\n', at) + 1;
    return playlist.substr(begin, at + mark.size() - begin);
}

class HlsLogins : public HlsTest::RecordingHostSuite<HlsLogins> {
protected:
    static void SetUpTestSuite()
    {
        // A 40 s recording made of the 4 s clip; Digest on HLS and on WebRTC
        // signalling (the hosts' defaults, named).
        startSuiteHost({"flumen-login-media", "HLS2", 9, {"--hls-auth", "digest", "--webrtc-auth", "digest"}, false});
    }
};

// 200 curl --digest runs in turn from 127.0.0.1 on each server, then on
// HLS and signalling at once (viewers behind one NAT): every one logs in
// (signalling then refuses the offer's SDP, 400). Once, each HLS login left
// a nonce in the store that outlived it, and after about 63 of them every
// new challenge of the address, signalling's too, was pushed out before
// its answer.
TEST_F(HlsLogins, TwoHundredLoginsInTurnFromOneAddressAllLogIn)
{
    const std::string body = R"({"streamurl":"webrtc://127.0.0.1/live/ch1_0","sdp":"v=0"})";
    const std::vector<std::string> plainHls{"--digest", "-u", login(), url("/live/ch1_0.m3u8")};
    const std::vector<std::string> tlsHls{"--cacert", s_host->tlsIdentityPath(), "--digest", "-u", login(),
                                          "https://127.0.0.1:" + std::to_string(s_host->hlsTlsPort()) +
                                              "/live/ch1_0.m3u8"};
    const std::vector<std::string> plainSignalling{
        "--digest", "-u", login(), "-d", body,
        "http://127.0.0.1:" + std::to_string(s_host->webrtcPort()) + "/webrtc/play/"};
    const std::vector<std::string> tlsSignalling{
        "--cacert", s_host->tlsIdentityPath(), "--digest", "-u", login(), "-d", body,
        "https://127.0.0.1:" + std::to_string(s_host->webrtcsPort()) + "/webrtc/play/"};
    struct Run {
        const char* name;
        std::vector<std::vector<std::string>> args;
        std::vector<std::string> loggedIn;
    } runs[] = {
        {"HLS", {plainHls}, {"200"}},
        {"HLS over TLS", {tlsHls}, {"200"}},
        {"WebRTC signalling", {plainSignalling}, {"400"}},
        {"WebRTC signalling over TLS", {tlsSignalling}, {"400"}},
        {"HLS and signalling at once", {plainHls, plainSignalling, tlsHls}, {"200", "400", "200"}},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        const std::vector<std::vector<std::string>> codes = codesOfCurlsInTurn(200, r.args);
        for (size_t i = 0; i < codes.size(); ++i) {
            ASSERT_EQ(codes[i].size(), 200u) << i;
            const auto refused = std::find_if(codes[i].begin(), codes[i].end(),
                                              [&](const std::string& c) { return c != r.loggedIn[i]; });
            EXPECT_EQ(std::count(codes[i].begin(), codes[i].end(), r.loggedIn[i]), 200)
                << i << ": the first refused is run " << refused - codes[i].begin();
        }
    }
}

// The pts ("H:MM:SS.nnnnnnnnn") of the first frame the named fakesink
// reports in gst-launch's -v output; -1 when none yet.
double firstPtsOf(const std::string& output, const std::string& sink)
{
    const size_t line = output.find(sink + ": last-message = chain");
    const size_t at = line == std::string::npos ? line : output.find("pts: ", line);
    if (at == std::string::npos) return -1;
    int h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(output.c_str() + at + 5, "%d:%d:%lf", &h, &m, &sec) != 3) return -1;
    return h * 3600.0 + m * 60.0 + sec;
}

// How gst-launch writes a pts, up to its whole seconds.
std::string ptsText(double seconds)
{
    const long whole = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "pts: %ld:%02ld:%02ld.", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

// GStreamer's HLS opens a connection for every segment and answers each
// 401 with the login of the URI: a minute of the live stream plays, as the
// video sink's frames tell (their pts, not the clock).
TEST_F(HlsLogins, GStreamerPlaysAMinuteOfLiveHlsWithTheLogin)
{
    if (!Host::programAvailable("gst-launch-1.0")) FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 missing";
    Host::CChildProcess player;
    ASSERT_EQ(player.start({"gst-launch-1.0", "-v", "playbin", "uri=" + url("/live/ch1_0.m3u8", true),
                            "audio-sink=fakesink sync=false", "video-sink=fakesink name=vsink silent=false sync=false"}),
              0);
    // Bounds for a loaded machine; the wait ends with the frame it waits for.
    ASSERT_TRUE(player.waitForOutput("vsink: last-message = chain", 60000)) << player.output();
    const double first = firstPtsOf(player.output(), "vsink");
    ASSERT_GE(first, 0) << player.output();
    const bool minute = player.waitForOutput(ptsText(first + 60), 240000);
    const std::string output = player.output();
    player.signal(SIGINT);
    player.wait(10000);
    EXPECT_TRUE(minute) << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output.substr(0, 4000);
}

// A recording's playlist on one connection, then some of its segments on
// a new one each, with its own 401 and answer: each is served, holding its
// own slice.
TEST_F(HlsLogins, RecordingSegmentsEachOnANewConnection)
{
    std::string playlist;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", "--digest", "-u", login(), url("/vod/rec1.m3u8")}, playlist),
              0)
        << playlist;
    ASSERT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
    TestSupport::CTempFolder out;
    for (int n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        const std::string segment = firstSegmentLine(playlist, n);
        ASSERT_FALSE(segment.empty()) << playlist;
        std::string trace;
        ASSERT_EQ(run({"curl", "-sS", "-v", "--max-time", "30", "--digest", "-u", login(), "-o", out.file("s.ts"),
                       "-w", "%{http_code}", segmentUrl(segment)},
                      trace),
                  0)
            << trace;
        EXPECT_NE(trace.find("< HTTP/1.1 401"), std::string::npos) << trace;
        EXPECT_EQ(trace.substr(trace.size() - 3), "200") << trace;
        std::string probe;
        ASSERT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0",
                       out.file("s.ts")},
                      probe),
                  0)
            << probe;
        EXPECT_GE(std::atof(probe.c_str()), 4.0 * n - 0.1) << probe;
    }
}

// ffmpeg seeks into the recording with the login, every request on a new
// connection: it plays from about 24 s on, without a refused segment.
TEST_F(HlsLogins, FfmpegSeeksIntoARecordingWithTheLogin)
{
    for (const char* seek : {"4", "24"}) {
        SCOPED_TRACE(seek);
        std::string output;
        ASSERT_EQ(run({"ffmpeg", "-hide_banner", "-nostdin", "-http_persistent", "0", "-copyts", "-ss", seek, "-i",
                       url("/vod/rec1.m3u8", true), "-t", "5", "-map", "0:v", "-vf", "showinfo", "-f", "null", "-"},
                      output),
                  0)
            << output;
        const size_t pts = output.find("pts_time:");
        ASSERT_NE(pts, std::string::npos) << output;
        const double first = std::atof(output.c_str() + pts + 9);
        EXPECT_GE(first, std::atof(seek) - 4.0) << output;
        EXPECT_LE(first, std::atof(seek) + 4.0) << output;
        EXPECT_EQ(output.find("Failed to open segment"), std::string::npos) << output;
        EXPECT_EQ(output.find("HTTP error"), std::string::npos) << output;
    }
}

#endif

} // namespace
