/*
 * Answers questions about a parsed SDP: codec types, frame rate, audio format and the H.264 and
 * H.265 parameter sets. It keeps no results of its own and reads everything through m_parser,
 * which may be null; the queries then return 0 or -1. The parameter set calls decode base64 into
 * the caller's buffer and fill a key info with pointers into it, so that buffer must outlive the
 * info.
 */
#include "Corsa/Sdp/SdpHelper.h"

#include "Corsa/Codec/Base64.h"
#include "Corsa/Codec/NalUnits.h"
#include "SdpText.h"

#include <cstring>

namespace Corsa {

using namespace SdpText;

namespace {

struct EncodeName {
  const char* name;
  uint8_t encodeType;  // private encode type of the frame header
};

// Names are compared without regard to case, and several names may share one type, as H265 and
// HEVC do.
const EncodeName kVideoTypes[] = {
  {"H264", 2}, {"H264-SVC", 2}, {"H265", 12}, {"HEVC", 12}, {"MP4V-ES", 1},
  {"JPEG", 5}, {"MPV", 9}, {"SVAC", 11}, {"SVAC2", 15}, {"H26L", 14},
};
const EncodeName kAudioTypes[] = {
  {"PCMU", 10}, {"PCMA", 14}, {"MPEG4-GENERIC", 26}, {"AAC", 26}, {"L16", 16}, {"PCM", 16},
  {"G726-40", 27}, {"G726-32", 28}, {"G726-24", 29}, {"G726-16", 30}, {"G729", 8}, {"G722", 35},
  {"MPA", 31}, {"opus", 38}, {"G7221", 34},
};

// Returns 0 for a name that is not in the table, so 0 cannot serve as the type of a listed codec.
uint8_t lookup(const EncodeName* table, size_t n, const std::string& name)
{
  for (size_t k = 0; k < n; ++k)
    if (iequals(table[k].name, name)) return table[k].encodeType;
  return 0;
}

// Decodes one base64 set behind `used`; its exact length, or -1.
int decodeSet(std::string_view text, uint8_t* buf, int size, int& used)
{
  // White space around the set is dropped first. An empty result counts as failure, and used moves
  // only on success, so it stays the offset of the next free byte.
  int n = base64Decode(trim(text), buf + used, static_cast<size_t>(size - used));
  if (n <= 0) return -1;
  used += n;
  return n;
}

}  // namespace

int CSdpHelper::getMediaTotal() const { return m_parser ? m_parser->getMediaTotal() : 0; }

int CSdpHelper::getSendRecvAttr(int i) const { return m_parser ? m_parser->getSendRecvAttr(i) : 0; }

int CSdpHelper::getEncSubType(int i) const
{
  int sub = -1;
  uint8_t enc = 0;
  getEncSubType(i, sub, enc);
  return sub;
}

// Gives the subtype both as result and in subType. A bad index or a missing parser leaves -1 and
// encodeType 0; a known media with an unlisted codec also has encodeType 0.
int CSdpHelper::getEncSubType(int i, int& subType, uint8_t& encodeType) const
{
  subType = -1;
  encodeType = 0;
  if (!m_parser || i < 0 || i >= m_parser->getMediaTotal()) return -1;
  std::string name = m_parser->getPayloadName(i);
  if (iequals(name, "stream-assist-frame")) {
    subType = sdpEncAssist;
    encodeType = 0;  // assist frames carry their own type in the private header
    return subType;
  }
  // The two special names are tested before the media type, so they are recognised under whatever
  // type the media line states.
  if (iequals(name, "vnd.onvif.metadata")) return subType = sdpEncMetadata;
  int type = m_parser->getMediaTypeByIndex(i);
  if (type == sdpMediaVideo) {
    encodeType = lookup(kVideoTypes, std::size(kVideoTypes), name);
    // SVC shares encode type 2 with plain H264 and differs only in its subtype.
    if (iequals(name, "H264-SVC")) return subType = sdpEncSvc;
    return subType = CSdpParser::videoSubTypeOfName(name);
  }
  if (type == sdpMediaAudio) {
    encodeType = lookup(kAudioTypes, std::size(kAudioTypes), name);
    return subType = CSdpParser::audioSubTypeOfName(name);
  }
  return subType = sdpVideoNone;
}

// The standard attribute is tried before x-framerate. A value that does not parse to something
// between 0 and 1000, such as "0", is passed over and the next name is tried; -1 means no usable
// rate.
double CSdpHelper::getFps(int i) const
{
  if (!m_parser || i < 0 || i >= m_parser->getMediaTotal()) return -1;
  for (const char* name : {"framerate", "x-framerate"}) {
    std::string v = m_parser->getMediaAttrByIndex(i, name);
    if (!v.empty()) {
      double f = strtod(v.c_str(), nullptr);
      if (f > 0 && f < 1000) return f;
    }
  }
  return -1;
}

int CSdpHelper::getSample(int i) const { return m_parser ? m_parser->getSampleRate(i) : 0; }

int CSdpHelper::getAudioToneNum(int i) const { return m_parser ? m_parser->getAudioChannelTotal(i) : 0; }

// name2 may be null when there is just one name to look for. The lowest matching index wins.
int CSdpHelper::firstMediaWithPayload(const char* name1, const char* name2) const
{
  if (!m_parser) return -1;
  for (int i = 0; i < m_parser->getMediaTotal(); ++i) {
    std::string n = m_parser->getPayloadName(i);
    if (iequals(n, name1) || (name2 && iequals(n, name2))) return i;
  }
  return -1;
}

// Writes the sets one after another, each followed by a 0x00 that its length includes. An SPS of
// 10 bytes and a PPS of 4 give sps_len 11, pps_len 5 and a result of 16.
int CSdpHelper::parseH264Sdp(uint8_t* buf, int size, H264KeyInfo& info) const
{
  info = H264KeyInfo();
  int m = firstMediaWithPayload("H264", "H264-SVC");
  if (!buf || size <= 0 || m < 0) return -1;
  std::string sets = m_parser->getFmtpParam(m, "sprop-parameter-sets");
  std::string_view v(sets);
  int used = 0;
  size_t pos = 0;
  while (pos <= v.size() && !v.empty()) {
    size_t end = v.find(',', pos);
    if (end == std::string_view::npos) end = v.size();
    // Empty entries, as a trailing comma leaves, are skipped rather than treated as a decoding
    // failure.
    if (trim(v.substr(pos, end - pos)).empty()) { pos = end + 1; continue; }
    int start = used;
    int n = decodeSet(v.substr(pos, end - pos), buf, size - 1, used);  // room for the 0x00
    if (n < 0) return -1;
    buf[used++] = 0x00;
    // The low 5 bits of the first byte are the NAL type: 0x67 & 0x1F is 7, an SPS. Only the first
    // set of each kind is reported, but later ones still take space in buf and count in the
    // result.
    int nalType = buf[start] & 0x1F;
    if (nalType == H264Nal::sps && !info.sps) { info.sps = buf + start; info.sps_len = n + 1; }
    if (nalType == H264Nal::pps && !info.pps) { info.pps = buf + start; info.pps_len = n + 1; }
    pos = end + 1;
  }
  // A decoder needs both sets, so one alone is reported as failure and info is cleared.
  if (!info.sps || !info.pps) { info = H264KeyInfo(); return -1; }
  return used;
}

// Unlike the H.264 call this adds no closing byte, so the lengths are exact and the sets lie back
// to back in buf.
int CSdpHelper::parseH265Sdp(uint8_t* buf, int size, H265KeyInfo& info) const
{
  info = H265KeyInfo();
  int m = firstMediaWithPayload("H265", "HEVC");
  if (!buf || size <= 0 || m < 0) return -1;
  int used = 0;
  struct Want { const char* attr; const uint8_t** ptr; int32_t* len; };
  // Ties each SDP parameter to the fields it fills, so that one loop handles all three.
  Want wants[] = {{"sprop-vps", &info.vps, &info.vps_len},
                  {"sprop-sps", &info.sps, &info.sps_len},
                  {"sprop-pps", &info.pps, &info.pps_len}};
  for (auto& w : wants) {
    std::string text = m_parser->getFmtpParam(m, w.attr);
    if (text.empty()) continue;
    std::string_view first(text);
    // Without a comma find() returns npos, and substr() then keeps the whole text.
    first = first.substr(0, first.find(','));  // several sets: the first is used
    int start = used;
    int n = decodeSet(first, buf, size, used);
    if (n < 0) { info = H265KeyInfo(); return -1; }
    *w.ptr = buf + start;
    *w.len = n;
  }
  // A missing VPS is accepted and leaves its pointer as it was initialised; SPS and PPS are
  // required.
  if (!info.sps || !info.pps) { info = H265KeyInfo(); return -1; }
  return used;
}

}  // namespace Corsa
