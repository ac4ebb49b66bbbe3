/*
 * Compares, trims, splits and converts pieces of SDP text. trim and words return views into the
 * caller's characters, which must outlive the result. toInt writes its output only on success, so
 * callers can preset a default.
 */
#include "SdpText.h"

#include <cctype>
#include <climits>

namespace Corsa::SdpText {

// tolower is undefined for negative values other than EOF, so a char above 127 must pass through
// unsigned char.
static char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool istartsWith(std::string_view s, std::string_view prefix)
{
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s)
{
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s)
{
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool toInt(std::string_view s, int& out)
{
  // INT_MAX has ten digits, so v cannot overflow here; 2147483648 passes this test and fails the
  // one below.
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace Corsa::SdpText
