#pragma once
// Codec-level questions about a parsed SDP: parameter sets from the sprop
// attributes, frame rate, sample rate, channel count, encoding kind.

#include "Corsa/Codec/ParameterSets.h"
#include "Corsa/Sdp/SdpParser.h"

#include <cstdint>

namespace Corsa {

// Encoding sub-types of getEncSubType besides the video / audio sub-types.
enum SdpEncSubType { sdpEncAssist = 5, sdpEncMetadata = 6, sdpEncSvc = 8 };

class CSdpHelper {
public:
  explicit CSdpHelper(const CSdpParser& parser) : m_parser(&parser) {}
  explicit CSdpHelper(const CSdpParser* parser) : m_parser(parser) {}

  int getMediaTotal() const;
  int getSendRecvAttr(int i) const;

  // Video: the video sub-type (8 for H.264 SVC); audio: the audio sub-type;
  // 5 assist data, 6 ONVIF metadata; -1 for a bad index.
  int getEncSubType(int i) const;
  // Also gives the media's private encode type (0 when it has none).
  int getEncSubType(int i, int& subType, uint8_t& encodeType) const;

  double getFps(int i) const;        // <= 0 when the SDP gives none
  int getSample(int i) const;        // clock / sample rate, 0 unknown
  int getAudioToneNum(int i) const;  // channel count, 0 unknown

  // Decodes the first H.264 (H.265) media's sprop parameter sets into buf.
  // Result: bytes used (> 0), or -1. See ParameterSets.h for the lengths.
  int parseH264Sdp(uint8_t* buf, int size, H264KeyInfo& info) const;
  int parseH265Sdp(uint8_t* buf, int size, H265KeyInfo& info) const;

private:
  int firstMediaWithPayload(const char* name1, const char* name2) const;
  const CSdpParser* m_parser;
};

}  // namespace Corsa
