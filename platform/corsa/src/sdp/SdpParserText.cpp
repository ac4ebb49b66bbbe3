// Reading SDP text into the model and writing it back.

#include "Corsa/Sdp/SdpParser.h"

#include "SdpText.h"

#include <cstring>
#include <string_view>

namespace Corsa {

using namespace SdpText;

CSdpParser::CSdpParser() = default;

static SdpAttribute makeAttribute(std::string_view text)
{
  SdpAttribute a;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    a.name = std::string(trim(text));
  } else {
    a.name = std::string(trim(text.substr(0, colon)));
    a.value = std::string(trim(text.substr(colon + 1)));
    a.hasValue = true;
  }
  return a;
}

int CSdpParser::parseLine(char type, const std::string& value, int& mediaIndex)
{
  if (type == 'm') {
    if (m_media.size() >= maxMediaCount) return -1;
    auto w = words(value);
    if (w.size() < 3) return -1;
    SdpMedia m;
    m.type = std::string(w[0]);
    std::string_view port = w[1];
    size_t slash = port.find('/');
    if (slash != std::string_view::npos) {
      if (!toInt(port.substr(slash + 1), m.nports)) return -1;
      port = port.substr(0, slash);
    }
    if (!toInt(port, m.port) || m.port > 65535) return -1;
    m.proto = std::string(w[2]);
    for (size_t k = 3; k < w.size(); ++k) m.formats.emplace_back(w[k]);
    m_media.push_back(std::move(m));
    mediaIndex = static_cast<int>(m_media.size()) - 1;
    return 0;
  }
  if (type == 'a') {
    auto& attrs = mediaIndex < 0 ? m_attributes : m_media[mediaIndex].attributes;
    if (attrs.size() >= maxAttributes) return -1;
    attrs.push_back(makeAttribute(value));
    if (attrs.back().name.empty()) attrs.pop_back();
    return 0;
  }
  if (mediaIndex >= 0) {
    // Session-only lines after the first m-line are out of order; keep the
    // ones a media may carry and skip the rest, as peers send such SDPs.
    if (type == 'i' || type == 'c' || type == 'b' || type == 'k') {
      if (m_media[mediaIndex].lines.size() >= maxAttributes) return -1;
      m_media[mediaIndex].lines.push_back(std::string(1, type) + "=" + value);
    }
    return 0;
  }
  switch (type) {
  case 'v': m_version = value; return 0;
  case 's': m_name = value; return 0;
  case 'o': {
    auto w = words(value);
    if (w.size() < 6) return 0;  // a broken origin says nothing we rely on
    m_origin = {std::string(w[0]), std::string(w[1]), std::string(w[2]),
                std::string(w[3]), std::string(w[4]), std::string(w[5])};
    return 0;
  }
  default:
    if (m_lines.size() >= maxAttributes) return -1;
    m_lines.push_back(std::string(1, type) + "=" + value);
    return 0;
  }
}

int CSdpParser::attach(const char* text, int len)
{
  reset();
  if (!text) return -1;
  size_t n = len < 0 ? strnlen(text, maxTextSize + 1) : static_cast<size_t>(len);
  if (n == 0 || n > maxTextSize) return -1;
  std::string_view all(text, n);
  // Stop at an embedded NUL: what follows is not text.
  if (size_t z = all.find('\0'); z != std::string_view::npos) all = all.substr(0, z);

  int mediaIndex = -1;
  bool sawVersion = false;
  size_t pos = 0;
  while (pos < all.size()) {
    // CRLF, LF and a lone CR all end a line; the empty lines between are skipped.
    size_t eol = all.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = all.size();
    std::string_view line = all.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.size() > maxLineSize) { reset(); return -1; }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      // Some devices append a stray line; one before "v=" is not an SDP.
      if (!sawVersion) { reset(); return -1; }
      continue;
    }
    if (line[0] == 'v') sawVersion = true;
    else if (!sawVersion) { reset(); return -1; }
    if (parseLine(line[0], std::string(line.substr(2)), mediaIndex) < 0) { reset(); return -1; }
  }
  if (!sawVersion) { reset(); return -1; }
  // Parsed copies are kept for a session's life; the slack of the growth
  // steps would be a good part of them.
  fitStorage();
  return 0;
}

static void writeAttributes(std::string& out, const std::vector<SdpAttribute>& attrs)
{
  for (const auto& a : attrs) {
    out += "a=" + a.name;
    if (a.hasValue) out += ":" + a.value;
    out += "\r\n";
  }
}

static void writeLinesInOrder(std::string& out, const std::vector<std::string>& lines, const char* order)
{
  for (const char* t = order; *t; ++t)
    for (const auto& l : lines)
      if (l[0] == *t) out += l + "\r\n";
}

std::string CSdpParser::getStream() const
{
  std::string out;
  out += "v=" + m_version + "\r\n";
  out += "o=" + m_origin.user + " " + m_origin.sessionId + " " + m_origin.version + " " + m_origin.nettype + " " +
         m_origin.addrtype + " " + m_origin.address + "\r\n";
  out += "s=" + (m_name.empty() ? std::string(" ") : m_name) + "\r\n";
  writeLinesInOrder(out, m_lines, "iuepcb");
  bool hasTime = false;
  for (const auto& l : m_lines) hasTime = hasTime || l[0] == 't';
  if (hasTime) writeLinesInOrder(out, m_lines, "trz");
  else out += "t=0 0\r\n";
  writeLinesInOrder(out, m_lines, "k");
  writeAttributes(out, m_attributes);
  for (const auto& m : m_media) {
    out += "m=" + m.type + " " + std::to_string(m.port);
    if (m.nports > 0) {
      out += '/';
      out += std::to_string(m.nports);
    }
    out += " " + m.proto;
    for (const auto& f : m.formats) out += " " + f;
    out += "\r\n";
    writeLinesInOrder(out, m.lines, "icbk");
    writeAttributes(out, m.attributes);
  }
  return out;
}

}  // namespace Corsa
