// The stream sources' SDP states and format-check results, the local live
// source's SDP build results, and the frame's new-format marks they read.
#include "Corsa/MediaFrame.h"
#include "StreamSource/LocalLiveStreamSource.h"
#include "StreamSource/StreamSource.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using Ostrel::Flumen::CLocalLiveStreamSource;
using Ostrel::Flumen::CStreamSource;

TEST(NamedCodes, StreamSourceStates)
{
    const NamedCode table[] = {
        {CStreamSource::sdpNone, 0},         {CStreamSource::sdpWaiting, 1},   {CStreamSource::sdpReady, 2},
        {CStreamSource::sdpFailed, 3},       {CStreamSource::sdpRebuild, 4},   {CStreamSource::formatHolds, 0},
        {CStreamSource::formatChanged, 1},   {CStreamSource::formatContentChanged, 2},
        {Corsa::newFormatNone, 0},           {Corsa::newFormatEncoding, 1},    {Corsa::newFormatContent, 3},
        {CLocalLiveStreamSource::sdpBuildFailed, -1}, {CLocalLiveStreamSource::sdpBuildWaiting, 0},
        {CLocalLiveStreamSource::sdpBuilt, 1},        {CLocalLiveStreamSource::sdpBuiltElsewhere, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
