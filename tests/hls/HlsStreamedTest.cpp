// flumen-host's streamed live playlists as real players see them: curl
// fetches a segment the playlist names ahead of production and gets it as
// HTTP chunks ending in the closing chunk, byte for byte the segment it
// gets again once complete; ffmpeg and ffprobe play the TS and fMP4 forms.
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

// The body of a chunked reply taken apart: false when the framing is broken
// or the closing chunk is missing or not last.
bool dechunk(const std::string& raw, std::string& body, size_t& chunks, std::string& why)
{
    // Both outputs start empty, so after a false return they hold just the whole chunks read
    // before the framing broke.
    body.clear();
    chunks = 0;
    // At the top of each pass, at stands on the first digit of a size line. The loop has no end
    // condition: it ends by one of the returns.
    for (size_t at = 0;;) {
        const size_t eol = raw.find("\r\n", at);
        // A size line needs one to eight characters. Eight hex digits keep len below 2^32, so the
        // sums further down cannot wrap in a 64-bit size_t.
        if (eol == std::string::npos || eol == at || eol - at > 8) {
            why = "no chunk size at " + std::to_string(at);
            return false;
        }
        const size_t len = std::stoul(raw.substr(at, eol - at), nullptr, 16);
        if (len == 0) {
            // The rest of the reply must be exactly the line end of the size and one empty line.
            // Comparing up to npos makes a missing blank line fail as well as extra bytes.
            if (raw.compare(eol, std::string::npos, "\r\n\r\n") != 0) {
                why = "bytes after the closing chunk";
                return false;
            }
            return true;
        }
        // For "5\r\nhello\r\n" at 0, eol is 1 and len is 5: the data starts at 3, its line end is
        // due at 8, the reply must hold at least 10 bytes, and the next size line starts at 10.
        if (eol + 2 + len + 2 > raw.size() || raw.compare(eol + 2 + len, 2, "\r\n") != 0) {
            why = "chunk at " + std::to_string(at) + " cut short";
            return false;
        }
        body.append(raw, eol + 2, len);
        ++chunks;
        at = eol + 2 + len + 2;
    }
}

// Numbers come out in playlist order with repeats kept, so back() is the newest entry.
std::vector<int> segmentNumbers(const std::string& playlist, const std::string& extension)
{
    const std::string mark = "_seg_";
    const std::string tail = "." + extension;
    std::vector<int> out;
    for (size_t at = playlist.find(mark); at != std::string::npos; at = playlist.find(mark, at + 1)) {
        const size_t digits = at + mark.size();
        size_t end = digits;
        while (end < playlist.size() && std::isdigit(static_cast<unsigned char>(playlist[end]))) ++end;
        // The extension must follow the digits at once, which passes over names of another kind.
        // "ch1_0_seg_12.ts?k=v" still gives 12, because no more than the tail itself is compared.
        if (end > digits && playlist.compare(end, tail.size(), tail) == 0)
            out.push_back(std::stoi(playlist.substr(digits, end - digits)));
    }
    return out;
}

// One host serves the whole suite. s_why carries the outcome of its start to every test: an empty
// text means the host is running.
class HlsStreamed : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = new CServedHost();
        // After a failed start the host is stopped but not deleted; TearDownTestSuite frees it in
        // both cases.
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "HLSTRKC", s_why)) s_host->stop();
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        // Leaving SetUp by a skip or a fatal failure keeps the test body from running, so no test
        // body has to check for the tools or the host itself.
        if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable() || !Host::programAvailable("curl"))
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe or curl missing";
        if (!s_why.empty()) FLUMEN_SKIP_OR_FAIL() << s_why;
    }
    void TearDown() override
    {
        std::string why;
        // TearDown also runs after a skipped SetUp, hence the guards. Asking after every test pins
        // a host gone bad to the test during which it happened.
        if (s_host && s_why.empty() && !IsSkipped()) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }
    static std::string base(const std::string& marker)
    {
        return "http://127.0.0.1:" + std::to_string(s_host->hlsPort()) + marker + "/live/";
    }
    // The players get their login inside the URL, while curl() passes it by -u and uses base().
    static std::string withLogin(const std::string& marker)
    {
        return "http://admin:" + s_host->password() + "@127.0.0.1:" + std::to_string(s_host->hlsPort()) + marker +
               "/live/";
    }
    // Exit code 0 tells only that the transfer worked: without --fail, curl also returns 0 for a
    // 404. Callers must look at the content or the status themselves.
    static int curl(const std::vector<std::string>& args, std::string& output)
    {
        std::vector<std::string> argv{"curl", "-sS", "--max-time", "40", "--digest", "-u",
                                      "admin:" + s_host->password()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Host::runProgram(argv, output, 50000);
    }

    static CServedHost* s_host;
    static std::string s_why;
};

CServedHost* HlsStreamed::s_host = nullptr;
std::string HlsStreamed::s_why;

TEST_F(HlsStreamed, SegmentFetchedAheadArrivesWholeAndEqualsItFetchedLater)
{
    struct Case {
        const char* marker;
        const char* extension;
    };
    for (const Case& c : {Case{"/trunkedts", "ts"}, Case{"/trunkedm4s", "m4s"}}) {
        SCOPED_TRACE(c.marker);
        std::string playlist;
        ASSERT_EQ(curl({base(c.marker) + "ch1_0.m3u8"}, playlist), 0) << playlist;
        const std::vector<int> numbers = segmentNumbers(playlist, c.extension);
        ASSERT_GE(numbers.size(), 3u) << playlist;
        // The newest entry names a segment that is not finished (not even
        // begun while the playlist names two after the one in production).
        const std::string name = "ch1_0_seg_" + std::to_string(numbers.back()) + "." + c.extension;
        TestSupport::CTempFolder out;
        std::string trace;
        // --raw keeps the chunk framing in the file, which dechunk needs. The head goes to its own
        // file and holds every reply of the exchange, the Digest challenge included.
        ASSERT_EQ(curl({"--raw", "-D", out.file("head.txt"), "-o", out.file("live.raw"), base(c.marker) + name}, trace),
                  0)
            << trace;
        std::string again;
        // Fetched with --raw too, so the comparison below covers the chunk borders as well as the
        // media bytes.
        ASSERT_EQ(curl({"--raw", "-o", out.file("later.raw"), base(c.marker) + name}, again), 0) << again;
        std::string head, live, later;
        ASSERT_TRUE(TestSupport::readFile(out.file("head.txt"), head));
        ASSERT_TRUE(TestSupport::readFile(out.file("live.raw"), live));
        ASSERT_TRUE(TestSupport::readFile(out.file("later.raw"), later));
        // The head of the 200 that follows the Digest challenge.
        const size_t ok = head.rfind("HTTP/1.1 200");
        ASSERT_NE(ok, std::string::npos) << head;
        // The challenge's own head is cut off first, since a Content-Length there would fail the
        // check below.
        head = head.substr(ok);
        EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
        // The leading line end ties the match to the start of a header line, so a longer header
        // name ending in the same words does not count.
        EXPECT_EQ(head.find("\r\nContent-Length:"), std::string::npos) << head;
        std::string body, why;
        size_t chunks = 0;
        ASSERT_TRUE(dechunk(live, body, chunks, why)) << why;
        EXPECT_GT(chunks, 10u) << "one chunk per packed piece";
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not two binary
        // segments.
        EXPECT_TRUE(live == later) << "fetched while produced: " << live.size() << " bytes, later: " << later.size();
        if (std::string(c.extension) == "ts") {
            // The assert also guards body[0]. A transport stream is made of 188-byte packets, each
            // starting with the sync byte 0x47.
            ASSERT_GT(body.size(), 188u * 10);
            EXPECT_EQ(body.size() % 188, 0u);
            EXPECT_EQ(body[0], 0x47);
        }
    }
}

TEST_F(HlsStreamed, FfmpegPlaysStreamedTsAndFfprobeReadsStreamedFmp4)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("streamed.ts");
    std::string output;
    // The streams are copied, not decoded, so damage inside the frames shows up only when
    // countDecodedFrames reads the file afterwards.
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                withLogin("/trunkedts") + "ch1_0.m3u8", "-t", "10", "-map", "0", "-c", "copy", path},
                               output, 90000),
              0)
        << output;
    // At log level "error" a clean run prints nothing, so any text here is a complaint about the
    // playlist or a segment.
    EXPECT_TRUE(output.empty()) << output;
    // Ten seconds at 25 frames make 250; times 8 / 10 asks for 200, which leaves room for a start
    // or a cut between key frames.
    EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 25L * 10 * 8 / 10) << "decode errors or too few frames";
    EXPECT_GT(TestSupport::countDecodedFrames(path, "a:0"), 0);

    // -rw_timeout counts microseconds: a read that stalls for 20 seconds ends the probe.
    std::vector<std::string> argv{"ffprobe", "-v", "error", "-rw_timeout", "20000000", "-show_entries",
                                  "stream=codec_name,width,height,sample_rate", "-of", "compact",
                                  withLogin("/trunkedm4s") + "ch1_0.m3u8"};
    std::string probe;
    ASSERT_EQ(Host::runProgram(argv, probe, 60000), 0) << probe;
    // The compact form writes the fields of a stream on one line, so one search ties codec, width
    // and height to the same stream.
    EXPECT_NE(probe.find("codec_name=h264|width=640|height=360"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac|sample_rate=48000"), std::string::npos) << probe;
}

TEST_F(HlsStreamed, NumbersOutsideThePlaylistAre404)
{
    std::string playlist;
    ASSERT_EQ(curl({base("/trunkedts") + "ch1_0.m3u8"}, playlist), 0) << playlist;
    const std::vector<int> numbers = segmentNumbers(playlist, "ts");
    ASSERT_FALSE(numbers.empty()) << playlist;
    // The body is thrown away, which leaves the status as the whole output. curl reports the
    // status of the last reply, so the 401 of the Digest exchange does not show. Five past the
    // newest entry leaves a margin for segments begun since the playlist was read.
    std::string code;
    // Beyond the newest entry, and (once the ring has moved on) long gone.
    ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}",
                    base("/trunkedts") + "ch1_0_seg_" + std::to_string(numbers.back() + 5) + ".ts"},
                   code),
              0);
    EXPECT_EQ(code, "404");
}

#endif

} // namespace
