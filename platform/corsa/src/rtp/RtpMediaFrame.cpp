/*
 * Converts between media frames and RTP, in milliseconds on the frame side and in ticks of the RTP
 * clock on the packet side.
 */
#include "Corsa/Rtp/RtpMediaFrame.h"

namespace Corsa {

int packetizeMediaFrame(CRtpPacketizer& packetizer, const CMediaFrame& frame, const RtpPacketSink& sink)
{
  if (!frame.valid() || frame.size() == 0) return -1;
  uint32_t ts = packetizer.timestampFromMs(static_cast<int64_t>(frame.getPts(0)));
  return packetizer.packetize({frame.getBuffer(), frame.size()}, ts, sink);
}

CMediaFrame makeMediaFrame(const RtpFrame& f, uint32_t clockRate, bool video)
{
  CMediaFrame out(f.data.size());
  if (!out.valid() || !out.append(f.data.data(), f.data.size())) return CMediaFrame();
  out.setType(video ? (f.key ? FrameType::videoI : FrameType::videoP) : FrameType::audio);
  // The timestamp is widened to 64 bits before the multiplication, which would overflow 32 bits;
  // 180000 at a clock of 90000 gives 2000 ms. A zero clockRate leaves the time unset.
  if (clockRate) out.setPts(static_cast<uint64_t>(f.timestamp) * 1000 / clockRate, 0);
  return out;
}

}  // namespace Corsa
