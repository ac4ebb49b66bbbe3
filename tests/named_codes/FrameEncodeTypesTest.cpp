// The private frame's encode types, encryption marks, sub-types and the
// extension tags read by name; these numbers are in every stored recording.
#include "Corsa/OXFrame.h"
#include "Flumen/SdpMaker.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Corsa;

// One codec may have several numbers: H.264 is 2, 4 and 8, and MPEG-4 is 1 and 3. Code that looks
// for a codec has to consider its alternates too.
TEST(NamedCodes, FrameVideoEncodeTypes)
{
    // The numbering has holes, for instance at 6, 7, 10 and 13, so a value cannot be worked out
    // from its place in the list.
    const NamedCode table[] = {
        {OXVideoEncode::mpeg4, 1}, {OXVideoEncode::h264, 2},   {OXVideoEncode::mpeg4Alt, 3},
        {OXVideoEncode::h264Alt4, 4}, {OXVideoEncode::jpeg, 5}, {OXVideoEncode::h264Alt, 8},
        {OXVideoEncode::mpeg2, 9},  {OXVideoEncode::svac, 11}, {OXVideoEncode::h265, 12},
        {OXVideoEncode::h26l, 14},  {OXVideoEncode::svac2, 15}, {OXVideoEncode::avs3, 16},
        {OXVideoEncode::svac3, 17},
    };
    EXPECT_CODES(table);
}

// Audio numbers overlap the video ones: 8 is G.729 here and an H.264 alternate there, so the kind
// of frame must be known before its encode type is looked up.
TEST(NamedCodes, FrameAudioEncodeTypes)
{
    // The four G.726 numbers rise from 27 to 30 as the rate in their names falls from 40 to 16.
    const NamedCode table[] = {
        {OXAudioEncode::g711, 7},      {OXAudioEncode::g729, 8},      {OXAudioEncode::adpcm, 9},
        {OXAudioEncode::g711u, 10},    {OXAudioEncode::g721, 11},     {OXAudioEncode::pcm8Vwis, 12},
        {OXAudioEncode::msAdpcm, 13},  {OXAudioEncode::g711a, 14},    {OXAudioEncode::pcm16, 16},
        {OXAudioEncode::g723, 25},     {OXAudioEncode::aac, 26},      {OXAudioEncode::g726_40, 27},
        {OXAudioEncode::g726_32, 28},  {OXAudioEncode::g726_24, 29},  {OXAudioEncode::g726_16, 30},
        {OXAudioEncode::mp2l2, 31},    {OXAudioEncode::g7221, 34},    {OXAudioEncode::g722, 35},
        {OXAudioEncode::opus, 38},
    };
    EXPECT_CODES(table);
}

TEST(NamedCodes, FrameEncryptionAndRecords)
{
    // Zero is not a neutral value in these sets: an unencrypted frame is marked 6, and 0 is a real
    // assist sub-type, assistSubM. The extension tags start at 0x80, clear of the sub-types listed
    // here.
    const NamedCode table[] = {
        {Ostrel::Flumen::FrameEncryptType::custom, 5}, {Ostrel::Flumen::FrameEncryptType::plain, 6},
        {OXLayout::encryptCustomCipher, 9},
        {OXLayout::subTypeKeyInfo, 1},      {OXLayout::subTypeKeyInfoAlt, 2}, {OXLayout::assistOnvifMetadata, 13},
        {OXLayout::assistGps, 10},          {OXLayout::assistSubM, 0},        {OXLayout::assistSubX, 5},
        {OXLayout::assistSubW, 6},          {OXLayout::assistSubD, 9},        {OXLayout::assistSubL, 28},
        {OXLayout::extPictureSize8, 0x80},  {OXLayout::extVideoFormat, 0x81}, {OXLayout::extPictureSize, 0x82},
        {OXLayout::extAudioFormat, 0x83},   {OXLayout::extAudioFormatLong, 0x8C}, {OXLayout::extFisheyeMount, 0x91},
        {OXLayout::extSvc, 0x94},           {OXLayout::extEncrypt, 0x95},     {OXLayout::extAudioTrack, 0x96},
        {OXLayout::extFisheyeLens, 0x9A},
    };
    EXPECT_CODES(table);
}

} // namespace
