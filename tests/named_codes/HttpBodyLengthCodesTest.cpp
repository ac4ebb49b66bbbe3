// How the one reader of HTTP message lengths says a body is framed, and
// why it refused one.
#include "Corsa/Separator/HttpBodyLength.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Corsa;

TEST(NamedCodes, HttpBodyLengthCodes)
{
    const NamedCode table[] = {
        {HttpBodyFraming::refused, -1},           {HttpBodyFraming::none, 0},
        {HttpBodyFraming::length, 1},             {HttpBodyFraming::chunked, 2},
        {HttpBodyFraming::untilClose, 3},         {HttpMessageSide::request, 0},
        {HttpMessageSide::response, 1},           {HttpFramingFault::none, 0},
        {HttpFramingFault::lengthAndCoding, 1},   {HttpFramingFault::lengthsDiffer, 2},
        {HttpFramingFault::badLength, 3},         {HttpFramingFault::badCoding, 4},
        {HttpFramingFault::chunkedNotLast, 5},    {HttpFramingFault::codingInOldVersion, 6},
        {HttpFramingFault::spaceBeforeColon, 7},  {HttpFramingFault::foldedFraming, 8},
        {HttpFramingFault::noHeadEnd, 9},
    };
    EXPECT_CODES(table);
}

} // namespace
