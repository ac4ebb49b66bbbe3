// RTMP numbers our clients and the chunk separator compare: the chunk
// streams of the commands and the separator's stages; and what the FLV
// video parser made of an SPS.
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtmp/Transformat/FlvParser.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, RtmpStreamCodes)
{
    const NamedCode table[] = {
        {rtmpControlChannel, 2},         {rtmpCommandChannel, 3},
        {rtmpPublishChannel, 4},         {rtmpPlayChannel, 8},
        {rtmpAudioChannel, 20},          {rtmpVideoChannel, 21},
        {CRtmpSeparator::firstBlock, 0}, {CRtmpSeparator::secondBlock, 1},
        {CRtmpSeparator::chunks, 2},
        {CRtmpSeparator::headError, -1}, {CRtmpSeparator::headMoreData, 0},
        {CRtmpSeparator::headParsed, 1}, {RtmpBasicHeader::twoByteForm, 0},
        {RtmpBasicHeader::threeByteForm, 1}, {rtmpVersion, 3},
        {rtmpEncryptedVersion, 6},       {CFLVParserH26X::spsAnalysed, 0},
        {CFLVParserH26X::spsUnreadable, -1}, {CFLVParserH26X::spsBroken, -2},
    };
    EXPECT_CODES(table);
}

} // namespace
