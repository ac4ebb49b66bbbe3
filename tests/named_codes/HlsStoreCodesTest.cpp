// The HLS stores' and servers' codes: store events, the special segment
// numbers, what a store's process answers, a session's source type, a
// server's state, the live source's segment-duration option, and the
// registry's refusals and bounds.
#include "Corsa/ILiveStreamSource.h"
#include "Http/Hls/Segments/SegmentFactory.h"
#include "Http/Hls/Segments/Segments.h"
#include "Http/Hls/Segments/TrunkedSegments.h"
#include "Http/Hls/Server/HlsSvrImpl.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HlsStoreCodes)
{
    const NamedCode table[] = {
        {SegmentEvent::playlistFailed, 0},
        {SegmentEvent::playlistReady, 1},
        {SegmentEvent::segmentReady, 2},
        {SegmentEvent::initSegmentReady, 3},
        {SegmentEvent::statusError, 4},
        {SegmentEvent::segmentFile, 5},
        {SegmentNumber::playlist, -1},
        {SegmentNumber::initSegment, -2},
        {SegmentAttach::answered, 0},
        {SegmentAttach::attached, 1},
        {SegmentAttach::alreadyAttached, 2},
        {HlsSourceType::live, 0},
        {HlsSourceType::playback, 1},
        {HlsServerState::idle, 0},
        {HlsServerState::running, 1},
        {HlsServerState::closing, 2},
        {Corsa::ILiveStreamSource::optionSegmentDuration, 1},
        {CTrunkedSegments::ringSize, 9},
        {CTrunkedSegments::dataSlots, 2048},
        {SegmentRefusal::none, 0},
        {SegmentRefusal::unknown, 1},
        {SegmentRefusal::full, 2},
        {static_cast<long long>(SegmentStoreBounds::perMap), 64},
        {static_cast<long long>(SegmentStoreBounds::perConnection), 4},
    };
    EXPECT_CODES(table);
}

} // namespace
