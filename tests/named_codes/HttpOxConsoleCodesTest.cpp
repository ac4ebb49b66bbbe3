// The numbers an operator types after the "httpox" console command's d.
#include "Http/HttpOx/Server/HpvSvr.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HttpOxConsoleCodes)
{
    const NamedCode table[] = {
        {HttpOxConsole::debugShow, 0},          {HttpOxConsole::debugStartSuccess, 1},
        {HttpOxConsole::debugFailDisconnect, 2}, {HttpOxConsole::debugLostFrame, 3},
        {HttpOxConsole::debugDelay, 4},         {HttpOxConsole::debugSeekTimeout, 5},
        {HttpOxConsole::debugAllOff, 6},
    };
    EXPECT_CODES(table);
}

} // namespace
