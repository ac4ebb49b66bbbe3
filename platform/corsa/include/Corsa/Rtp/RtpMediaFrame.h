#pragma once
// The CMediaFrame edge of the RTP packing: frames of the host in, frames
// for the host out. Bytes are copied once, into the new frame.

#include "Corsa/MediaFrame.h"
#include "Corsa/Rtp/RtpDepacketizer.h"
#include "Corsa/Rtp/RtpPacketizer.h"

namespace Corsa {

// Packs the frame's bytes at the RTP time of its pts (kind 0, ms).
int packetizeMediaFrame(CRtpPacketizer& packetizer, const CMediaFrame& frame, const RtpPacketSink& sink);

// A frame holding the unpacked bytes: type 'I' / 'P' for video (key or
// not), 'A' for audio; pts (ms) from the RTP time on the given clock.
// Invalid when memory cannot be had.
CMediaFrame makeMediaFrame(const RtpFrame& frame, uint32_t clockRate, bool video);

}  // namespace Corsa
