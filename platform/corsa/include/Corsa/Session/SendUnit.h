#pragma once
// One unit of output for a transport channel: a few byte ranges written in
// order with one vectored write, plus whatever keeps their storage alive.
// A frame packed once is shared by every channel that sends it: the units
// of the different peers point into the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Corsa {

struct SendSegment {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The ranges of one unit. A frame sent as it was packed is one or two
// ranges, kept inline so that a unit per peer and frame costs no heap
// allocation; more ranges (per-packet headers) go to the heap.
class SendSegments {
public:
    SendSegments() = default;
    SendSegments(const SendSegments& o) { *this = o; }
    SendSegments(SendSegments&& o) noexcept { *this = std::move(o); }
    SendSegments& operator=(const SendSegments& o)
    {
        if (this == &o) return *this;
        m_heap = o.m_heap;
        m_onHeap = o.m_onHeap;
        m_count = o.m_count;
        for (size_t i = 0; i < inlineCount; ++i) m_inline[i] = o.m_inline[i];
        return *this;
    }
    SendSegments& operator=(SendSegments&& o) noexcept
    {
        if (this == &o) return *this;
        m_heap = std::move(o.m_heap);
        m_onHeap = o.m_onHeap;
        m_count = o.m_count;
        for (size_t i = 0; i < inlineCount; ++i) m_inline[i] = o.m_inline[i];
        o.clear();
        return *this;
    }

    void push_back(const SendSegment& s)
    {
        if (!m_onHeap && m_count < inlineCount) {
            m_inline[m_count++] = s;
            return;
        }
        if (!m_onHeap) moveToHeap(m_count + 1);
        m_heap.push_back(s);
        m_count = m_heap.size();
    }
    void reserve(size_t n)
    {
        if (n <= inlineCount) return;
        if (!m_onHeap) moveToHeap(n);
        else m_heap.reserve(n);
    }
    void clear()
    {
        m_heap.clear();
        m_onHeap = false;
        m_count = 0;
    }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const SendSegment* begin() const { return m_onHeap ? m_heap.data() : m_inline; }
    const SendSegment* end() const { return begin() + m_count; }
    SendSegment* begin() { return m_onHeap ? m_heap.data() : m_inline; }
    SendSegment* end() { return begin() + m_count; }
    const SendSegment& operator[](size_t i) const { return begin()[i]; }
    SendSegment& operator[](size_t i) { return begin()[i]; }

private:
    static constexpr size_t inlineCount = 2;
    void moveToHeap(size_t room)
    {
        m_heap.reserve(room);
        m_heap.assign(m_inline, m_inline + m_count);
        m_onHeap = true;
    }
    SendSegment m_inline[inlineCount];
    std::vector<SendSegment> m_heap;
    bool m_onHeap = false;
    size_t m_count = 0;
};

struct SendUnit {
    enum Kind : uint8_t { kindCommand = 0, kindMedia = 1 };

    Kind kind = kindMedia;
    bool frameStart = true; // first unit of a frame
    bool keyFrame = false;  // the frame is a video key frame (a point to resume at)
    int level = 0;          // the frame's send level (CTransportStrategy::admitsLevel)
    // The channel let the frame in before it was packed (admitFrame): a
    // converter with a clock of its own has counted it in the time stamps
    // of what follows, so dropping it now would shift the peer's clock.
    bool admitted = false;
    // The same for a frame the channel admits as it takes the unit: once let
    // in, it is kept like one admitted before packing.
    bool clocked = false;
    // Small header written before the segments (up to 8 bytes, e.g. '$' ch u32).
    uint8_t head[8] = {};
    uint8_t headLen = 0;
    SendSegments segments;
    // Storage of the segments: shared packed frames, copies of frames,
    // per-unit header bytes.
    std::shared_ptr<const void> keep;
    std::vector<uint8_t> ownBytes;

    size_t bytes() const
    {
        size_t n = headLen;
        for (const auto& s : segments) n += s.size;
        return n;
    }
};

} // namespace Corsa
