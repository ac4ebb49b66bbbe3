// The stream sources' SDP states, SDP build results, format-check results
// and frame errors, the frame's new-format marks they read, the audio slots
// of a frame, the host streams' packet types and seek origins, and what a recording's host
// format told of its audio.
#include "Corsa/MediaFrame.h"
#include "Stream/StreamSource.h"
#include "Flumen/SdpMaker.h"
#include "StreamSource/LocalVodStreamSource.h"
#include "StreamSource/StreamSource.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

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
        {Stream::IStreamSource::packetEnd, 2},       {Stream::IStreamSource::seekFromStart, 0},
        {Stream::IStreamSource::seekFromEnd, 2},
        {CStreamSource::sdpBuildFailed, -1},          {CStreamSource::sdpBuildWaiting, 0},
        {CStreamSource::sdpBuilt, 1},                 {CStreamSource::sdpBuiltElsewhere, 2},
        {Ostrel::Flumen::AudioSlot::none, -1},        {Ostrel::Flumen::AudioSlot::first, 0},
        {Ostrel::Flumen::AudioSlot::second, 1},
        {Ostrel::Flumen::CLocalVodStreamSource::hostFormatUnasked, 0},
        {Ostrel::Flumen::CLocalVodStreamSource::hostFormatAudio, 1},
        {Ostrel::Flumen::CLocalVodStreamSource::hostFormatNoAudio, 2},
        {Ostrel::Flumen::CLocalVodStreamSource::hostFormatUnknown, 3},
    };
    EXPECT_CODES(table);
}

} // namespace
