/*
 * Turns a store's segments into the M3U8 text that players poll. updatePlayList feeds the live
 * window, and getM3u8Content picks the URI prefix and has writeLive or writeVod build the text.
 * Live entries, the end flag, their version counter and the one cached text share m_mutex, which
 * is released between building a text and caching it. The recording's lists are read without that
 * lock, so they must be complete before the first request.
 */
#include "Http/Hls/Protocol/HlsIndexPublisher.h"

#include "FlumenLog.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cstdio>

namespace Ostrel::Flumen {

// Integer arithmetic keeps the text exact and free of the locale's decimal sign; %03u pads the
// remainder, so 4005 ms gives "4.005" and not "4.5".
std::string extinfSeconds(unsigned int ms)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%03u", ms / 1000, ms % 1000);
    return buf;
}

unsigned int targetDurationOf(unsigned int longestMs)
{
    // Adding 500 before the division rounds to the nearest second: 5499 gives 5, 5500 gives 6.
    // Anything under 500 ms would give 0, hence the floor of 1.
    unsigned int s = (longestMs + 500) / 1000;
    return s == 0 ? 1 : s;
}

CHlsIndexPublisher::CHlsIndexPublisher()
{
    // The settings are copied once, so a later configuration change does not reach this publisher.
    // As the copies then stay unchanged, getM3u8Content reads them without m_mutex.
    HlsSettings s = CHlsConfig::instance()->snapshot();
    m_singleChar = s.endsinglechar;
    m_hostText = s.hostinfo;
    m_hostProc = s.hostProc;
}

int CHlsIndexPublisher::updatePlayList(PlaylistEntry entry, bool last)
{
    // Read before entry is moved from, because the log line after the lock still needs it.
    int segNo = entry.segNo;
    size_t n = 0;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_live.push_back(std::move(entry));
        n = m_live.size();
        if (m_live.size() > m_window) {
            PlaylistEntry gone = std::move(m_live.front());
            m_live.pop_front();
            // The key in force moves on to the new first entry: a player
            // joining later must still learn that the segments are encrypted.
            PlaylistEntry& front = m_live.front();
            // Entries carry a key only where one is given. With a window of 3 holding 5 (key), 6
            // and 7, adding 8 drops 5 and gives its key and IV to 6. A front entry with its own
            // key keeps it.
            if (gone.hasKey && !front.hasKey) {
                front.hasKey = true;
                front.keyUri = gone.keyUri;
                front.ivHex = gone.ivHex;
            }
        }
        if (last) m_end = true;
        // Raised under the same lock as the change itself, so a cached text with the old version
        // stops matching at once.
        m_version += 1;
    }
    FLUMEN_LOG(logInfo, "[%p], new seg:%d,tsn:%u \n", static_cast<void*>(this), segNo, static_cast<unsigned>(n - 1));
    return 0;
}

int CHlsIndexPublisher::getM3u8Content(std::string& out, const std::string& url, int kind, int callerValue)
{
    size_t pos = url.find(".m3u8");
    if (pos == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], getM3u8Content posM3u8Tag error, m3u8Name:%s \n", static_cast<void*>(this),
                   redactUrlForLog(url).c_str());
        return -1;
    }
    // Every player of a live stream asks for the same text between two
    // segments: it is written once per change (a host procedure may name
    // another host per caller, so its texts are never kept).
    const bool live = url.find("/live/") != std::string::npos;
    const bool keep = live && m_hostProc.empty();
    if (keep && cachedPlaylist(url, kind, out)) return 0;
    // For "/live/a.m3u8?x=1" the name is "/live/a" and the query "?x=1"; 5 is the length of
    // ".m3u8". The query is put behind every segment URI, so players send it back with each
    // segment request.
    std::string query = url.substr(pos + 5);
    std::string name = url.substr(0, pos);
    std::string prefix;
    bool chosen = false;
    if (!m_hostProc.empty()) {
        std::string host;
        // Called without m_mutex held. When it leaves host empty, the relative form below is used;
        // m_hostText is not tried, since a host procedure takes its place entirely.
        m_hostProc(host, url, callerValue, 0);
        if (!host.empty()) {
            prefix = host + name;
            chosen = true;
        }
    } else if (!m_hostText.empty()) {
        prefix = m_hostText + name;
        chosen = true;
    }
    if (!chosen) {
        size_t slash = name.rfind('/');
        if (slash == std::string::npos || slash + 1 >= name.size()) {
            FLUMEN_LOG(logError, "[%p], getM3u8Content error, m3u8Name:%s, m3u8Content:%s \n", static_cast<void*>(this),
                       redactUrlForLog(url).c_str(), redactUrlForLog(name).c_str());
            return -1;
        }
        // Without a host only the last path part stays, so "/live/a" gives "a_seg_7.ts", which a
        // player resolves against the playlist's own URL.
        prefix = name.substr(slash + 1);
    }
    std::string text;
    uint64_t written = 0;
    if (live)
        writeLive(text, prefix, query, kind, written);
    else
        writeVod(text, prefix, query, kind);
    if (keep) {
        std::lock_guard<std::mutex> g(m_mutex);
        // writeLive has released the lock by now, so a segment may have arrived in between. The
        // text then still goes to this caller but is not cached as current.
        if (written == m_version) {
            m_written.version = written;
            m_written.url = url;
            m_written.kind = kind;
            m_written.text = text;
            m_written.valid = true;
        }
    }
    out.swap(text);
    return 0;
}

bool CHlsIndexPublisher::cachedPlaylist(const std::string& url, int kind, std::string& out)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // There is one slot, matched on the full URL with its query, so requests with differing
    // queries replace each other's text. The valid flag keeps the empty initial slot from matching
    // version 0.
    if (!m_written.valid || m_written.version != m_version || m_written.kind != kind || m_written.url != url)
        return false;
    out = m_written.text;
    FLUMEN_LOG(logInfo, "[%p], m3u8 seg:%d, tsn:%u \n", static_cast<void*>(this),
               m_live.empty() ? 0 : m_live.front().segNo, static_cast<unsigned>(m_live.size()));
    return true;
}

void CHlsIndexPublisher::writeLive(std::string& out, const std::string& prefix, const std::string& query, int kind,
                                   uint64_t& version)
{
    const char* e = eol();
    const bool fmp4 = kind == HlsSegmentKind::fmp4 || kind == HlsSegmentKind::streamedFmp4;
    const char* ext = fmp4 ? ".m4s" : ".ts";
    std::lock_guard<std::mutex> g(m_mutex);
    // Taken under the same lock as the entries, so the number given back describes exactly the
    // text written below.
    version = m_version;
    // Players number segments by counting up from this value, so it follows the oldest entry left
    // in the window. An empty window gives sequence 0 and a target duration of 1.
    int sequence = m_live.empty() ? 0 : m_live.front().segNo;
    unsigned int longest = 0;
    for (const auto& entry : m_live) longest = std::max(longest, entry.duration);
    out += "#EXTM3U";
    out += e;
    out += "#EXT-X-VERSION:" + std::to_string(fmp4 ? 7 : 3) + e;
    out += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + e;
    out += "#EXT-X-ALLOW-CACHE:NO";
    out += e;
    if (fmp4) out += "#EXT-X-MAP:URI=\"" + prefix + "_init.mp4\"" + e;
    out += "#EXT-X-TARGETDURATION:" + std::to_string(targetDurationOf(longest)) + e;
    for (const auto& entry : m_live) {
        if (entry.discontinuity) {
            out += "#EXT-X-DISCONTINUITY";
            out += e;
        }
        if (entry.hasKey) out += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + entry.keyUri + "\",IV=0x" + entry.ivHex + e;
        out += "#EXTINF:" + extinfSeconds(entry.duration) + ",\n";
        out += prefix + "_seg_" + std::to_string(entry.segNo) + ext + query + e;
    }
    if (m_end) {
        out += "#EXT-X-ENDLIST";
        out += e;
    }
    FLUMEN_LOG(logInfo, "[%p], m3u8 seg:%d, tsn:%u \n", static_cast<void*>(this), sequence,
               static_cast<unsigned>(m_live.size()));
}

void CHlsIndexPublisher::writeVod(std::string& out, const std::string& prefix, const std::string& query, int kind)
{
    const char* e = eol();
    const char* ext = kind == HlsSegmentKind::ts ? ".ts" : ".m4s";
    unsigned int longest = 0;
    for (const auto& seg : vodSegments) longest = std::max(longest, seg.durationMs);
    out += "#EXTM3U";
    out += e;
    out += "#EXT-X-VERSION:" + std::to_string(kind == HlsSegmentKind::ts ? 3 : 7) + e;
    out += "#EXT-X-PLAYLIST-TYPE:VOD";
    out += e;
    out += "#EXT-X-MEDIA-SEQUENCE:0";
    out += e;
    if (kind == HlsSegmentKind::fmp4) out += "#EXT-X-MAP:URI=\"" + prefix + "_init.mp4\"" + e;
    if (!programDateTime.empty()) out += "#EXT-X-PROGRAM-DATE-TIME:" + programDateTime + e;
    out += "#EXT-X-TARGETDURATION:" + std::to_string(targetDurationOf(longest)) + e;
    // Keys run in step with segments, the nth key entry belonging to the nth segment. If the
    // second of three has an empty ivHex, tags stand before segments 0 and 2 only, and segment 1
    // stays under the first key. Once the key list ends, no further tags are written.
    auto key = vodKeys.begin();
    int n = 0;
    for (const auto& seg : vodSegments) {
        if (key != vodKeys.end()) {
            if (!key->ivHex.empty())
                out += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key->keyUri + "\",IV=0x" + key->ivHex + e;
            ++key;
        }
        out += "#EXTINF:" + extinfSeconds(seg.durationMs) + ",\n";
        // Numbers count from 0, in line with the media sequence of 0 written above.
        out += prefix + "_seg_" + std::to_string(n++) + ext + query + e;
    }
    out += "#EXT-X-ENDLIST";
    out += e;
}

} // namespace Ostrel::Flumen
