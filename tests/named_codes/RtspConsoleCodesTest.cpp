// The numbers an operator types after the "rtsp" console command's -d, -l
// and -u options.
#include "Corsa/PrintLog.h"
#include "Corsa/RtspServiceTypes.h"
#include "Rtsp/Server/RtspServiceLoader.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, RtspConsoleCodes)
{
    const NamedCode table[] = {
        {RtspConsole::eventShow, 0},
        {RtspConsole::eventStartOk, 1},
        {RtspConsole::eventStreamEnd, 2},
        {RtspConsole::eventLostFrames, 3},
        {RtspConsole::eventDelay, 4},
        {RtspConsole::eventResumeTimeout, 5},
        {RtspConsole::eventAllOff, 6},
        {RtspConsole::logOpenPrint, 1},
        {RtspConsole::logLevelLowest, 2},
        {RtspConsole::logLevelHighest, 6},
        {RtspConsole::logStreamPrint, 7},
        {RtspConsole::logFundusPrint, 8},
        {RtspConsole::logClosePrint, 9},
        {Corsa::RtspUdpSendStrategy::none, 0},
        {Corsa::RtspUdpSendStrategy::uniform, 1},
    };
    EXPECT_CODES(table);
    // The level range is the log levels' own.
    EXPECT_EQ(RtspConsole::logLevelLowest, Corsa::logDebug);
    EXPECT_EQ(RtspConsole::logLevelHighest, Corsa::logError);
}

} // namespace
