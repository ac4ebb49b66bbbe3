#include "Corsa/Codec/Base64.h"

namespace Corsa {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::span<const uint8_t> data)
{
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

static int value(char c)
{
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

template <class Put>
static bool decode(std::string_view text, Put put)
{
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') { padding = true; continue; }
    int v = value(c);
    if (v < 0 || padding) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (!put(static_cast<uint8_t>(acc >> bits))) return false;
      acc &= (1u << bits) - 1;
    }
  }
  return true;
}

int base64Decode(std::string_view text, uint8_t* out, size_t capacity)
{
  size_t n = 0;
  bool ok = decode(text, [&](uint8_t b) {
    if (n >= capacity) return false;
    out[n++] = b;
    return true;
  });
  return ok ? static_cast<int>(n) : -1;
}

bool base64Decode(std::string_view text, std::vector<uint8_t>& out)
{
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  return decode(text, [&](uint8_t b) {
    out.push_back(b);
    return true;
  });
}

}  // namespace Corsa
