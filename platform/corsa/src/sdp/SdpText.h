#pragma once
// Small text helpers shared by the SDP sources.

#include <string>
#include <string_view>
#include <vector>

namespace Corsa::SdpText {

bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);
std::string_view trim(std::string_view s);
// Splits on runs of spaces / tabs.
std::vector<std::string_view> words(std::string_view s);
// Parses a non-negative decimal that fits in int; false otherwise.
bool toInt(std::string_view s, int& out);

}  // namespace Corsa::SdpText
