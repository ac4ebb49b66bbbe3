// The stream sources' SDP states, format-check results and frame errors, the
// local live source's SDP build results, the frame's new-format marks they
// read and the host streams' packet types.
#include "Corsa/MediaFrame.h"
#include "Stream/StreamSource.h"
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
        {Ostrel::Flumen::frameNoErr, 0},     {Ostrel::Flumen::frameNoAvFlag, 1}, {Ostrel::Flumen::frameAudioDataErr, 4},
        {Stream::IStreamSource::packetOrdinary, 0}, {Stream::IStreamSource::packetLast, 1},
        {Stream::IStreamSource::packetEnd, 2},
        {CLocalLiveStreamSource::sdpBuildFailed, -1}, {CLocalLiveStreamSource::sdpBuildWaiting, 0},
        {CLocalLiveStreamSource::sdpBuilt, 1},        {CLocalLiveStreamSource::sdpBuiltElsewhere, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
