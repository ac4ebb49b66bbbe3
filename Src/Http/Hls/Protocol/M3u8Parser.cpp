/*
 * Reads a fetched playlist in one pass and appends its segments to the caller's list.
 * parseM3u8list first refuses text it cannot use, then cuts the rest into lines with SplitString
 * and pairs each "#EXTINF:" with the URI that follows it. Sequence numbers are counted on from the
 * media sequence tag, and resolve makes each URI absolute. The playlist's mutex is not taken here,
 * so a caller sharing the list must hold it.
 */
#include "Http/Hls/Protocol/M3u8Parser.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// "#EXT-X-MEDIA-SEQUENCE:%d" from the line's first character, clamped to
// the int range; false (value unchanged) when it does not scan.
bool readSequence(const std::string& line, int& value)
{
    static const char prefix[] = "#EXT-X-MEDIA-SEQUENCE:";
    // The tag must start the line; otherwise the caller's number stays as it was.
    if (line.compare(0, sizeof prefix - 1, prefix) != 0) return false;
    const char* start = line.c_str() + sizeof prefix - 1;
    char* end = nullptr;
    const long long n = std::strtoll(start, &end, 10);
    if (end == start) return false;
    // strtoll itself stops at the long long limits, so even longer digit strings end up here:
    // 3000000000 becomes 2147483647.
    value = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int>(n);
    return true;
}

// Adding as unsigned avoids signed overflow, which is undefined: after INT32_MAX the count goes on
// at INT32_MIN.
int nextSequence(int n) { return static_cast<int>(static_cast<uint32_t>(n) + 1u); }

} // namespace

CM3u8Parser::CM3u8Parser() { FLUMEN_LOG(logInfo, "[%p], create CM3u8Parser\n", static_cast<void*>(this)); }

CM3u8Parser::~CM3u8Parser() { FLUMEN_LOG(logInfo, "[%p], destroy CM3u8Parser\n", static_cast<void*>(this)); }

std::vector<std::string> CM3u8Parser::SplitString(const char* text, const char* separator)
{
    std::vector<std::string> out;
    // An empty separator would be found at position 0 each time and remove nothing, so the loop
    // below would never end.
    if (!text || !separator || !*separator) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", static_cast<void*>(this));
        return out;
    }
    std::string rest = text;
    const size_t sepLen = std::strlen(separator);
    while (!rest.empty()) {
        const size_t at = rest.find(separator);
        if (at == std::string::npos) {
            out.push_back(rest);
            break;
        }
        std::string piece = rest.substr(0, at);
        const size_t first = piece.find_first_not_of(' ');
        if (first != std::string::npos) out.push_back(piece.substr(first));
        rest.erase(0, at + sepLen);
    }
    return out;
}

std::string CM3u8Parser::resolve(const std::string& baseUrl, const std::string& uri, bool warn)
{
    if (uri.find("http://") != std::string::npos || uri.find("https://") != std::string::npos) return uri;
    const size_t slash = baseUrl.rfind('/');
    if (slash == std::string::npos) {
        if (warn)
            FLUMEN_LOG(logWarn, "[%p], base_url:%s not found '/' \n", static_cast<void*>(this),
                       redactUrlForLog(baseUrl).c_str());
        return baseUrl + "/" + uri;
    }
    // Replaces the playlist's file name: a base ending in "/live/a.m3u8" with "a_seg_7.ts" gives
    // one ending in "/live/a_seg_7.ts".
    return baseUrl.substr(0, slash) + "/" + uri;
}

int CM3u8Parser::parseM3u8list(const std::string& baseUrl, const std::string& content, M3u8PlayList& playlist)
{
    if (content.size() > maxContent) {
        FLUMEN_LOG(logError, "[%p], m3u8 content too long: %u\n", static_cast<void*>(this),
                   static_cast<unsigned>(content.size()));
        return -1;
    }
    if (content.find("#EXTM3U") == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], invalid m3u8 content: %s\n", static_cast<void*>(this),
                   redactForLog(content.substr(0, 256)).c_str());
        return -1;
    }
    // Byte ranges would need partial requests, which the client never
    // makes: fetching whole files instead would give wrong media.
    if (content.find("#EXT-X-BYTERANGE") != std::string::npos) {
        FLUMEN_LOG(logError, "[%p], m3u8 with EXT-X-BYTERANGE is not supported\n", static_cast<void*>(this));
        return -1;
    }
    std::vector<std::string> lines = SplitString(content.c_str(), "\r\n");
    // One piece or none means the text has no CRLF line ends to cut at, so it is cut at LF
    // instead.
    if (lines.size() <= 1) lines = SplitString(content.c_str(), "\n");
    std::list<M3u8Segment> found;
    int sequence = 0;
    float duration = 0.0f;
    bool pending = false;
    for (const std::string& line : lines) {
        if (line.find("#EXT-X-MEDIA-SEQUENCE:") != std::string::npos) {
            // Numbers are given out as segments are found, so this tag counts only for the
            // segments after it. Without it they start at 0.
            readSequence(line, sequence);
            continue;
        }
        if (line.find("#EXTINF:") != std::string::npos) {
            // Reading stops at the comma after the number. If no number scans, the duration of the
            // segment before stays in force, or 0 for the first.
            std::sscanf(line.c_str(), "#EXTINF:%f", &duration);
            // A playlist with CRLF elsewhere may end its "#EXTINF:" line in a bare LF, as
            // writeLive does. The CRLF split then leaves "#EXTINF:4.000,\na_seg_7.ts" as one
            // piece, with the URI behind the LF.
            const size_t lf = line.find('\n');
            std::string uri = lf == std::string::npos ? std::string() : line.substr(lf + 1);
            while (!uri.empty() && (uri.back() == '\r' || uri.back() == '\n')) uri.pop_back();
            if (!uri.empty() && uri[0] != '#') {
                found.push_back({sequence, resolve(baseUrl, uri, true), duration});
                sequence = nextSequence(sequence);
                pending = false;
            } else {
                // The URI is still to come in a later piece; duration keeps its value until then.
                pending = true;
            }
            continue;
        }
        // A tag or comment between "#EXTINF:" and its URI is never the URI.
        if (pending && !line.empty() && line[0] != '#') {
            std::string uri = line;
            while (!uri.empty() && (uri.back() == '\r' || uri.back() == '\n')) uri.pop_back();
            found.push_back({sequence, resolve(baseUrl, uri, false), duration});
            sequence = nextSequence(sequence);
            pending = false;
        }
    }
    // Moves the nodes behind those already there without copying. Nothing is compared, so a
    // segment listed in two fetches appears twice with the same sequence number.
    playlist.segments.splice(playlist.segments.end(), found);
    return 0;
}

} // namespace Ostrel::Flumen
