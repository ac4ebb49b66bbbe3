// Edit operations: a stream source builds its description with these.

#include "Corsa/Sdp/SdpParser.h"

#include "SdpText.h"

#include <cstring>

namespace Corsa {

using namespace SdpText;

namespace {

// Text that goes into a line must not break the line structure.
bool lineSafe(const char* s)
{
  // Null passes as safe because optional arguments go through here; callers that need a value test
  // for null themselves.
  if (!s) return true;
  for (; *s; ++s)
    if (*s == '\r' || *s == '\n') return false;
  return true;
}

bool lineSafeAll(std::initializer_list<const char*> list)
{
  for (const char* s : list)
    if (!lineSafe(s)) return false;
  return true;
}

// An unknown type gives null, which addMedia() and modifyMedia() turn into -1.
const char* mediaTypeName(int type)
{
  switch (type) {
  case sdpMediaAudio: return "audio";
  case sdpMediaVideo: return "video";
  case sdpMediaApplication: return "application";
  default: return nullptr;
  }
}

// Shared by the session and media calls. A null value removes every attribute of that name and
// succeeds even if there was none; an empty value stores the flag form without a value.
int setAttribute(std::vector<SdpAttribute>& attrs, const char* name, const char* value, bool replace)
{
  // A colon separates name from value in an attribute line, so a name containing one would be read
  // back differently.
  if (!name || !*name || !lineSafeAll({name, value}) || strchr(name, ':')) return -1;
  if (!value) {
    std::erase_if(attrs, [&](const SdpAttribute& a) { return iequals(a.name, name); });
    return 0;
  }
  SdpAttribute a{name, value, *value != '\0'};
  if (replace) {
    // Only the first match is overwritten, in its place, so the order of attributes stays. Without
    // a match the attribute is appended below.
    for (auto& e : attrs)
      if (iequals(e.name, name)) { e = a; return 0; }
  }
  // The limit applies to growth only; replacing still works when the list is full.
  if (attrs.size() >= CSdpParser::maxAttributes) return -1;
  attrs.push_back(std::move(a));
  return 0;
}

std::string connectionLine(const char* addr, int ttl, int count, const char* nettype, int ipType)
{
  // A colon in the address marks it as IPv6 even when ipType does not say so.
  bool ip6 = ipType == sdpConnectionIpv6 || ipType == sdpConnectionFamilyIpv6 || strchr(addr, ':') != nullptr;
  std::string l = "c=";
  l += nettype && *nettype ? nettype : "IN";
  l += ip6 ? " IP6 " : " IP4 ";
  l += addr;
  // IPv6 has no TTL field in SDP, so ttl is ignored there.
  if (!ip6 && ttl > 0) {
    l += '/';
    l += std::to_string(ttl);
  }
  // An IPv4 count is written only behind a TTL, since a single number after the slash would be
  // read as the TTL. With ttl 64 and count 2 an IPv4 address ends in /64/2, an IPv6 one in /2.
  if (count > 1 && (ip6 || ttl > 0)) {
    l += '/';
    l += std::to_string(count);
  }
  return l;
}

}  // namespace

void CSdpParser::reset()
{
  // A parser often outlives its text by hours (a playing viewer's copy, a
  // source that keeps only the text): reset lets the storage go, not only
  // the contents.
  m_version.assign(1, '0');
  m_origin = SdpOrigin();
  std::string().swap(m_name);
  std::vector<std::string>().swap(m_lines);
  std::vector<SdpAttribute>().swap(m_attributes);
  std::vector<SdpMedia>().swap(m_media);
}

// Drops spare capacity once a description is built. The vectors may reallocate, so pointers and
// references into them do not survive this call.
void CSdpParser::fitStorage()
{
  m_lines.shrink_to_fit();
  m_attributes.shrink_to_fit();
  m_media.shrink_to_fit();
  for (SdpMedia& media : m_media) {
    media.formats.shrink_to_fit();
    media.lines.shrink_to_fit();
    media.attributes.shrink_to_fit();
  }
}

// An empty name is accepted; null or a line break is refused and leaves the old name.
int CSdpParser::addName(const char* name)
{
  if (!name || !lineSafe(name)) return -1;
  m_name = name;
  return 0;
}

int CSdpParser::addAttributeToSession(const char* name, const char* value)
{
  // A null value writes the flag form here; removal has its own call.
  return setAttribute(m_attributes, name, value ? value : "", true);
}

int CSdpParser::removeSessionAttribute(const char* name) { return setAttribute(m_attributes, name, nullptr, true); }

// Returns the index of the new media, or -1 with nothing added. The index stays right until an
// earlier media is deleted.
int CSdpParser::addMedia(const char* type, int port, int nports, const char* proto, const char* fmt, int trackId)
{
  if (!type || !*type || !proto || !*proto || !fmt || !*fmt || port < 0 || port > 65535 || nports < 0 ||
      !lineSafeAll({type, proto, fmt}) || m_media.size() >= maxMediaCount)
    return -1;
  SdpMedia m;
  m.type = type;
  m.port = port;
  // A count of 0 or 1 is stored as 0, meaning a single port; 3 stays 3.
  m.nports = nports > 1 ? nports : 0;
  m.proto = proto;
  // fmt may list several formats: "96 97" becomes two entries.
  for (auto w : words(fmt)) m.formats.emplace_back(w);
  // A trackId of 2 gives the control attribute "trackID=2"; a negative one adds none.
  if (trackId >= 0) m.attributes.push_back({"control", "trackID=" + std::to_string(trackId), true});
  m_media.push_back(std::move(m));
  return static_cast<int>(m_media.size()) - 1;
}

int CSdpParser::addMedia(int type, int port, int nports, const char* proto, const char* fmt, int trackId)
{
  return addMedia(mediaTypeName(type), port, nports, proto, fmt, trackId);
}

// Null or empty proto and fmt keep the present values. Attributes are not touched, so those that
// describe replaced formats must be updated separately.
int CSdpParser::modifyMedia(int i, int type, int port, int nports, const char* proto, const char* fmt)
{
  if (i < 0 || i >= getMediaTotal() || !mediaTypeName(type) || port < 0 || port > 65535 ||
      !lineSafeAll({proto, fmt}))
    return -1;
  SdpMedia& m = m_media[i];
  m.type = mediaTypeName(type);
  m.port = port;
  m.nports = nports > 1 ? nports : 0;
  if (proto && *proto) m.proto = proto;
  if (fmt && *fmt) {
    m.formats.clear();
    for (auto w : words(fmt)) m.formats.emplace_back(w);
  }
  return 0;
}

// A null value removes the attribute here, whereas addAttributeToSession() writes the flag form
// for it.
int CSdpParser::addAttributeToMedia(int i, const char* name, const char* value)
{
  return addAttributeToMediaEx(i, name, value, true);
}

// With replace false, several attributes of the same name can stand side by side, such as one
// rtpmap for each format.
int CSdpParser::addAttributeToMediaEx(int i, const char* name, const char* value, bool replace)
{
  if (i < 0 || i >= getMediaTotal()) return -1;
  return setAttribute(m_media[i].attributes, name, value, replace);
}

int CSdpParser::setMediaProtocol(int i, const char* proto)
{
  // The fields of a media line are separated by spaces, so a space in the protocol would shift the
  // ones after it.
  if (i < 0 || i >= getMediaTotal() || !proto || !*proto || !lineSafe(proto) || strchr(proto, ' ')) return -1;
  m_media[i].proto = proto;
  return 0;
}

int CSdpParser::deleteMedia(int i)
{
  if (i < 0 || i >= getMediaTotal()) return -1;
  // Later media move down by one index, but their control attributes keep the track ids they were
  // given.
  m_media.erase(m_media.begin() + i);
  return 0;
}

int CSdpParser::setOrigin(const char* user, const char* id, const char* version, const char* nettype,
                          const char* addrtype, const char* addr)
{
  // All six fields are required and must be free of spaces, because the origin line is split at
  // spaces. They are checked before any is stored, so a refused call leaves the old origin whole.
  const char* all[] = {user, id, version, nettype, addrtype, addr};
  for (const char* s : all)
    if (!s || !*s || !lineSafe(s) || strchr(s, ' ')) return -1;
  m_origin = {user, id, version, nettype, addrtype, addr};
  return 0;
}

int CSdpParser::addConnectionToSession(const char* addr, int ttl, int count, const char* nettype, int ipType)
{
  if (!addr || !*addr || !lineSafeAll({addr, nettype}) || strchr(addr, ' ')) return -1;
  // Earlier connection lines are removed first, so the session has just this one however often the
  // call is made.
  std::erase_if(m_lines, [](const std::string& l) { return l[0] == 'c'; });
  m_lines.push_back(connectionLine(addr, ttl, count, nettype, ipType));
  return 0;
}

int CSdpParser::addConnectionToMedia(int i, const char* addr, int ttl, int count, const char* nettype, int ipType)
{
  if (i < 0 || i >= getMediaTotal() || !addr || !*addr || !lineSafeAll({addr, nettype}) || strchr(addr, ' '))
    return -1;
  auto& lines = m_media[i].lines;
  // Replaces the connection lines of this media only; the session's line is left alone.
  std::erase_if(lines, [](const std::string& l) { return l[0] == 'c'; });
  lines.push_back(connectionLine(addr, ttl, count, nettype, ipType));
  return 0;
}

int CSdpParser::setMediaPort(int i, int port)
{
  // Port 0 is allowed, as SDP uses it for a media stream that is refused or switched off.
  if (i < 0 || i >= getMediaTotal() || port < 0 || port > 65535) return -1;
  m_media[i].port = port;
  return 0;
}

}  // namespace Corsa
