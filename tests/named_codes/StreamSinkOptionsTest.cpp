// The talk sink's option and the forms of its back-channel description, as
// the URL's "decDescri=" names them.
#include "Flumen/IStreamSink.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using Ostrel::Flumen::IStreamSink;

TEST(NamedCodes, StreamSinkOptions)
{
    const NamedCode table[] = {
        {IStreamSink::optDecDescribe, 0},
        {IStreamSink::optHandOver, 1},
        {IStreamSink::optTalkType, 3},
        {IStreamSink::decSingle, 1},
        {IStreamSink::decEncFirstInAll, 2},
        {IStreamSink::decEncLastInAll, 3},
        {IStreamSink::errDropFrame, 0},
        {IStreamSink::errRecordFailed, 1},
    };
    EXPECT_CODES(table);
}

} // namespace
