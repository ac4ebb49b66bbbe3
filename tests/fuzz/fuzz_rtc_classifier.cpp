// Datagram classifier of the WebRTC UDP path and the SSRC reader.
// Input: one datagram.

#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"

#include <cstddef>
#include <cstdint>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const int kind = classifyRtcPacket(data, size);
  if (kind == RtcPacketKind::rtp || kind == RtcPacketKind::rtcp)
    getMediaSsrc(data, size);
  return 0;
}
