// Arbitrary playlist text (and a base URL taken from its first line)
// through the pull client's playlist reader.
#include "Http/Hls/Protocol/M3u8Parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Ostrel::Flumen::CM3u8Parser parser;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    const std::string base = nl == std::string::npos || nl > 200 ? "http://127.0.0.1/live/a.m3u8" : text.substr(0, nl);
    Ostrel::Flumen::M3u8PlayList list;
    parser.parseM3u8list(base, text, list);
    for (const auto& s : list.segments)
        if (s.url.empty()) __builtin_trap();
    return 0;
}
