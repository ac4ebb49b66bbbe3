#pragma once
// Reads an HLS media playlist for the pull client: the media sequence
// number, each segment's duration and its URI made absolute against the
// playlist's URL; every other tag is skipped.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

struct M3u8Segment {
    int32_t sequence = 0;
    std::string url;
    float duration = 0.0f; // seconds, as written after "#EXTINF:"
};

struct M3u8PlayList {
    Fundus::CMutex mutex; // the owner's lock; the reader takes none
    std::list<M3u8Segment> segments;
    int32_t sequence = -1; // the owner's cursor
};

class FLUMEN_INTERNAL CM3u8Parser {
public:
    // Playlists longer than this are refused (the client's responses are
    // far smaller; this bounds what one call may allocate).
    static constexpr size_t maxContent = 1u << 20;

    CM3u8Parser();
    ~CM3u8Parser();

    // 0 after reading (segments appended, never cleared); -1 when the text
    // is no playlist, is too long, or asks for byte ranges the client cannot
    // fetch (then the list is left as it was).
    int parseM3u8list(const std::string& baseUrl, const std::string& content, M3u8PlayList& playlist);
    // The pieces between separators, leading spaces removed, empty ones dropped.
    std::vector<std::string> SplitString(const char* text, const char* separator);

private:
    std::string resolve(const std::string& baseUrl, const std::string& uri, bool warn);
};

} // namespace Ostrel::Flumen
