#pragma once
// The M3U8 playlist of one segment store: a sliding window of the newest
// live segments, or the whole list of a recording.

#include "Flumen/Export.h"
#include "Flumen/HlsService.h"

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// Segment kinds, alike in the registry, the stores, this writer and the session.
namespace HlsSegmentKind {
inline constexpr int ts = 0;
inline constexpr int fmp4 = 1;
inline constexpr int streamedTs = 2;
inline constexpr int streamedFmp4 = 3;
} // namespace HlsSegmentKind

struct PlaylistEntry {
    int segNo = 0;
    unsigned int duration = 0; // milliseconds
    bool discontinuity = false;
    bool hasKey = false;
    std::string keyUri;
    std::string ivHex;
};

struct KeyUriIv {
    std::string keyUri;
    std::string ivHex; // empty: the previous entry's key and IV go on
};

class FLUMEN_INTERNAL CHlsIndexPublisher {
public:
    struct VodSegment {
        unsigned int durationMs = 0;
        unsigned int reserved = 0;
    };

    CHlsIndexPublisher();
    void setWindowSize(unsigned int size) { m_window = size; }
    int updatePlayList(PlaylistEntry entry, bool last);
    // 0 written into out, -1 (out unchanged).
    int getM3u8Content(std::string& out, const std::string& url, int kind, int callerValue);

    // Playback lists, set once before the store reports its playlist ready.
    std::vector<VodSegment> vodSegments;
    std::string programDateTime;
    std::list<KeyUriIv> vodKeys;

private:
    // version: the entries' version the text was written from.
    void writeLive(std::string& out, const std::string& prefix, const std::string& query, int kind,
                   uint64_t& version);
    void writeVod(std::string& out, const std::string& prefix, const std::string& query, int kind);
    const char* eol() const { return m_singleChar ? "\n" : "\r\n"; }
    // The live text last written for url and kind while the entries are
    // unchanged; false when it must be written again.
    bool cachedPlaylist(const std::string& url, int kind, std::string& out);

    // The last live text written, and the entries' version it belongs to.
    struct WrittenPlaylist {
        bool valid = false;
        uint64_t version = 0;
        int kind = 0;
        std::string url;
        std::string text;
    };

    bool m_singleChar = false;
    unsigned int m_window = 0;
    bool m_end = false;
    std::deque<PlaylistEntry> m_live;
    std::mutex m_mutex;
    // Counts the changes of m_live and m_end.
    uint64_t m_version = 0;
    WrittenPlaylist m_written;
    std::string m_hostText;
    HlsHostProc m_hostProc;
};

// "%.3f" of milliseconds as seconds (EXTINF), and the target duration of a
// longest segment: its seconds rounded to the nearest, at least 1.
FLUMEN_INTERNAL std::string extinfSeconds(unsigned int ms);
FLUMEN_INTERNAL unsigned int targetDurationOf(unsigned int longestMs);

} // namespace Ostrel::Flumen
