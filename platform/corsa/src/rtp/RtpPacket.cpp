/*
 * Reads and writes the fixed RTP header and finds the payload between the optional header parts
 * and the padding. The parsed view holds spans into the caller's packet, so it is valid only as
 * long as those bytes are.
 */
#include "Corsa/Rtp/RtpPacket.h"

namespace Corsa {

bool parseRtpPacket(std::span<const uint8_t> p, RtpPacketView& out)
{
  out = RtpPacketView();
  if (p.size() < rtpHeaderSize || (p[0] >> 6) != 2) return false;
  bool padding = p[0] & 0x20;
  out.hasExtension = p[0] & 0x10;
  out.csrcCount = p[0] & 0x0F;
  out.marker = p[1] & 0x80;
  out.payloadType = p[1] & 0x7F;
  out.sequence = readBe16(&p[2]);
  out.timestamp = readBe32(&p[4]);
  out.ssrc = readBe32(&p[8]);
  // Each CSRC entry takes 4 bytes, so a count of 2 moves the payload start from 12 to 20.
  size_t pos = rtpHeaderSize + 4u * out.csrcCount;
  if (pos > p.size()) return false;
  if (out.hasExtension) {
    if (pos + 4 > p.size()) return false;
    out.extensionProfile = readBe16(&p[pos]);
    size_t words = readBe16(&p[pos + 2]);
    pos += 4;
    if (words * 4 > p.size() - pos) return false;
    out.extension = p.subspan(pos, words * 4);
    pos += words * 4;
  }
  size_t end = p.size();
  if (padding) {
    // The last byte counts the padding, itself included, so zero is malformed, and a count that
    // would reach back into the header is refused.
    size_t pad = p[end - 1];
    if (pad == 0 || pad > end - pos) return false;
    end -= pad;
  }
  out.payload = p.subspan(pos, end - pos);
  return true;
}

void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc)
{
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  writeBe16(out + 2, sequence);
  writeBe32(out + 4, timestamp);
  writeBe32(out + 8, ssrc);
}

}  // namespace Corsa
