// Read operations over the parsed model.

#include "Corsa/Sdp/SdpParser.h"

#include "SdpText.h"

#include <cstdlib>
#include <cstring>

namespace Corsa {

using namespace SdpText;

namespace {

// One row of the fallback table that name, rate and channel queries use when a media has no rtpmap
// for its payload type.
struct StaticPayload {
  int pt;
  const char* name;
  // RTP clock rate, which is not always the sampling rate: G722 is listed at 8000 although it
  // samples at 16000.
  int rate;
  // 0 where the table gives no channel count, as in the video rows; getAudioChannelTotal hands it
  // on unchanged.
  int channels;
};

// RFC 3551 static payload types a peer may leave without rtpmap.
const StaticPayload kStaticPayloads[] = {
  {0, "PCMU", 8000, 1}, {3, "GSM", 8000, 1}, {4, "G723", 8000, 1}, {5, "DVI4", 8000, 1},
  {6, "DVI4", 16000, 1}, {7, "LPC", 8000, 1}, {8, "PCMA", 8000, 1}, {9, "G722", 8000, 1},
  {10, "L16", 44100, 2}, {11, "L16", 44100, 1}, {12, "QCELP", 8000, 1}, {14, "MPA", 90000, 0},
  {15, "G728", 8000, 1}, {18, "G729", 8000, 1}, {26, "JPEG", 90000, 0}, {31, "H261", 90000, 0},
  {32, "MPV", 90000, 0}, {33, "MP2T", 90000, 0}, {34, "H263", 90000, 0},
};

// Linear scan of the table. A number without a row, including the -1 that getPayloadType returns
// on failure, gives nullptr, so getPayloadName can pass its result in unchecked.
const StaticPayload* findStatic(int pt)
{
  for (const auto& s : kStaticPayloads)
    if (s.pt == pt) return &s;
  return nullptr;
}

// Copies all of v or nothing: there is no truncation, and buf stays untouched on -1. The result
// excludes the terminator, so "PCMU" needs size 5 and returns 4.
int copyOut(const std::string& v, char* buf, int size)
{
  // The >= keeps one byte for the terminator; size is checked for being positive first, so the
  // cast to size_t cannot turn a negative into a huge bound.
  if (!buf || size <= 0 || v.size() >= static_cast<size_t>(size)) return -1;
  memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  return static_cast<int>(v.size());
}

// Matches whole items only, ignoring case. For "RTP,PV" the first item is "RTP", start moves to 4,
// and "PV" then matches.
bool isPrivatePacking(std::string_view v)
{
  for (auto w : words(v)) {
    // Lists may be written "OX/PV" or "OX,PV" as well as space separated.
    size_t start = 0;
    // start may equal w.size() after a trailing separator; substr allows that and yields an empty
    // item that matches nothing. The step past the last item then ends the loop.
    while (start <= w.size()) {
      size_t end = w.find_first_of("/,;", start);
      if (end == std::string_view::npos) end = w.size();
      auto item = w.substr(start, end - start);
      if (iequals(item, "OX") || iequals(item, "PV") || iequals(item, "IV")) return true;
      start = end + 1;
    }
  }
  return false;
}

// The result follows the fixed order OX, PV, IV and not the order in the value: "pv/ox" gives
// "OX". Callers run isPrivatePacking first, so a match is there to be found.
std::string firstPrivatePacking(std::string_view v)
{
  for (const char* n : {"OX", "PV", "IV"}) {
    std::string up(v);
    for (auto& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (up.find(n) != std::string::npos) return n;
  }
  return {};
}

}  // namespace

// The index check that the other per-media queries lean on. The pointer refers into m_media and is
// good only until that vector is changed or the parser goes away.
const SdpMedia* CSdpParser::getMedia(int i) const
{
  if (i < 0 || i >= static_cast<int>(m_media.size())) return nullptr;
  return &m_media[i];
}

int CSdpParser::getMediaTotal() const { return static_cast<int>(m_media.size()); }

// An index out of range and a media type outside the three names both give sdpMediaUnknown, so
// loops can filter on the result alone.
int CSdpParser::getMediaTypeByIndex(int i) const
{
  const SdpMedia* m = getMedia(i);
  if (!m) return sdpMediaUnknown;
  if (iequals(m->type, "audio")) return sdpMediaAudio;
  if (iequals(m->type, "video")) return sdpMediaVideo;
  if (iequals(m->type, "application")) return sdpMediaApplication;
  return sdpMediaUnknown;
}

const std::vector<SdpAttribute>* CSdpParser::attrsOf(int i) const
{
  const SdpMedia* m = getMedia(i);
  return m ? &m->attributes : nullptr;
}

// The first attribute with the name wins and later duplicates are ignored. A bad index, a null
// name and an absent attribute all give nullptr.
const SdpAttribute* CSdpParser::findMediaAttr(int i, const char* name) const
{
  const auto* attrs = attrsOf(i);
  if (!attrs || !name) return nullptr;
  for (const auto& a : *attrs)
    if (iequals(a.name, name)) return &a;
  return nullptr;
}

const SdpAttribute* CSdpParser::findSessionAttr(const char* name) const
{
  if (!name) return nullptr;
  for (const auto& a : m_attributes)
    if (iequals(a.name, name)) return &a;
  return nullptr;
}

bool CSdpParser::hasMediaAttr(int i, const char* name) const { return findMediaAttr(i, name) != nullptr; }

// Empty both for an absent attribute and for one without a value, such as "a=recvonly";
// hasMediaAttr tells the two apart.
std::string CSdpParser::getMediaAttrByIndex(int i, const char* name) const
{
  const SdpAttribute* a = findMediaAttr(i, name);
  return a ? a->value : std::string();
}

// Unlike the string overload this separates the cases: a present attribute without a value returns
// 0, an absent one -1. A buffer that is too small also returns -1.
int CSdpParser::getMediaAttrByIndex(int i, const char* name, char* buf, int size) const
{
  const SdpAttribute* a = findMediaAttr(i, name);
  return a ? copyOut(a->value, buf, size) : -1;
}

bool CSdpParser::hasSessionAttribute(const char* name) const { return findSessionAttr(name) != nullptr; }

std::string CSdpParser::getSessionAttribute(const char* name) const
{
  const SdpAttribute* a = findSessionAttr(name);
  return a ? a->value : std::string();
}

int CSdpParser::getSessionAttribute(const char* name, char* buf, int size) const
{
  const SdpAttribute* a = findSessionAttr(name);
  return a ? copyOut(a->value, buf, size) : -1;
}

std::string CSdpParser::getMediaURLByIndex(int i) const { return getMediaAttrByIndex(i, "control"); }

// Only the first "trackID=" counts, in any letter case: "rtsp/trackID=12/x" gives 12, and a first
// match without digits gives -1 without looking further.
int CSdpParser::getTrackIdByURL(const char* url)
{
  if (!url) return -1;
  std::string_view s(url);
  // 8 is the length of "trackID=". Writing the bound as p + 8 <= size avoids the unsigned wrap
  // that size - 8 would suffer on a short URL.
  for (size_t p = 0; p + 8 <= s.size(); ++p) {
    if (!istartsWith(s.substr(p), "trackID=")) continue;
    // The digit scan from here stops after nine digits, so the number always fits in an int.
    size_t q = p + 8, e = q;
    while (e < s.size() && e - q < 9 && s[e] >= '0' && s[e] <= '9') ++e;
    int v = -1;
    if (e > q && toInt(s.substr(q, e - q), v)) return v;
    return -1;
  }
  return -1;
}

// A direction on the media overrides the session's, and sendrecv is the default when neither has
// one. A bad index also reports sendrecv.
int CSdpParser::getSendRecvAttr(int i) const
{
  if (!getMedia(i)) return sdpSendRecv;
  // Scans one attribute list and lets its first direction attribute decide; -1 means the list has
  // none. "inactive" is reported as sendrecv, so callers cannot tell a stopped stream by this
  // value.
  auto fromAttrs = [](const std::vector<SdpAttribute>& attrs) {
    for (const auto& a : attrs) {
      if (iequals(a.name, "sendonly")) return static_cast<int>(sdpSendOnly);
      if (iequals(a.name, "recvonly")) return static_cast<int>(sdpRecvOnly);
      if (iequals(a.name, "sendrecv") || iequals(a.name, "inactive")) return static_cast<int>(sdpSendRecv);
    }
    return -1;
  };
  int d = fromAttrs(m_media[i].attributes);
  if (d < 0) d = fromAttrs(m_attributes);
  return d < 0 ? sdpSendRecv : d;
}

// Only the first format of the m-line is considered: "96 97" gives 96. A format that is not a
// number gives -1.
int CSdpParser::getPayloadType(int i) const
{
  const SdpMedia* m = getMedia(i);
  int pt = -1;
  // RTP payload types have seven bits, hence 127. No lower bound is needed because toInt refuses a
  // sign.
  if (!m || m->formats.empty() || !toInt(m->formats[0], pt) || pt > 127) return -1;
  return pt;
}

namespace {
// rtpmap of one payload type: "<pt> <name>/<rate>[/<channels>]".
bool findRtpmap(const SdpMedia& m, int pt, std::string& name, int& rate, int& channels)
{
  // The first rtpmap whose number equals pt decides. For "97 L16/16000/2" the name is "L16", rate
  // 16000 and channels 2. When none matches, the three outputs keep what the caller put in them.
  for (const auto& a : m.attributes) {
    if (!iequals(a.name, "rtpmap")) continue;
    auto w = words(a.value);
    int p = -1;
    if (w.size() < 2 || !toInt(w[0], p) || p != pt) continue;
    std::string_view enc = w[1];
    size_t s1 = enc.find('/');
    // Without a slash s1 is npos and substr takes the whole word as the name.
    name = std::string(enc.substr(0, s1));
    rate = 0;
    channels = 0;
    if (s1 != std::string_view::npos) {
      std::string_view rest = enc.substr(s1 + 1);
      size_t s2 = rest.find('/');
      // toInt leaves its output alone on failure, so an unreadable rate or channel count stays 0
      // while the name is still reported.
      toInt(rest.substr(0, s2), rate);
      if (s2 != std::string_view::npos) toInt(rest.substr(s2 + 1), channels);
    }
    return true;
  }
  return false;
}
}  // namespace

std::string CSdpParser::getPayloadName(int i) const
{
  const SdpMedia* m = getMedia(i);
  if (!m || m->formats.empty()) return {};
  int pt = getPayloadType(i);
  std::string name;
  int rate = 0, ch = 0;
  // An rtpmap takes precedence over the static table, so a peer may redefine a static number.
  if (pt >= 0 && findRtpmap(*m, pt, name, rate, ch)) return name;
  if (const StaticPayload* s = findStatic(pt)) return s->name;
  return {};
}

int CSdpParser::getPayloadName(int i, char* buf, int size) const
{
  std::string n = getPayloadName(i);
  // An unknown name becomes -1 here, so 0 is never returned for an empty name.
  return n.empty() ? -1 : copyOut(n, buf, size);
}

// 0 means unknown. A matching rtpmap is final: if it carries no readable rate the result is 0 and
// the static table is not consulted.
int CSdpParser::getSampleRate(int i) const
{
  const SdpMedia* m = getMedia(i);
  int pt = getPayloadType(i);
  if (!m || pt < 0) return 0;
  std::string name;
  int rate = 0, ch = 0;
  if (findRtpmap(*m, pt, name, rate, ch)) return rate;
  if (const StaticPayload* s = findStatic(pt)) return s->rate;
  return 0;
}

int CSdpParser::getAudioChannelTotal(int i) const
{
  const SdpMedia* m = getMedia(i);
  int pt = getPayloadType(i);
  if (!m || pt < 0) return 0;
  std::string name;
  int rate = 0, ch = 0;
  // The channel count in an rtpmap is optional and means one channel when left out: "8 PCMA/8000"
  // gives 1.
  if (findRtpmap(*m, pt, name, rate, ch)) return ch > 0 ? ch : 1;
  if (const StaticPayload* s = findStatic(pt)) return s->channels;
  return 0;
}

// Picks a video media, then tries its framerate, its x-framerate and last the session's framerate.
// 0 means that no usable rate was found.
double CSdpParser::getfps(int payloadType) const
{
  int chosen = -1;
  for (int i = 0; i < getMediaTotal(); ++i) {
    if (getMediaTypeByIndex(i) != sdpMediaVideo) continue;
    // The first video is the fallback for a payloadType that no video lists.
    if (chosen < 0) chosen = i;
    // Formats are compared as text, so 96 matches "96" only. Setting i to the total ends the outer
    // loop, since break leaves just the inner one; with videos listing 96 and 97, asking for 97
    // picks the second.
    for (const auto& f : m_media[i].formats)
      if (f == std::to_string(payloadType)) { chosen = i; i = getMediaTotal(); break; }
  }
  if (chosen < 0) return 0;
  for (const char* name : {"framerate", "x-framerate"}) {
    const SdpAttribute* a = findMediaAttr(chosen, name);
    if (a && !a->value.empty()) {
      double v = strtod(a->value.c_str(), nullptr);
      // strtod gives 0 for text that is not a number, so such a value fails this range test and
      // the next source is tried.
      if (v > 0 && v < 1000) return v;
    }
  }
  const SdpAttribute* a = findSessionAttr("framerate");
  if (a) {
    double v = strtod(a->value.c_str(), nullptr);
    if (v > 0 && v < 1000) return v;
  }
  return 0;
}

// Returns the parameters without the payload number: "96 a=1;b=2" gives "a=1;b=2" when 96 is the
// media's first format.
std::string CSdpParser::getFmtp(int i) const
{
  const SdpMedia* m = getMedia(i);
  // This can be -1, which is harmless below: toInt yields no negative number, so p never equals it
  // and the result is empty.
  int pt = getPayloadType(i);
  if (!m) return {};
  for (const auto& a : m->attributes) {
    if (!iequals(a.name, "fmtp")) continue;
    auto v = std::string_view(a.value);
    size_t sp = v.find_first_of(" \t");
    int p = -1;
    if (sp == std::string_view::npos || !toInt(v.substr(0, sp), p) || p != pt) continue;
    return std::string(trim(v.substr(sp + 1)));
  }
  return {};
}

// Walks the ';' separated items and returns the first whose key matches, ignoring case and blanks
// around key and value.
std::string CSdpParser::getFmtpParam(int i, const char* name) const
{
  std::string f = getFmtp(i);
  std::string_view v(f);
  size_t pos = 0;
  while (pos < v.size()) {
    size_t end = v.find(';', pos);
    if (end == std::string_view::npos) end = v.size();
    auto item = trim(v.substr(pos, end - pos));
    // Splitting at the first '=' keeps later ones in the value, so base64 padding survives:
    // "k=QUI=" gives "QUI=". Items without '=' are skipped.
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && iequals(trim(item.substr(0, eq)), name))
      return std::string(trim(item.substr(eq + 1)));
    pos = end + 1;
  }
  return {};
}

std::string CSdpParser::getMediaProtocol(int i) const
{
  const SdpMedia* m = getMedia(i);
  return m ? m->proto : std::string();
}

// The first video media decides even if its codec is not recognised; later ones are not tried.
// With no video, index is -1 and the result sdpVideoNone.
int CSdpParser::getVideoSubType(int& index) const
{
  index = -1;
  for (int i = 0; i < getMediaTotal(); ++i) {
    if (getMediaTypeByIndex(i) != sdpMediaVideo) continue;
    index = i;
    return videoSubTypeOfName(getPayloadName(i));
  }
  return sdpVideoNone;
}

// An empty or unlisted name gives sdpVideoOther, which stays distinct from the sdpVideoNone of an
// SDP without video.
int CSdpParser::videoSubTypeOfName(const std::string& n)
{
  if (iequals(n, "H264") || iequals(n, "H264-SVC")) return sdpVideoH264;
  if (iequals(n, "MP4V-ES")) return sdpVideoMpeg4;
  if (iequals(n, "H265") || iequals(n, "HEVC")) return sdpVideoH265;
  if (iequals(n, "H26L") || istartsWith(n, "SVAC")) return sdpVideoPrivateOnly;
  if (iequals(n, "JPEG")) return sdpVideoJpeg;
  return sdpVideoOther;
}

int CSdpParser::audioSubTypeOfName(const std::string& n)
{
  if (iequals(n, "PCMU")) return sdpAudioG711U;
  if (iequals(n, "PCMA")) return sdpAudioG711A;
  if (iequals(n, "MPEG4-GENERIC") || iequals(n, "AAC")) return sdpAudioAac;
  // A prefix test, because the bit rate is part of the name, as in "G726-32".
  if (istartsWith(n, "G726")) return sdpAudioG726;
  if (iequals(n, "L16") || iequals(n, "PCM")) return sdpAudioPcm;
  return sdpAudioNone;
}

// Prefers the first audio that is not send-only and falls back to the first send-only one. With
// audio 1 sendonly and audio 2 recvonly, index becomes 2. An index of 0 or more can come with
// sdpAudioNone when the codec is not recognised.
int CSdpParser::getAudioSubType(int& index) const
{
  index = -1;
  int fallback = -1;
  for (int i = 0; i < getMediaTotal(); ++i) {
    if (getMediaTypeByIndex(i) != sdpMediaAudio) continue;
    // A send-only audio is the back channel, not the stream's own audio.
    if (getSendRecvAttr(i) == sdpSendOnly) {
      if (fallback < 0) fallback = i;
      continue;
    }
    index = i;
    break;
  }
  if (index < 0) index = fallback;
  if (index < 0) return sdpAudioNone;
  return audioSubTypeOfName(getPayloadName(index));
}

// The checks run from strongest to weakest: private packetization, then an MP2P payload, then
// private payload support, then plain RTP. Reordering them changes the answer for an SDP that
// matches several. name may be null and is filled only for the two private results.
int CSdpParser::getPacketType(char name[8]) const
{
  if (name) name[0] = '\0';
  // Looks at the session first, then at the media in order, and stops at the first attribute of
  // that name.
  auto lookup = [&](const char* attr) -> const SdpAttribute* {
    if (const SdpAttribute* a = findSessionAttr(attr)) return a;
    for (int i = 0; i < getMediaTotal(); ++i)
      if (const SdpAttribute* a = findMediaAttr(i, attr)) return a;
    return nullptr;
  };
  for (const char* attr : {"x-packetization-supported", "packetization-supported"}) {
    const SdpAttribute* a = lookup(attr);
    if (a && isPrivatePacking(a->value)) {
      // The bound is a literal 8 because an array parameter is really a pointer, so sizeof name
      // would give the pointer's size.
      if (name) snprintf(name, 8, "%s", firstPrivatePacking(a->value).c_str());
      return sdpPacketPrivate;
    }
  }
  for (int i = 0; i < getMediaTotal(); ++i)
    if (iequals(getPayloadName(i), "MP2P")) return sdpPacketPs;
  for (const char* attr : {"rtppayload-supported", "x-rtppayload-supported"}) {
    const SdpAttribute* a = lookup(attr);
    if (a && isPrivatePacking(a->value)) {
      if (name) snprintf(name, 8, "%s", firstPrivatePacking(a->value).c_str());
      return sdpPacketPrivatePayload;
    }
  }
  return sdpPacketRtp;
}

int CSdpParser::getRtpPayloadType() const
{
  for (const char* attr : {"rtppayload-supported", "x-rtppayload-supported"}) {
    // A session value without a private packing does not end the search; the media are still
    // tested below.
    if (const SdpAttribute* a = findSessionAttr(attr); a && isPrivatePacking(a->value)) return sdpRtpPayloadPrivate;
    for (int i = 0; i < getMediaTotal(); ++i)
      if (const SdpAttribute* a = findMediaAttr(i, attr); a && isPrivatePacking(a->value)) return sdpRtpPayloadPrivate;
  }
  return sdpRtpPayloadStandard;
}

// Expects "mikey <data>" and copies the data alone: "mikey QUJD" writes "QUJD" and returns 4. -1
// covers absence, another protocol, empty data and a buffer that is too small.
int CSdpParser::getMikeyMessage(char* buf, int size) const
{
  auto fromAttr = [&](const SdpAttribute* a) -> int {
    if (!a) return -1;
    std::string_view v = trim(a->value);
    if (!istartsWith(v, "mikey")) return -1;
    v = trim(v.substr(5));
    if (v.empty()) return -1;
    return copyOut(std::string(v), buf, size);
  };
  int r = fromAttr(findSessionAttr("key-mgmt"));
  // The session's message has priority; media are tried in order only while r is still negative.
  for (int i = 0; r < 0 && i < getMediaTotal(); ++i) r = fromAttr(findMediaAttr(i, "key-mgmt"));
  return r;
}

std::string CSdpParser::getRangeText() const
{
  const SdpAttribute* a = findSessionAttr("range");
  for (int i = 0; !a && i < getMediaTotal(); ++i) a = findMediaAttr(i, "range");
  return a ? a->value : std::string();
}

// Turns stored "c=" lines into records, replacing what out held. Lines with fewer than three words
// are skipped without failing the call.
int CSdpParser::connectionList(const std::vector<std::string>& lines, std::vector<sdp_conn>& out)
{
  out.clear();
  for (const auto& l : lines) {
    // Stored lines begin with the type letter and '=', so l[0] exists and substr(2) is in range.
    if (l[0] != 'c') continue;
    auto w = words(std::string_view(l).substr(2));
    if (w.size() < 3) continue;
    sdp_conn c{};
    // An address without a suffix stands for one address. For IPv4 a suffix of "/127/3" gives ttl
    // 127 and count 3, while "/127" alone leaves count at 1.
    c.count = 1;
    std::string_view addr = w[2];
    size_t s1 = addr.find('/');
    if (s1 != std::string_view::npos) {
      std::string_view rest = addr.substr(s1 + 1);
      addr = addr.substr(0, s1);
      size_t s2 = rest.find('/');
      int first = 0, second = 0;
      bool ip6 = iequals(w[1], "IP6");
      toInt(rest.substr(0, s2), first);
      if (s2 != std::string_view::npos) toInt(rest.substr(s2 + 1), second);
      // IPv6 has no TTL: its single suffix is the address count.
      if (ip6 && s2 == std::string_view::npos) c.count = first;
      else { c.ttl = first; if (second > 0) c.count = second; }
    }
    // The >= leaves room for a terminator, which is already there because c was zero-filled; the
    // copies below add none.
    if (w[0].size() >= sizeof c.nettype || w[1].size() >= sizeof c.addrtype || addr.size() >= sizeof c.address)
      continue;
    memcpy(c.nettype, w[0].data(), w[0].size());
    memcpy(c.addrtype, w[1].data(), w[1].size());
    memcpy(c.address, addr.data(), addr.size());
    out.push_back(c);
  }
  return static_cast<int>(out.size());
}

int CSdpParser::getConnectionOfSession(std::vector<sdp_conn>& out) const { return connectionList(m_lines, out); }

// -1 means a bad index and 0 a media without its own c-line. The session's connection is not
// substituted; callers ask getConnectionOfSession for that.
int CSdpParser::getConnListOfMediaByIndex(int i, std::vector<sdp_conn>& out) const
{
  const SdpMedia* m = getMedia(i);
  if (!m) { out.clear(); return -1; }
  return connectionList(m->lines, out);
}

int CSdpParser::getMediaPortByIndex(int i) const
{
  const SdpMedia* m = getMedia(i);
  return m ? m->port : -1;
}

std::string CSdpParser::getSourceFilterUnicastAddr(int i) const
{
  // "source-filter: incl IN IP4 <dest> <src> [<src> ...]"
  auto fromAttr = [](const SdpAttribute* a) -> std::string {
    if (!a) return {};
    auto w = words(a->value);
    // Five words are the least that hold one source, which is w[4]. Only the first source is
    // returned, and "excl" filters give an empty string.
    if (w.size() < 5 || !iequals(w[0], "incl")) return {};
    return std::string(w[4]);
  };
  // A usable filter on the media wins over the session's.
  std::string s = fromAttr(findMediaAttr(i, "source-filter"));
  return s.empty() ? fromAttr(findSessionAttr("source-filter")) : s;
}

}  // namespace Corsa
