/*
 * Sends one fixed series of player responses through two kinds of outgoing chunk stream state, a
 * full table and a container that makes records on first use, and expects equal bytes. The steps
 * come as closures in send order, and one helper runs them through a fresh builder object and
 * joins the frames. A header may depend on what an earlier step left in the state, so the order
 * and the repeats are part of the test. The second test covers lookups at the edge of the table
 * and builders that must fail there.
 */
#include "RtmpTestUtil.h"

#include "Rtmp/Protocol/RtmpOutChannels.h"
#include "Rtmp/Protocol/RtmpRspParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Ostrel::Flumen;
using RtmpTest::Bytes;

namespace {

using Step = std::function<int(CRtmpRspParser&, RtmpOutChannelsView, Corsa::CMediaFrame&)>;

// What a server sends a player from "connect" to its stream headers, with
// repeats on the same chunk streams so that every header form (full, same
// stream, same length, continuation) is chosen against earlier messages.
std::vector<Step> playSteps()
{
    // Static because the steps run after this function has returned and still read these bytes.
    static Bytes sps = [] {
        Bytes b(200, 0x42);
        b[0] = 0x67;
        return b;
    }();
    static Bytes pps = RtmpTest::hex("68 EE 3C 80 00");
    std::vector<Step> steps;
    steps.push_back([](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
        return s.get_winnacksize(ch, 320, f);
    });
    steps.push_back([](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
        return s.get_peerbw(ch, 320, f, 2500000, 2);
    });
    // Each value is captured by copy, since the loop variable is gone by the time a step runs.
    for (uint32_t stream : {0u, 1u, 1u})
        steps.push_back([stream](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
            return s.get_usercontrolstreambegin(ch, 320, f, stream);
        });
    steps.push_back([](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
        return s.get_invoke_onbwdone(ch, 320, f, 8192);
    });
    steps.push_back([](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
        return s.get_chunksize(ch, 320, f, 4096);
    });
    // The times repeat and then move by 40, so the same message is built with both a zero and a
    // non-zero time step.
    for (double at : {0.0, 0.0, 40.0})
        steps.push_back([at](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
            return s.get_invoke_onstatus_streamplay_start(ch, 320, f, 8, 1, at, true, 0, "Started playing s.", "s",
                                                          "flumen");
        });
    steps.push_back([](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
        return s.get_notify_rtmpsample_access(ch, 320, f, 8, 1, 0, true);
    });
    steps.push_back([](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
        Variant meta;
        meta["width"] = 1280.0;
        return s.get_notify_onmetadata(ch, 320, f, 8, 1, 0, true, meta);
    });
    // Two equal steps of 23 let the third message repeat the time difference of the second.
    for (double at : {0.0, 23.0, 46.0})
        steps.push_back([at](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
            return s.get_audio_metapack(ch, 320, f, 9, 1, at, 48000);
        });
    for (double at : {0.0, 40.0})
        steps.push_back([at](CRtmpRspParser& s, RtmpOutChannelsView ch, Corsa::CMediaFrame& f) {
            H264ParameterSets h264{sps.data(), 201, pps.data(), 5};
            H265ParameterSets h265{};
            return s.get_video_metapack(ch, 320, f, 9, 1, at, h264, h265, 2);
        });
    return steps;
}

// The records behind the view change as steps run, so two runs compare fairly only when each
// starts with unused state.
Bytes run(RtmpOutChannelsView channels)
{
    CRtmpRspParser s;
    Bytes wire;
    for (const Step& step : playSteps()) {
        Corsa::CMediaFrame frame(4096);
        // EXPECT is needed here: gtest's ASSERT macros return no value, and this function returns
        // Bytes.
        EXPECT_EQ(step(s, channels, frame), 0);
        Bytes b = RtmpTest::frameBytes(frame);
        wire.insert(wire.end(), b.begin(), b.end());
    }
    return wire;
}

} // namespace

// Records made as chunk streams are first used give the bytes a full table
// of 320 gives, and a player's connection holds only those it sent on.
TEST(RtmpOutChannels, MadeOnUseSendTheSameBytes)
{
    std::vector<RtmpOutChannel> table(rtmpChannelCount);
    const Bytes full = run(table.data());
    CRtmpOutChannels made;
    EXPECT_EQ(made.heldBytes(), 0u);
    const Bytes lazy = run(made);
    // Two empty runs would also compare equal, so this must hold before the comparison means
    // anything.
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(lazy, full);
    // Control (2), the command stream (3), status and data (8), the stream
    // headers (20, 21).
    EXPECT_EQ(made.count(), 5u);
    // Allows eight records with a 32-bit key each: storage that doubles goes 1, 2, 4, 8 to hold
    // five.
    EXPECT_LE(made.heldBytes(), 8 * (sizeof(RtmpOutChannel) + sizeof(uint32_t)));
    EXPECT_LT(made.heldBytes(), 512u);
}

TEST(RtmpOutChannels, OnlyChunkStreamIdsOfTheTable)
{
    CRtmpOutChannels made;
    RtmpOutChannel* first = made.at(3);
    ASSERT_NE(first, nullptr);
    // A mark written through the first pointer must show up in the next lookup.
    first->bytesWritten = 7;
    EXPECT_EQ(made.at(3), first) << "one record a chunk stream";
    EXPECT_EQ(made.at(3)->bytesWritten, 7u);
    ASSERT_NE(made.at(rtmpChannelCount - 1), nullptr);
    EXPECT_EQ(made.at(rtmpChannelCount), nullptr);
    EXPECT_EQ(made.at(0xFFFFFFFFu), nullptr);
    // Ids 3 and rtmpChannelCount - 1 each made a record; the two refused ids made none.
    EXPECT_EQ(made.count(), 2u);

    // A builder asked for a chunk stream past the table fails with either
    // form and makes nothing.
    CRtmpRspParser s;
    Corsa::CMediaFrame frame(4096);
    EXPECT_NE(s.get_empty_audiopack(made, 320, frame, rtmpChannelCount, 1), 0);
    EXPECT_NE(s.get_notify_rtmpsample_access(made, 320, frame, rtmpChannelCount, 1, 0, true), 0);
    EXPECT_EQ(made.count(), 2u);
    std::vector<RtmpOutChannel> table(rtmpChannelCount);
    EXPECT_NE(s.get_empty_audiopack(table.data(), 320, frame, rtmpChannelCount, 1), 0);
    // Chunk stream 5 lies inside the table's range, so it is the null table that must cause this
    // failure.
    EXPECT_NE(s.get_empty_audiopack(RtmpOutChannelsView(static_cast<RtmpOutChannel*>(nullptr)), 320, frame, 5, 1), 0);
}
