// SDP parser and helper over arbitrary text.

#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"

#include <cstddef>
#include <cstdint>

// Attaches the input to one parser, queries it directly and through a helper built on that parser,
// then writes the SDP out and parses the result again. Input that attach refuses ends the run
// early. Query results are discarded, so only the round trip is compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Corsa::CSdpParser p;
  if (p.attach(reinterpret_cast<const char*>(data), static_cast<int>(size)) < 0) return 0;
  Corsa::CSdpHelper h(p);
  int index = 0;
  p.getVideoSubType(index);
  p.getAudioSubType(index);
  char name[8];
  p.getPacketType(name);
  p.getRtpPayloadType();
  char buf[1024];
  p.getMikeyMessage(buf, sizeof buf);
  std::vector<Corsa::sdp_conn> conns;
  p.getConnectionOfSession(conns);
  p.getfps(96);
  for (int i = 0; i < p.getMediaTotal(); ++i) {
    p.getMediaTypeByIndex(i);
    Corsa::CSdpParser::getTrackIdByURL(p.getMediaURLByIndex(i));
    p.getSendRecvAttr(i);
    p.getPayloadName(i, buf, sizeof buf);
    p.getSampleRate(i);
    p.getAudioChannelTotal(i);
    p.getConnListOfMediaByIndex(i, conns);
    p.getSourceFilterUnicastAddr(i);
    p.getMediaAttrByIndex(i, "control", buf, sizeof buf);
    int sub;
    uint8_t enc;
    h.getEncSubType(i, sub, enc);
    h.getFps(i);
  }
  uint8_t sets[1024];
  Corsa::H264KeyInfo k4;
  Corsa::H265KeyInfo k5;
  h.parseH264Sdp(sets, sizeof sets, k4);
  h.parseH265Sdp(sets, sizeof sets, k5);
  // What we write must read back.
  std::string text = p.getStream();
  Corsa::CSdpParser again;
  // Text longer than maxTextSize skips the check. Otherwise the second parser must accept it and
  // write the identical text; the comparison is with the first output, not with the raw input.
  if (text.size() <= Corsa::CSdpParser::maxTextSize &&
      (again.attach(text.c_str(), static_cast<int>(text.size())) < 0 || again.getStream() != text))
    __builtin_trap();
  return 0;
}
