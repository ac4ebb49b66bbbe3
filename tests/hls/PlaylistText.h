#pragma once

// Reading the served playlists' text in the tests, by plain search (GCC 12
// warns inside std::regex under the sanitizers).
#include <string>

namespace HlsTest {

// The URI and IV of the first key line in the form the server writes,
// #EXT-X-KEY:METHOD=AES-128,URI="<uri>",IV=0x<32 lower-case hex digits>;
// false when the playlist has none.
inline bool aesKeyLine(const std::string& playlist, std::string& uri, std::string& iv)
{
    const std::string head = "#EXT-X-KEY:METHOD=AES-128,URI=\"";
    const std::string ivHead = "\",IV=0x";
    const size_t at = playlist.find(head);
    if (at == std::string::npos) return false;
    const size_t uriAt = at + head.size();
    const size_t close = playlist.find('"', uriAt);
    if (close == std::string::npos || close == uriAt || playlist.compare(close, ivHead.size(), ivHead) != 0)
        return false;
    const size_t ivAt = close + ivHead.size();
    if (playlist.size() < ivAt + 32) return false;
    const auto lowerHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    for (size_t i = ivAt; i < ivAt + 32; ++i)
        if (!lowerHex(playlist[i])) return false;
    uri = playlist.substr(uriAt, close - uriAt);
    iv = playlist.substr(ivAt, 32);
    return true;
}

} // namespace HlsTest
