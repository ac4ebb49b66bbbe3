// The URL's form and talk-description marks as the server session keeps
// them, the address families the URL scanner reports, and the address types
// of the SDP's connection lines.
#include "Corsa/Sdp/SdpParser.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/SvrUrlInfo.h"
#include "Tessel/StrParser.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, UrlForms)
{
    const NamedCode table[] = {
        {CRtspUrlParser::decDescriNotGiven, 0},
        {Tessel::CStrParser::familyIpv4, 4},
        {Tessel::CStrParser::familyIpv6, 6},
        {Corsa::sdpConnectionIpv4, 0},
        {Corsa::sdpConnectionIpv6, 1},
        {Corsa::sdpConnectionFamilyIpv4, 4},
        {Corsa::sdpConnectionFamilyIpv6, 6},
        {Corsa::sdpRtpPayloadStandard, 0},
        {Corsa::sdpRtpPayloadPrivate, 1},
        {SvrUrlInfo().urlStyle, 0},
        {SvrUrlInfo().decDescri, 0},
        {SvrUrlKeyInfo().type, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
