// The quick multicast sender's forms: what its UDP stream sender converts
// from and to, its work modes and settings, and the SDP parts it writes.
#include "QuickMulticast/QuickMulticast.h"
#include "QuickMulticast/UdpStreamSender.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, QuickMulticastCodes)
{
    const NamedCode table[] = {
        {CUdpStreamSender::rtpRaw, 2},
        {CUdpStreamSender::workModeDirectedUrlTracks, 0},
        {CUdpStreamSender::workModeUrlTracks, 2},
        {CUdpStreamSender::workModeMediaOrder, 3},
        {CUdpStreamSender::configWorkMode, 1},
        {CUdpStreamSender::configUdpSndBufLen, 2},
        {CUdpStreamSender::configUdpConnect, 3},
        {CUdpStreamSender::configTos, 4},
        {IUdpStreamSender::maxMedia, 8},
        {CQuickMulticast::sdpPartAudio, 0},
        {CQuickMulticast::sdpPartVideo, 1},
        {CQuickMulticast::videoMediaIndex, 0},
        {CQuickMulticast::audioMediaIndex, 1},
        {MediaSenderStatus::none, -1},
        {MediaSenderStatus::video, 1},
        {MediaSenderStatus::audio, 2},
        {MediaSenderStatus::audioAndVideo, 3},
    };
    EXPECT_CODES(table);
}

} // namespace
