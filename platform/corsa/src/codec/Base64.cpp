/*
 * Wraps the Utils Base64 routines, which count in int, behind spans, strings and vectors. Encoding
 * passes straight through after a size check. Both decoders first run the text through
 * normalise(), so they accept and refuse the same characters, and then hand the unpadded result to
 * Utils.
 */
#include "Corsa/Codec/Base64.h"

#include "Utils/Base64.h"

#include <climits>

namespace Corsa {

std::string base64Encode(std::span<const uint8_t> data)
{
  if (data.size() > static_cast<size_t>(INT_MAX)) return {};
  int n = static_cast<int>(data.size());
  int length = Utils::base64EncodeLenEx(n);
  // Failure returns an empty string, the same as empty input does.
  if (length < 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  if (length > 0 && Utils::base64EncodeEx(out.data(), length, data.data(), n) != length) return {};
  return out;
}

namespace {

// SDP and key attributes arrive folded, unpadded or in the URL-safe alphabet;
// this brings such text to the strict form Utils decodes. False on a
// character outside both alphabets or on data after the padding.
bool normalise(std::string_view text, std::string& out)
{
  out.clear();
  out.reserve(text.size());
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // Padding is dropped rather than counted. "-_8=" comes out as "+/8", and white space may still
    // follow the '='.
    if (c == '=') { padding = true; continue; }
    if (padding) return false;
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
      return false;
    out += c;
  }
  // The decoders cast this size to int, so a longer text has to fail here.
  return out.size() <= static_cast<size_t>(INT_MAX);
}

}  // namespace

int base64Decode(std::string_view text, uint8_t* out, size_t capacity)
{
  std::string strict;
  if (!normalise(text, strict)) return -1;
  // Empty or all-blank text is a success with 0 bytes, and out is not touched.
  if (strict.empty()) return 0;
  int room = capacity > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
  return Utils::base64DecodeEx2(out, room, strict.data(), static_cast<int>(strict.size()));
}

bool base64Decode(std::string_view text, std::vector<uint8_t>& out)
{
  out.clear();
  std::string strict;
  if (!normalise(text, strict)) return false;
  if (strict.empty()) return true;
  int length = static_cast<int>(strict.size());
  int bytes = Utils::base64DecodeLenEx2(strict.data(), length);
  if (bytes < 0) return false;
  out.resize(static_cast<size_t>(bytes));
  // A byte count other than the predicted one is a failure, and the vector is emptied so that no
  // partial data is left.
  if (Utils::base64DecodeEx2(out.data(), bytes, strict.data(), length) != bytes) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace Corsa
