// RTP depacketizers behind the reorder window, and the RTCP reader.
// Input: one byte choosing the payload kind, then packets each prefixed
// by a 16-bit big-endian length.

#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Rtp/RtpJpeg.h"
#include "Corsa/Rtp/RtpReceiver.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace Corsa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  std::unique_ptr<CRtpDepacketizer> d;
  switch (data[0] % 7) {
  case 0: d = std::make_unique<CRtpH264Depacketizer>(); break;
  case 1: d = std::make_unique<CRtpH265Depacketizer>(); break;
  case 2: d = std::make_unique<CRtpAacDepacketizer>(AacConfig{}); break;
  case 3: d = std::make_unique<CRtpAudioDepacketizer>(16); break;
  case 4: d = std::make_unique<CRtpFragmentDepacketizer>(); break;
  case 5: d = std::make_unique<CRtpJpegDepacketizer>(); break;
  default: {
    auto aac = std::make_unique<CRtpAacDepacketizer>(AacConfig{});
    aac->setAuHeaderLayout(6, 2, 2);
    d = std::move(aac);
  }
  }
  d->setMaxFrameSize(1 << 20);
  d->setKeepDamaged(data[0] & 0x80);
  CRtpReceiver receiver(std::move(d), 90000, (data[0] >> 4) & 7);
  size_t total = 0;
  RtpFrameSink sink = [&](const RtpFrame& f) {
    // Touch every byte handed out: a bad span shows up under ASan.
    for (uint8_t b : f.data) total += b;
  };
  size_t pos = 1;
  uint64_t now = 0;
  std::vector<RtcpPacket> rtcp;
  while (pos + 2 <= size) {
    size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    std::span<const uint8_t> packet(data + pos, n);
    receiver.input(packet, now += 1000, sink);
    parseRtcpCompound(packet, rtcp);
    pos += n;
  }
  receiver.flush(sink);
  return total == 0xFFFFFFFFFFFFull ? 1 : 0;
}
