#pragma once
// One flumen-host for a whole HLS test suite: a single-clip camera for the
// live playlists and, in a media folder of the suite's own, a recording
// rec1.mp4 made of the clip played over and over. Each suite that derives
// from it has its own host; a suite that could not get one skips or fails
// every test with the reason.
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HlsTest {

// A peer program's run, bounded for a loaded machine.
inline int run(const std::vector<std::string>& argv, std::string& output, int timeoutMs = 90000)
{
    return Host::runProgram(argv, output, timeoutMs);
}

struct RecordingHostSetup {
    const char* mediaFolder; // the temporary media folder's name
    const char* serial;      // the camera's serial number
    int clipRepeats;         // rec1.mp4 is the clip played once and this many times more
    // flumen-host's words after "--media <folder>".
    std::vector<std::string> hostArgs;
    // Whether the suite's tests need ffprobe besides ffmpeg and curl.
    bool needsFfprobe;
};

// Makes the recording (and a copy of the clip) in media and starts host
// serving that folder; empty when the host runs, else why not.
std::string startRecordingHost(TestSupport::CTempFolder& media, TestSupport::CServedHost& host,
                               const RecordingHostSetup& setup);

// Suite: the fixture deriving from this one, so that each suite keeps its
// own host (all suites of the binary run in one process).
template <class Suite>
class RecordingHostSuite : public testing::Test {
protected:
    // Called from the suite's SetUpTestSuite.
    static void startSuiteHost(const RecordingHostSetup& setup)
    {
        s_media = new TestSupport::CTempFolder(setup.mediaFolder);
        s_host = new TestSupport::CServedHost();
        s_needsFfprobe = setup.needsFfprobe;
        s_why = startRecordingHost(*s_media, *s_host, setup);
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        delete s_media;
        s_host = nullptr;
        s_media = nullptr;
    }
    void SetUp() override
    {
        if (s_needsFfprobe) {
            if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable() || !Host::programAvailable("curl"))
                FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe or curl missing";
        } else if (!TestSupport::ffmpegAvailable() || !Host::programAvailable("curl")) {
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg or curl missing";
        }
        if (!s_why.empty()) FLUMEN_SKIP_OR_FAIL() << s_why;
    }
    // Every test leaves the host running and free of sanitizer findings.
    void TearDown() override
    {
        std::string why;
        if (s_host && s_why.empty() && !IsSkipped()) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }

    static std::string login() { return s_host->login(); }
    static std::string url(const std::string& path, bool withLogin = false)
    {
        return s_host->hlsUrl(path, withLogin);
    }
    // A recording playlist's segment line as a URL: as it stands when it is
    // one, else on the server (a path) or beside the playlist in /vod/.
    static std::string segmentUrl(const std::string& line)
    {
        return line.rfind("http", 0) == 0 ? line : line[0] == '/' ? url(line) : url("/vod/" + line);
    }

    inline static TestSupport::CTempFolder* s_media = nullptr;
    inline static TestSupport::CServedHost* s_host = nullptr;
    inline static std::string s_why;
    inline static bool s_needsFfprobe = false;
};

} // namespace HlsTest
