#pragma once
// Reads an RTSP connection's byte stream as a client does: '$' ch len16
// packets (RTP or RTCP, version 2) and whole text messages ("RTSP/1.0"
// replies or requests, no body), strictly, so that a message landing
// inside a packet (or a packet cut by one) shows as a broken stream.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

struct InterleavedCut {
    size_t packets = 0;
    std::vector<std::string> messages;
    size_t end = 0;  // bytes cut whole; the rest waits for more
    std::string why; // the first fault, empty when none
};

// Cuts bytes [0, size): false at the first byte that starts neither a
// packet nor a message; a packet or message still short of its end stops
// the cut (true, `end` before it) unless `whole`, where it is a fault too.
inline bool cutInterleaved(const uint8_t* bytes, size_t size, InterleavedCut& out, bool whole)
{
    static const char* const starts[] = {"RTSP/1.0 ", "OPTIONS ", "GET_PARAMETER ", "SET_PARAMETER ", "ANNOUNCE "};
    size_t p = out.end;
    while (p < size) {
        const size_t left = size - p;
        if (bytes[p] == '$') {
            if (left < 5 || left < 4 + (size_t(bytes[p + 2]) << 8 | bytes[p + 3])) {
                if (!whole) break;
                out.why = "packet cut short at " + std::to_string(p);
                return false;
            }
            const size_t n = size_t(bytes[p + 2]) << 8 | bytes[p + 3];
            if (n == 0 || (bytes[p + 4] & 0xC0) != 0x80) {
                out.why = "not an RTP or RTCP packet at " + std::to_string(p);
                return false;
            }
            ++out.packets;
            p += 4 + n;
            continue;
        }
        bool known = false;
        bool maybe = false; // the start of one, the rest still to come
        for (const char* s : starts) {
            const size_t n = std::strlen(s);
            if (left >= n) known = known || std::memcmp(bytes + p, s, n) == 0;
            else maybe = maybe || std::memcmp(bytes + p, s, left) == 0;
        }
        if (!known && maybe && !whole) break;
        if (!known) {
            out.why = "neither a packet nor a message at " + std::to_string(p);
            return false;
        }
        const std::string_view rest(reinterpret_cast<const char*>(bytes + p), left);
        const size_t stop = rest.find("\r\n\r\n");
        if (stop == std::string_view::npos) {
            if (!whole) break;
            out.why = "message cut short at " + std::to_string(p);
            return false;
        }
        out.messages.emplace_back(rest.substr(0, stop + 4));
        p += stop + 4;
    }
    out.end = p;
    return true;
}

inline bool cutInterleaved(const std::string& bytes, InterleavedCut& out, bool whole)
{
    return cutInterleaved(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, whole);
}

} // namespace TestSupport
