/*
 * Sorts datagrams by their leading bytes and reads the SSRC of media packets. getMediaSsrc()
 * depends on the classification for its bounds: both media kinds imply at least 12 bytes.
 */
#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"

#include "Corsa/OXFrame.h"
#include "FlumenLog.h"

#include <cstdint>

namespace Ostrel::Flumen {

int classifyRtcPacket(const unsigned char* data, size_t len)
{
    if (!data)
        return RtcPacketKind::unknown;
    // Tested first, so a frame with this header is not claimed by the first-byte ranges below.
    if (len > 20 && Corsa::COXFrame::CheckFrameHeadFlag(data, static_cast<uint32_t>(len), false) == 0)
        return RtcPacketKind::privateFrame;
    if (len >= 13 && data[0] >= 20 && data[0] <= 63)
        return RtcPacketKind::dtls;
    if (len >= 1 && (data[0] == 0 || data[0] == 1))
        return RtcPacketKind::stun;
    if (len < 12)
        return RtcPacketKind::unknown;
    // Must precede the RTP test, which RTCP would also pass: 0x80 0xC8 is RTCP, 0x80 0x60 is RTP.
    if (data[0] >= 128 && data[1] >= 192 && data[1] <= 223)
        return RtcPacketKind::rtcp;
    if ((data[0] & 0xC0) == 0x80)
        return RtcPacketKind::rtp;
    return RtcPacketKind::unknown;
}

static int bigEndian32(const unsigned char* p)
{
    return static_cast<int>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                            static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

int getMediaSsrc(const unsigned char* data, size_t len)
{
    if (!data) {
        FLUMEN_LOG(logError, "get media ssrc failed, src data is NULL\n");
        return -1;
    }
    switch (classifyRtcPacket(data, len)) {
    case RtcPacketKind::rtp:
        // The SSRC fills bytes 8 to 11 in RTP, but bytes 4 to 7 in RTCP. Values from 0x80000000 up
        // come back negative.
        return bigEndian32(data + 8);
    case RtcPacketKind::rtcp:
        return bigEndian32(data + 4);
    default:
        FLUMEN_LOG(logError, "get media ssrc failed, src data is not rtp packet.\n");
        return -1;
    }
}

} // namespace Ostrel::Flumen
