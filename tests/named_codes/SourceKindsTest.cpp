// Source kinds the host's source-type hook answers with, and the user code
// of the message hook that says the talk line is busy.
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "Rtsp/Server/SvrUrlInfo.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SourceKinds)
{
    const NamedCode table[] = {
        {SrcKind::live, 0},
        {SrcKind::playback, 1},
        {SrcKind::undecided, 2},
        {RtspMsgOutput::userCodeTalkBusy, 0},
    };
    EXPECT_CODES(table);
    EXPECT_EQ(SvrUrlInfo().srcKind, 2);
}

} // namespace
