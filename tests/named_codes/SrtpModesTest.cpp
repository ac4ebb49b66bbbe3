// SRTP key agreements a URL asks for with srtpmode=1..3.
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/SvrUrlInfo.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SrtpModes)
{
    const NamedCode table[] = {
        {CRtspUrlParser::srtpMikeyServer, 0},
        {CRtspUrlParser::srtpMikeyClient, 1},
        {CRtspUrlParser::srtpSdes, 2},
        {CRtspUrlParser::srtpNone, 3},
    };
    EXPECT_CODES(table);
    EXPECT_EQ(UrlKeyInfo().srtpMode, 3);
    EXPECT_EQ(SvrUrlInfo().srtpMode, 3);
}

} // namespace
