// flumen-host's recordings as HLS playback, as ffprobe, ffmpeg, curl and
// openssl see it: a complete VOD playlist of the recording's slices, every
// frame of the recording once, a segment fetched out of order holding its
// own slice, a seek by start time, and AES-128 segments that decrypt.
#include "PlaylistText.h"
#include "RecordingHostSuite.h"
#include "support/DebugConsole.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Http/Hls/Segments/SegmentFactory.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

using HlsTest::run;

// The serial number of the hosts the tests start of their own.
const char* const serial = "VOD1";
const std::string aesKey = "fedcba9876543210";

double durationOf(const std::string& url)
{
    std::string out;
    if (run({"ffprobe", "-v", "error", "-rw_timeout", "20000000", "-show_entries", "format=duration", "-of",
             "csv=p=0", url},
            out) != 0)
        return -1;
    return std::atof(out.c_str());
}

// "rec1-<digits>", the recording's name in the URI of its first slice
// (rec1-<digits>_seg_0.ts); empty when the playlist lists none.
std::string firstSliceStem(const std::string& playlist)
{
    const size_t end = playlist.find("_seg_0.ts");
    if (end == std::string::npos) return {};
    const size_t begin = playlist.rfind("rec1-", end);
    if (begin == std::string::npos || begin + 5 == end) return {};
    for (size_t i = begin + 5; i < end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(playlist[i]))) return {};
    return playlist.substr(begin, end - begin);
}

class HlsPlayback : public HlsTest::RecordingHostSuite<HlsPlayback> {
protected:
    static void SetUpTestSuite()
    {
        // A 60 s recording made of the 4 s clip.
        s_debugPort = TestSupport::freeTcpPort();
        startSuiteHost({"flumen-vod-media", serial, 14, {"--hls-auth", "none", "--debug-port", std::to_string(s_debugPort)},
                        true});
        if (s_why.empty()) s_recordingDuration = durationOf(s_media->file("rec1.mp4"));
    }

    inline static double s_recordingDuration = 0;
    inline static int s_debugPort = -1;
};

TEST_F(HlsPlayback, VodPlaylistListsEverySliceWithTheRecordingsDuration)
{
    std::string playlist;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", url("/vod/rec1.m3u8")}, playlist), 0) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-PLAYLIST-TYPE:VOD"), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
    // Slices of about four seconds (tsvodduration) from key frames.
    const std::string entry = "#EXTINF:";
    double sum = 0;
    int count = 0;
    for (size_t at = playlist.find(entry); at != std::string::npos; at = playlist.find(entry, at + 1)) {
        sum += std::atof(playlist.c_str() + at + entry.size());
        ++count;
    }
    EXPECT_GE(count, 14) << playlist;
    EXPECT_NEAR(sum, s_recordingDuration, 0.5) << playlist;
    const double probed = durationOf(url("/vod/rec1.m3u8"));
    EXPECT_NEAR(probed, s_recordingDuration, 4.1);
}

// "hls -s vod" on the host's debug console prints the frames the playback
// source reads; "hls -s" stops it.
TEST_F(HlsPlayback, ConsoleStreamPrintShowsThePlaybackSourcesFrames)
{
    std::string output;
    ASSERT_TRUE(TestSupport::typeOnDebugConsole(s_debugPort, {"hls -s vod"}, output)) << output;
    ASSERT_TRUE(s_host->waitForOutput("stream = vod", 10000));
    std::string playlist;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", url("/vod/rec1.m3u8")}, playlist), 0) << playlist;
    const size_t first = playlist.find(".ts");
    ASSERT_NE(first, std::string::npos) << playlist;
    const size_t start = playlist.rfind('\n', first) + 1;
    const std::string segment = playlist.substr(start, first + 3 - start);
    TestSupport::CTempFolder out;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", "-o", out.file("first.ts"), segmentUrl(segment)}, output), 0)
        << output;
    // The print line names the playback source's frame handler.
    EXPECT_TRUE(s_host->waitForOutput("CHlsVodStreamSource::handle_frame", 20000));
    EXPECT_TRUE(s_host->waitForOutput("], frame_type=", 1000));
    ASSERT_TRUE(TestSupport::typeOnDebugConsole(s_debugPort, {"hls -s"}, output)) << output;
    EXPECT_TRUE(s_host->waitForOutput("close stream print.", 10000));
}

TEST_F(HlsPlayback, WholeRecordingDecodesWithTheSourcesFrameCount)
{
    TestSupport::CTempFolder out;
    std::string output;
    ASSERT_EQ(run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", url("/vod/rec1.m3u8"),
                   "-map", "0", "-c", "copy", out.file("whole.ts")},
                  output, 120000),
              0)
        << output;
    EXPECT_TRUE(output.empty()) << output;
    const std::string source = s_media->file("rec1.mp4");
    EXPECT_EQ(TestSupport::countDecodedFrames(out.file("whole.ts"), "v:0"),
              TestSupport::countDecodedFrames(source, "v:0"));
    EXPECT_EQ(TestSupport::countDecodedFrames(out.file("whole.ts"), "a:0"),
              TestSupport::countDecodedFrames(source, "a:0"));
}

TEST_F(HlsPlayback, SegmentsOutOfOrderHoldTheirOwnSlice)
{
    std::string playlist;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", url("/vod/rec1.m3u8")}, playlist), 0) << playlist;
    const std::string stem = firstSliceStem(playlist);
    ASSERT_FALSE(stem.empty()) << playlist;
    const std::string prefix = "/vod/" + stem + "_seg_";
    TestSupport::CTempFolder out;
    // Forward past the next one, then back: each seeks the recording.
    for (int n : {7, 8, 3}) {
        SCOPED_TRACE(n);
        const std::string file = out.file('s' + std::to_string(n) + ".ts");
        std::string trace;
        ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", "-o", file, url(prefix + std::to_string(n) + ".ts")},
                      trace),
                  0)
            << trace;
        std::string probe;
        ASSERT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", file}, probe),
                  0)
            << probe;
        // Slices start at the key frames about every 4 s (2 s key frame interval).
        const double start = std::atof(probe.c_str());
        EXPECT_GE(start, 4.0 * n - 0.1) << probe;
        EXPECT_LT(start, 4.0 * n + 2.1) << probe;
    }
}

TEST_F(HlsPlayback, SeekByStartTimeLandsWithinOneSegment)
{
    std::string output;
    ASSERT_EQ(run({"ffmpeg", "-hide_banner", "-nostdin", "-copyts", "-ss", "30", "-i", url("/vod/rec1.m3u8"), "-t",
                   "5", "-map", "0:v", "-vf", "showinfo", "-f", "null", "-"},
                  output),
              0)
        << output;
    const size_t pts = output.find("pts_time:");
    ASSERT_NE(pts, std::string::npos) << output;
    const double first = std::atof(output.c_str() + pts + 9);
    EXPECT_GE(first, 26.0) << output;
    EXPECT_LE(first, 34.0) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

TEST_F(HlsPlayback, Fmp4PlaybackHasItsInitSegmentAndEveryFrame)
{
    std::string playlist;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", url("/m4s/vod/rec1.m3u8")}, playlist), 0) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-VERSION:7"), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-PLAYLIST-TYPE:VOD"), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("_init.mp4\""), std::string::npos) << playlist;
    std::string probe;
    ASSERT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "compact",
                   url("/m4s/vod/rec1.m3u8")},
                  probe),
              0)
        << probe;
    EXPECT_NE(probe.find("codec_name=h264|width=640|height=360"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    TestSupport::CTempFolder out;
    std::string output;
    ASSERT_EQ(run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", url("/m4s/vod/rec1.m3u8"),
                   "-map", "0", "-c", "copy", out.file("whole.mp4")},
                  output, 120000),
              0)
        << output;
    EXPECT_TRUE(output.empty()) << output;
    const std::string source = s_media->file("rec1.mp4");
    EXPECT_EQ(TestSupport::countDecodedFrames(out.file("whole.mp4"), "v:0"),
              TestSupport::countDecodedFrames(source, "v:0"));
    EXPECT_EQ(TestSupport::countDecodedFrames(out.file("whole.mp4"), "a:0"),
              TestSupport::countDecodedFrames(source, "a:0"));
}

// hls.js in headless Chromium plays both playback forms and, set to the
// middle, resumes playing there.
TEST_F(HlsPlayback, HlsJsPlaysAndSeeksTsAndFmp4Playback)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    const bool ready = Host::programAvailable("chromium") && Host::programAvailable("node") &&
                       std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good() &&
                       std::ifstream(browserDir + "/node_modules/hls.js/package.json").good();
    if (!ready) FLUMEN_SKIP_OR_FAIL() << "chromium, node, playwright-core or hls.js (npm ci in tests/browser) missing";
    for (const char* path : {"/vod/rec1.m3u8", "/m4s/vod/rec1.m3u8"}) {
        SCOPED_TRACE(path);
        std::string output;
        ASSERT_EQ(run({"node", browserDir + "/hls_vod.js", "/usr/bin/chromium", url(path)}, output, 120000), 0)
            << output;
        Json::Value result;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream json(output.substr(output.rfind("\n{") == std::string::npos ? 0 : output.rfind("\n{") + 1));
        ASSERT_TRUE(Json::parseFromStream(reader, json, &result, &errors)) << output;
        ASSERT_FALSE(result.isMember("failure")) << output;
        EXPECT_TRUE(result["started"].asBool()) << output;
        EXPECT_NEAR(result["duration"].asDouble(), s_recordingDuration, 1.0) << output;
        EXPECT_EQ(result["fatal"].size(), 0u) << output;
        // Within two segments (4 s each) of the target, and playing on.
        EXPECT_NEAR(result["resumedAt"].asDouble(), result["target"].asDouble(), 8.0) << output;
        EXPECT_GE(result["advanced"].asDouble(), 3.0) << output;
        EXPECT_EQ(result["mediaError"].asInt(), 0) << output;
    }
}

// Playlist requests on keep-alive connections, in python3: "many N path"
// asks N times on one connection; "hold N path" opens N connections that
// each ask once and stay open. Prints the status codes seen, "200:N 503:M".
const char* const playlistClient = R"(
import socket, sys
mode, n, path, port = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
codes = {}
def ask(s):
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        d = s.recv(65536)
        if not d: return "eof"
        buf += d
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"): length = int(line.split(b":")[1])
    while len(rest) < length:
        d = s.recv(65536)
        if not d: break
        rest += d
    return head.split()[1].decode()
held = []
for i in range(n):
    if mode == "hold" or not held:
        s = socket.create_connection(("127.0.0.1", port)); s.settimeout(30); held.append(s)
    code = ask(held[-1])
    codes[code] = codes.get(code, 0) + 1
print(" ".join("%s:%d" % kv for kv in sorted(codes.items())))
)";

// The number in the last "VodSegments size: N" line the console's "hls -t"
// wrote; -1 when none came.
int vodStoreCount(CServedHost& host, int debugPort)
{
    std::string typed;
    const size_t before = host.outputNow().size();
    if (!TestSupport::typeOnDebugConsole(debugPort, {"hls -t"}, typed)) return -1;
    const std::string marker = "VodSegments size: ";
    for (int round = 0; round < 50; ++round) {
        const std::string text = host.outputNow();
        const size_t at = text.rfind(marker);
        if (at != std::string::npos && at >= before) return std::atoi(text.c_str() + at + marker.size());
        host.waitForOutput(marker, 200);
    }
    return -1;
}

// Every playlist request for a recording makes a store of its own, with its
// stream and threads: one connection asking 300 times keeps at most its
// bound of them, all connections together at most the server's, where a
// further one is refused with 503; a player is served as before afterwards.
TEST_F(HlsPlayback, PlaylistRequestsKeepTheStoresWithinTheirBounds)
{
    const int storesBefore = vodStoreCount(*s_host, s_debugPort);
    const int threadsBefore = s_host->threadCount();
    ASSERT_GE(storesBefore, 0);
    ASSERT_GT(threadsBefore, 0);
    const std::string port = std::to_string(s_host->hlsPort());
    std::string output;
    ASSERT_EQ(run({"python3", "-c", playlistClient, "many", "300", "/vod/rec1.m3u8", port}, output), 0) << output;
    EXPECT_EQ(output, "200:300\n");
    const int stores = vodStoreCount(*s_host, s_debugPort);
    EXPECT_GE(stores, 1);
    EXPECT_LE(stores, storesBefore + static_cast<int>(Ostrel::Flumen::SegmentStoreBounds::perConnection));
    // Each store owns a few threads at most; before the bound there were 300 more.
    EXPECT_LE(s_host->threadCount(), threadsBefore + 4 * static_cast<int>(Ostrel::Flumen::SegmentStoreBounds::perConnection));
    // The recordings the connection moved on from have 4 idle ticks (8 s),
    // not the 600 s of one a player may come back to.
    int left = stores;
    for (int round = 0; round < 40 && left > storesBefore + 1; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        left = vodStoreCount(*s_host, s_debugPort);
    }
    EXPECT_LE(left, storesBefore + 1);

    // One connection per store, each holding its own: the server's bound.
    const std::string held = std::to_string(Ostrel::Flumen::SegmentStoreBounds::perMap + 2);
    ASSERT_EQ(run({"python3", "-c", playlistClient, "hold", held, "/vod/rec1.m3u8", port}, output, 180000), 0)
        << output;
    EXPECT_EQ(output, "200:" + std::to_string(Ostrel::Flumen::SegmentStoreBounds::perMap) + " 503:2\n");
    EXPECT_LE(vodStoreCount(*s_host, s_debugPort), static_cast<int>(Ostrel::Flumen::SegmentStoreBounds::perMap));

    ASSERT_EQ(run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", url("/vod/rec1.m3u8"), "-t", "8",
                   "-map", "0:v", "-f", "null", "-"},
                  output),
              0)
        << output;
    EXPECT_TRUE(output.empty()) << output;
}

// An HlsKey table that cannot be used asks for encryption all the same: no
// stream is served, encrypted or plain, and the key is not logged.
TEST_F(HlsPlayback, UnusableKeyRefusesEveryStream)
{
    const std::string badKey = "tooShortKey42";
    const std::string goodKey = "0123456789abcdef";
    const std::vector<std::pair<const char*, std::string>> settings = {
        {"short key", R"({"Key": ")" + badKey + R"(", "Uri": "http://127.0.0.1:1/vod.key"})"},
        {"no key URI", R"({"Key": ")" + goodKey + R"("})"},
    };
    for (const auto& [name, text] : settings) {
        SCOPED_TRACE(name);
        CServedHost host;
        ASSERT_TRUE(TestSupport::writeFile(host.configFile("HlsKey.json"), text));
        host.setExtraArgs({"--media", s_media->path(), "--hls-auth", "none"});
        std::string why;
        ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, serial, why)) << why;
        EXPECT_TRUE(host.waitForOutput("the HlsKey table needs a 16-character Key", 5000));
        for (const char* path : {"/vod/rec1.m3u8", "/live/ch1_0.m3u8", "/m4s/live/ch1_0.m3u8", "/m4s/vod/rec1.m3u8",
                                 "/trunkedts/live/ch1_0.m3u8"}) {
            SCOPED_TRACE(path);
            std::string reply;
            EXPECT_EQ(run({"curl", "-sS", "-i", "--max-time", "20", host.hlsUrl(path)}, reply), 0) << reply;
            EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
            EXPECT_EQ(reply.find("#EXTM3U"), std::string::npos) << reply;
        }
        std::string output;
        EXPECT_NE(run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", host.hlsUrl("/vod/rec1.m3u8"), "-t",
                       "2", "-f", "null", "-"},
                      output),
                  0)
            << output;
        EXPECT_TRUE(host.waitForOutput("gives no usable key", 5000));
        EXPECT_TRUE(host.healthy(why)) << why;
        host.stop();
        EXPECT_EQ(host.output().find(badKey), std::string::npos);
        EXPECT_EQ(host.output().find(goodKey), std::string::npos);
    }
    // A table that is not even JSON stops the start: nothing is served plain,
    // and the file is named and left as the operator wrote it.
    CServedHost host;
    const std::string unreadable = R"({"Key": ")" + goodKey + R"(", "Uri": )";
    ASSERT_TRUE(TestSupport::writeFile(host.configFile("HlsKey.json"), unreadable));
    host.setExtraArgs({"--media", s_media->path(), "--hls-auth", "none"});
    std::string why;
    EXPECT_FALSE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, serial, why));
    EXPECT_NE(why.find("HlsKey.json: line 1"), std::string::npos) << why;
    EXPECT_EQ(why.find(goodKey), std::string::npos) << why;
    std::string kept;
    ASSERT_TRUE(TestSupport::readFile(host.configFile("HlsKey.json"), kept));
    EXPECT_EQ(kept, unreadable);
}

TEST_F(HlsPlayback, Aes128PlaybackSegmentsDecryptAndPlay)
{
    TestSupport::CTempFolder keys;
    ASSERT_TRUE(TestSupport::writeFile(keys.file("vod.key"), aesKey));
    const int keyPort = TestSupport::freeTcpPort();
    Host::CChildProcess web;
    ASSERT_EQ(web.start({"python3", "-m", "http.server", std::to_string(keyPort), "--bind", "127.0.0.1",
                         "--directory", keys.path()}),
              0);
    const std::string keyUri = "http://127.0.0.1:" + std::to_string(keyPort) + "/vod.key";
    CServedHost host;
    ASSERT_TRUE(TestSupport::writeFile(host.configFile("HlsKey.json"),
                                       R"({"Key": ")" + aesKey + R"(", "Uri": ")" + keyUri + R"("})"));
    host.setExtraArgs({"--media", s_media->path(), "--hls-auth", "none"});
    std::string why;
    ASSERT_TRUE(host.startSingleClipCamera(FLUMEN_HOST_BINARY, serial, why)) << why;
    std::string playlist;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", host.hlsUrl("/vod/rec1.m3u8")}, playlist), 0) << playlist;
    std::string uri, iv;
    ASSERT_TRUE(HlsTest::aesKeyLine(playlist, uri, iv)) << playlist;
    EXPECT_EQ(uri, keyUri);
    const std::string stem = firstSliceStem(playlist);
    ASSERT_FALSE(stem.empty()) << playlist;
    TestSupport::CTempFolder out;
    std::string trace;
    ASSERT_EQ(run({"curl", "-sS", "--max-time", "30", "-o", out.file("enc.ts"), host.hlsUrl("/vod/" + stem + "_seg_0.ts")},
                  trace),
              0)
        << trace;
    std::string keyHex;
    for (unsigned char c : aesKey) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        keyHex += two;
    }
    std::string dec;
    ASSERT_EQ(run({"openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv", iv, "-in", out.file("enc.ts"),
                   "-out", out.file("plain.ts")},
                  dec),
              0)
        << dec;
    EXPECT_GT(TestSupport::countDecodedFrames(out.file("plain.ts"), "v:0"), 50);
    std::string output;
    ASSERT_EQ(run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-allowed_extensions", "ALL",
                   "-i", host.hlsUrl("/vod/rec1.m3u8"), "-t", "12", "-map", "0", "-c", "copy", out.file("played.ts")},
                  output),
              0)
        << output;
    EXPECT_GE(TestSupport::countDecodedFrames(out.file("played.ts"), "v:0"), 25L * 12 * 9 / 10);
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
    web.signal(SIGTERM);
    web.wait(5000);
}

#endif

} // namespace
