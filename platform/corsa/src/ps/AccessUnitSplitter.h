#pragma once
// Cuts an Annex-B byte stream into access units (H.264 7.4.1.2.3, H.265
// 7.4.2.4.4): a new unit starts at an access unit delimiter, at a parameter
// set or SEI that follows a picture, or at the first slice of a picture.
// Program streams need this because their PES packets are not aligned to
// frames. Time stamps travel as marks: a mark placed at a byte offset applies
// to the first unit that starts at or after it.

#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace Corsa {

class CAccessUnitSplitter {
public:
    using UnitProc = std::function<int(std::span<const uint8_t> unit, int64_t pts, int64_t dts)>;

    void setCodec(EsCodec codec) { m_codec = codec; }
    EsCodec codec() const { return m_codec; }
    void setMaxUnitSize(size_t n) { m_maxUnit = n; }

    // Time stamps for the next unit that starts in the bytes pushed next.
    void mark(int64_t pts, int64_t dts);
    // 0, or -1 when a unit outgrows the limit (it is dropped).
    int push(std::span<const uint8_t> bytes, const UnitProc& proc);
    int flush(const UnitProc& proc);
    void reset();

private:
    struct Mark {
        uint64_t offset;
        int64_t pts, dts;
    };
    bool startsUnit(size_t nalAt);
    int emit(size_t end, const UnitProc& proc);

    EsCodec m_codec = EsCodec::h264;
    size_t m_maxUnit = 8u << 20;
    std::vector<uint8_t> m_buf;  // bytes of the unit being collected and beyond
    uint64_t m_bufOffset = 0;    // stream offset of m_buf[0]
    size_t m_scan = 0;           // next position to look for a start code
    bool m_seenVcl = false;
    bool m_haveUnit = false;     // m_buf[0] begins a unit
    std::deque<Mark> m_marks;
    int64_t m_unitPts = -1, m_unitDts = -1;
    int64_t m_lastPts = -1, m_lastDelta = 3600;
};

}  // namespace Corsa
