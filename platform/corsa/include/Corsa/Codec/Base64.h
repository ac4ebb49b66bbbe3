#pragma once
// Base64 (RFC 4648) as SDP parameter sets and key attributes carry it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Corsa {

std::string base64Encode(std::span<const uint8_t> data);
// Decoded length, or -1 on a bad character, a lone trailing character (6
// bits make no byte) or when out cannot hold it. Whitespace is skipped,
// padding is optional and the URL-safe alphabet ('-', '_') is accepted.
int base64Decode(std::string_view text, uint8_t* out, size_t capacity);
bool base64Decode(std::string_view text, std::vector<uint8_t>& out);

}  // namespace Corsa
