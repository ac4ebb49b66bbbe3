// Packet forms, as the media session, the transformat factory and the
// Transport header's profiles number them; the SDP's packing uses the same
// numbers.
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, PacketForms)
{
    const NamedCode table[] = {
        {Corsa::formUnset, -1},
        {Corsa::formPrivateFrame, 0},       {Corsa::formPrivateInterleaved, 1}, {Corsa::formRtp, 2},
        {Corsa::formTsOverRtp, 3},          {Corsa::formPsOverRtp, 4},          {Corsa::formRtpPrivate, 5},
        {Corsa::formDatagram1440, 6},       {Corsa::formTs, 7},                 {Corsa::formRaw, 8},
        {Corsa::formRtpPrivatePayload, 9},  {Corsa::formRtmp, 10},              {Corsa::formFlv, 11},
        {Corsa::formFmp4, 12},              {Corsa::formStreamedTs, 13},        {Corsa::formStreamedFmp4, 14},
        {Corsa::formReserved15, 15},        {Corsa::formJtt1078, 16},           {Corsa::formMediaMix, 17},
        {Corsa::formRtpLengthPrefixed, 18}, {Corsa::formCflv, 19},              {Corsa::formPrivateStamped, 20},
        {Corsa::formXPrivate, 21},          {Corsa::formNotGiven, 99},
        // The SDP's packing is read into the same numbers.
        {Corsa::sdpPacketPrivate, Corsa::formPrivateFrame}, {Corsa::sdpPacketRtp, Corsa::formRtp},
        {Corsa::sdpPacketPs, Corsa::formPsOverRtp},
        {Corsa::sdpPacketPrivatePayload, Corsa::formRtpPrivatePayload},
    };
    EXPECT_CODES(table);
    for (int form : {1, 5, 21})
        EXPECT_TRUE(Corsa::isPrivateForm(form)) << form;
    for (int form : {-1, 0, 2, 3, 4, 9, 99})
        EXPECT_FALSE(Corsa::isPrivateForm(form)) << form;
}

} // namespace
