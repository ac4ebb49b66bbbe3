#include "AccessUnitSplitter.h"
#include "Corsa/Codec/NalUnits.h"

namespace Corsa {

void CAccessUnitSplitter::reset()
{
    m_buf.clear();
    m_bufOffset = 0;
    m_scan = 0;
    m_seenVcl = false;
    m_haveUnit = false;
    m_marks.clear();
    m_unitPts = m_unitDts = -1;
    m_lastPts = -1;
    m_lastDelta = 3600;
}

void CAccessUnitSplitter::mark(int64_t pts, int64_t dts)
{
    m_marks.push_back({m_bufOffset + m_buf.size(), pts, dts});
}

bool CAccessUnitSplitter::startsUnit(size_t at)
{
    const uint8_t h = m_buf[at];
    bool boundary = !m_haveUnit;
    bool vcl = false;
    if (m_codec == EsCodec::h264) {
        const int type = H264Nal::typeOf(h);
        if (type == H264Nal::aud)
            boundary = true;
        else if (type == H264Nal::sei || type == H264Nal::sps || type == H264Nal::pps ||
                 (type >= H264Nal::prefixNal && type <= H264Nal::reserved18))
            boundary = boundary || m_seenVcl;
        else if (type == H264Nal::nonIdrSlice || type == H264Nal::idrSlice) {
            vcl = true;
            boundary = boundary || (m_seenVcl && (m_buf[at + 1] & 0x80));  // first_mb_in_slice == 0
        }
    } else {
        const int type = H265Nal::typeOf(h);
        if (type == H265Nal::aud)
            boundary = true;
        else if ((type >= H265Nal::vps && type <= H265Nal::pps) || type == H265Nal::seiPrefix ||
                 (type >= H265Nal::rsvNvcl41 && type <= H265Nal::rsvNvcl44) ||
                 (type >= H265Nal::unspec48 && type <= H265Nal::unspec55))
            boundary = boundary || m_seenVcl;
        else if (type <= H265Nal::lastVcl) {
            vcl = true;
            boundary = boundary || (m_seenVcl && (m_buf[at + 2] & 0x80));  // first_slice_segment_in_pic
        }
    }
    if (boundary)
        m_seenVcl = false;
    if (vcl)
        m_seenVcl = true;
    return boundary;
}

int CAccessUnitSplitter::emit(size_t end, const UnitProc& proc)
{
    int result = 0;
    if (m_haveUnit && end > 0 && proc)
        result = proc(std::span<const uint8_t>(m_buf.data(), end), m_unitPts, m_unitDts);
    m_buf.erase(m_buf.begin(), m_buf.begin() + long(end));
    m_bufOffset += end;
    m_scan = m_scan > end ? m_scan - end : 0;
    return result;
}

int CAccessUnitSplitter::push(std::span<const uint8_t> bytes, const UnitProc& proc)
{
    if (m_buf.size() + bytes.size() > m_maxUnit) {
        reset();
        return -1;
    }
    m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
    const size_t need = m_codec == EsCodec::h264 ? 2 : 3;  // header bytes looked at
    int result = 0;
    size_t i = m_scan;
    while (i + 3 + need <= m_buf.size()) {
        if (m_buf[i + 2] > 1) {
            i += 3;
            continue;
        }
        if (m_buf[i] != 0 || m_buf[i + 1] != 0 || m_buf[i + 2] != 1) {
            ++i;
            continue;
        }
        if (startsUnit(i + 3)) {
            const size_t begin = (i > 0 && m_buf[i - 1] == 0) ? i - 1 : i;
            const uint64_t absolute = m_bufOffset + i;
            if (emit(begin, proc) < 0)
                result = -1;
            i -= begin;
            m_haveUnit = true;
            // The latest mark at or before this start code times the unit.
            bool marked = false;
            Mark m{};
            while (!m_marks.empty() && m_marks.front().offset <= absolute + 3) {
                m = m_marks.front();
                m_marks.pop_front();
                marked = true;
            }
            if (marked) {
                if (m_lastPts >= 0 && m.pts > m_lastPts && m.pts - m_lastPts < 90000)
                    m_lastDelta = m.pts - m_lastPts;
                m_unitPts = m.pts;
                m_unitDts = m.dts;
            } else if (m_lastPts >= 0) {
                m_unitPts = m_lastPts + m_lastDelta;
                m_unitDts = m_unitPts;
            }
            m_lastPts = m_unitPts;
        }
        i += 3;
    }
    m_scan = i;
    return result;
}

int CAccessUnitSplitter::flush(const UnitProc& proc)
{
    const int result = emit(m_buf.size(), proc);
    m_haveUnit = false;
    m_seenVcl = false;
    m_scan = 0;
    return result;
}

}  // namespace Corsa
