// The "hls" console command: its usage, its dumps and the frame printing
// switch that the live source obeys.
#include "Corsa/DebugPoint.h"
#include "Corsa/MediaFrame.h"
#include "Debug/NetCmdParser.h"
#include "Http/Hls/HlsConsole.h"
#include "Http/Hls/HlsLiveStreamSource.h"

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

// What the live source logs for one frame under the current switch.
std::string frameLog(CHlsLiveStreamSource& source)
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

TEST(HlsConsole, StreamPrintSwitchesTheLiveSourcesFrameLog)
{
    CHlsLiveStreamSource source("/live/console_0");
    const std::string line = "frame_type=0x50, size=16";
    struct Step {
        std::vector<std::string> words;
        const char* printed;
        bool frameLogged;
    };
    const Step steps[] = {
        {{"-s", "live"}, "stream = live \n", true},
        // Another word is echoed and leaves the switch as it was.
        {{"-s", "other"}, "stream = other \n", true},
        {{"-s"}, "close stream print. \n", false},
        {{"-s", "other"}, "stream = other \n", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.printed);
        EXPECT_EQ(run(s.words), s.printed);
        const std::string log = frameLog(source);
        EXPECT_EQ(log.find(line) != std::string::npos, s.frameLogged) << log;
    }
    Corsa::clearStreamDebugPoint();
}

} // namespace
