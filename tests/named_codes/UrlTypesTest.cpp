// URL types of the RTSP URL parser and of the authentication modules'
// rights check, which the server session maps one onto the other.
#include "AuthCenter/AuthModule.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/SvrUrlInfo.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, UrlTypes)
{
    const NamedCode table[] = {
        {CRtspUrlParser::urlLive, 0},    {CRtspUrlParser::urlVod, 1},         {CRtspUrlParser::urlUnknown, 2},
        {CAuthModule::urlLive, 0},       {CAuthModule::urlPlayback, 1},       {CAuthModule::urlUnknown, 2},
        {CRtspUrlParser::protoNone, 0},  {CRtspUrlParser::protoOnvif, 1},     {CRtspUrlParser::protoPrivate, 2},
    };
    EXPECT_CODES(table);
    EXPECT_EQ(SvrUrlInfo().urlType, 2);
}

} // namespace
