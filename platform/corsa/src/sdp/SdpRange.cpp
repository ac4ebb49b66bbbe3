// "a=range" values (RFC 2326 section 3.6 / 3.7): npt and clock forms.

#include "Corsa/Sdp/SdpParser.h"

#include "SdpText.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace Corsa {

using namespace SdpText;

namespace {

// npt-time: "now", seconds "12.5", or "h:mm:ss[.frac]".
bool nptTime(std::string_view t, double& out)
{
  // "now" is stored as 0, so the caller cannot tell it from an explicit start at zero.
  if (iequals(t, "now")) { out = 0; return true; }
  if (t.empty() || t.size() > 32) return false;
  std::string s(t);
  double parts[3] = {0, 0, 0};
  int n = 0;
  size_t pos = 0;
  while (n < 3) {
    size_t colon = s.find(':', pos);
    std::string piece = s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    char* end = nullptr;
    // strtod would also take leading blanks, signs, "inf" and "nan"; demanding a digit first keeps
    // those out.
    if (piece.empty() || !(piece[0] >= '0' && piece[0] <= '9')) return false;
    parts[n++] = strtod(piece.c_str(), &end);
    if (*end != '\0' || !std::isfinite(parts[n - 1])) return false;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  if (pos < s.size() && s.find(':', pos) != std::string::npos) return false;
  // The number of parts sets the units: "90.5" is seconds, "1:30.5" minutes and seconds,
  // "0:01:30.5" has hours too, and all three give 90.5.
  out = n == 1 ? parts[0] : n == 2 ? parts[0] * 60 + parts[1] : parts[0] * 3600 + parts[1] * 60 + parts[2];
  return true;
}

// utc-time: "YYYYMMDDThhmmss[.frac]Z".
bool clockTime(std::string_view t, ClockTime& c)
{
  // 16 is the length without a fraction: eight digits, 'T', six digits and 'Z'. It makes the fixed
  // offsets below valid.
  if (t.size() < 16 || t[8] != 'T' || t.back() != 'Z') return false;
  auto num = [&](size_t at, size_t len, uint32_t& v) {
    int x = 0;
    if (!toInt(t.substr(at, len), x)) return false;
    v = static_cast<uint32_t>(x);
    return true;
  };
  if (!num(0, 4, c.year) || !num(4, 2, c.month) || !num(6, 2, c.day) || !num(9, 2, c.hour) ||
      !num(11, 2, c.minute) || !num(13, 2, c.second))
    return false;
  c.millisecond = 0;
  // What lies between the seconds and the final 'Z'; empty at the minimum length of 16.
  std::string_view frac = t.substr(15, t.size() - 16);
  if (!frac.empty()) {
    if (frac[0] != '.' || frac.size() < 2) return false;
    // At most three digits are taken and short ones are padded on the right, so ".5" becomes 500
    // ms and ".1234" becomes 123.
    std::string digits(frac.substr(1, 3));
    while (digits.size() < 3) digits += '0';
    int ms = 0;
    if (!toInt(digits, ms)) return false;
    c.millisecond = static_cast<uint32_t>(ms);
  }
  // A second of 60 is allowed for leap seconds.
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour < 24 && c.minute < 60 && c.second < 61;
}

}  // namespace

int CSdpParser::getRange(RangeInfo& range) const
{
  // Cleared first, so a failed call leaves a default range and not the previous one.
  range = RangeInfo();
  const std::string text = getRangeText();
  std::string_view v = trim(text);
  size_t eq = v.find('=');
  if (eq == std::string_view::npos) return -1;
  std::string_view kind = trim(v.substr(0, eq));
  std::string_view rest = trim(v.substr(eq + 1));
  // A trailing ";time=..." belongs to the request form, not the range.
  rest = trim(rest.substr(0, rest.find(';')));
  size_t dash = iequals(kind, "clock") ? rest.find("Z-") : rest.find('-');
  if (dash == std::string_view::npos) return -1;
  // find gave the index of 'Z'; stepping to the dash keeps the 'Z' in the start text, where
  // clockTime requires it.
  if (iequals(kind, "clock")) ++dash;  // the dash after the Z
  std::string_view from = trim(rest.substr(0, dash)), to = trim(rest.substr(dash + 1));
  if (iequals(kind, "npt")) {
    // An end of -1 marks an open range: "npt=5-" gives start 5 and end -1. The start may not be
    // left out.
    NptRange r{0, -1};
    if (!nptTime(from, r.start) || (!to.empty() && !nptTime(to, r.end))) return -1;
    range.type = rangeNpt;
    range.value.npt = r;
    return 0;
  }
  if (iequals(kind, "clock")) {
    // An open end stays all zero; its month of 0 cannot come from a parsed time, since clockTime
    // demands at least 1.
    ClockRange r{};
    if (!clockTime(from, r.start) || (!to.empty() && !clockTime(to, r.end))) return -1;
    range.type = rangeClock;
    range.value.clock = r;
    return 0;
  }
  return -1;
}

}  // namespace Corsa
