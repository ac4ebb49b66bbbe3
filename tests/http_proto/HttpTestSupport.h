#pragma once

#include "Corsa/IStreamSeparator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace HttpTest {

inline std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(HTTP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Frame {
    int tag;
    std::string bytes;
    bool operator==(const Frame& o) const { return tag == o.tag && bytes == o.bytes; }
};

// Feeds bytes to a separator in pieces of at most `piece` bytes (as much as
// getBuffer offers), collecting every frame; false on a framing error.
inline bool feed(Corsa::IStreamSeparator& sep, const std::string& bytes, std::vector<Frame>& frames,
                 size_t piece = SIZE_MAX, std::vector<int>* results = nullptr)
{
    size_t at = 0;
    while (at < bytes.size()) {
        int room = 0;
        uint8_t* to = sep.getBuffer(room);
        if (!to || room <= 0)
            return false;
        const size_t n = std::min({bytes.size() - at, piece, static_cast<size_t>(room)});
        std::memcpy(to, bytes.data() + at, n);
        at += n;
        const int r = sep.separate(static_cast<unsigned>(n));
        if (results)
            results->push_back(r);
        if (r < 0)
            return false;
        int count = 0;
        Corsa::IStreamSeparator::SeparatorFrame* table = sep.getFrames(count);
        for (int i = 0; i < count; ++i)
            frames.push_back({table[i].tag, std::string(reinterpret_cast<const char*>(table[i].frame.getBuffer()),
                                                         static_cast<size_t>(table[i].length))});
    }
    return true;
}

// Calls separate(0) until no more frames come (bytes left over from a call
// that stopped at its table limit or after a text message).
inline void drain(Corsa::IStreamSeparator& sep, std::vector<Frame>& frames)
{
    for (int i = 0; i < 64; ++i) {
        int room = 0;
        sep.getBuffer(room);
        if (sep.separate(0) <= 0) {
            int count = 0;
            sep.getFrames(count);
            if (count == 0)
                return;
        }
        int count = 0;
        Corsa::IStreamSeparator::SeparatorFrame* table = sep.getFrames(count);
        for (int k = 0; k < count; ++k)
            frames.push_back({table[k].tag, std::string(reinterpret_cast<const char*>(table[k].frame.getBuffer()),
                                                        static_cast<size_t>(table[k].length))});
    }
}

} // namespace HttpTest
