// URL types of the RTSP URL parser and of the authentication modules'
// rights check, which the server session maps one onto the other, and the
// stream subtypes of the URLs.
#include "AuthCenter/AuthModule.h"
#include "Rtsp/RtspDefs.h"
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

namespace {

TEST(NamedCodes, StreamSubtypes)
{
    using namespace Ostrel::Flumen;
    const NamedCode table[] = {
        {StreamSubtype::main, 0},      {StreamSubtype::extra1, 1},   {StreamSubtype::extra2, 2},
        {StreamSubtype::extra3, 3},    {StreamSubtype::snapshot, 4}, {StreamSubtype::talkback, 5},
        {StreamSubtype::tapein, 6},    {StreamSubtype::extra4, 7},   {StreamSubtype::extra5, 8},
        {StreamSubtype::extra6, 9},    {StreamSubtype::extra7, 10},  {StreamSubtype::lidar, 12},
        {deviceStreamExtra4, 5},
    };
    EXPECT_CODES(table);
}

} // namespace
