// The "hls" console command: its usage, its dumps and the frame printing
// switch that the live and playback sources obey.
#include "Corsa/DebugPoint.h"
#include "Corsa/MediaFrame.h"
#include "Debug/NetCmdParser.h"
#include "Http/Hls/Server/HlsConsole.h"
#include "Http/Hls/StreamSource/HlsLiveStreamSource.h"
#include "Http/Hls/StreamSource/HlsVodStreamSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// What the command prints on the host console for these words after "hls".
std::string run(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    CNetCmdParser parser(static_cast<int>(argv.size()), argv.data());
    testing::internal::CaptureStdout();
    runHlsCommand(&parser, static_cast<int>(argv.size()), true, nullptr, nullptr);
    return testing::internal::GetCapturedStdout();
}

TEST(HlsConsole, LettersUsageAndDumps)
{
    struct Case {
        std::vector<std::string> words;
        const char* expected; // null: nothing printed
    };
    const Case cases[] = {
        {{}, "hls -s [stream]: Open [stream] print, stream support [live][vod] \n"},
        {{"-n"}, "hls session info \n"},
        {{"-x"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
        const std::string out = run(c.words);
        if (c.expected)
            EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
    }
    const std::string usage = run({});
    EXPECT_EQ(usage.rfind("-----", 0), 0u) << usage;
    EXPECT_NE(usage.find("hls command usage:\n"), std::string::npos);
    EXPECT_NE(usage.find("hls -c         : Dump hls config  \n"), std::string::npos);
    EXPECT_FALSE(run({"-c"}).empty());
    testing::internal::CaptureStdout();
    runHlsCommand(nullptr, 1, true, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cmdparser invalid \n");
}

// What a source logs for one frame under the current switch.
template <typename Source>
std::string frameLog(Source& source)
{
    const uint8_t bytes[16] = {};
    Corsa::CMediaFrame frame(sizeof bytes);
    frame.setSize(0);
    frame.append(bytes, sizeof bytes);
    frame.setType('P');
    frame.setSequence(7);
    testing::internal::CaptureStderr();
    source.handle_frame(0, frame);
    return testing::internal::GetCapturedStderr();
}

// "live" prints the live source's frames, "vod" the playback source's; each
// word selects only its own source.
TEST(HlsConsole, StreamPrintSwitchesEachSourcesFrameLog)
{
    CHlsLiveStreamSource live("/live/console_0");
    CHlsVodStreamSource vod("/vod/console_0");
    const std::string line = "frame_type=0x50, size=16";
    struct Step {
        std::vector<std::string> words;
        const char* printed;
        bool liveLogged;
        bool vodLogged;
    };
    const Step steps[] = {
        {{"-s", "live"}, "stream = live \n", true, false},
        // Another word is echoed and leaves the switch as it was.
        {{"-s", "other"}, "stream = other \n", true, false},
        {{"-s", "vod"}, "stream = vod \n", false, true},
        {{"-s", "other"}, "stream = other \n", false, true},
        {{"-s"}, "close stream print. \n", false, false},
        {{"-s", "other"}, "stream = other \n", false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.printed);
        EXPECT_EQ(run(s.words), s.printed);
        const std::string liveLog = frameLog(live);
        EXPECT_EQ(liveLog.find(line) != std::string::npos, s.liveLogged) << liveLog;
        const std::string vodLog = frameLog(vod);
        EXPECT_EQ(vodLog.find(line) != std::string::npos, s.vodLogged) << vodLog;
    }
    Corsa::clearStreamDebugPoint();
}

} // namespace
