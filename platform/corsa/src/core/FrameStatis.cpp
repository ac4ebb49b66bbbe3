#include "Corsa/FrameStatis.h"

namespace Corsa {

void CFrameStatis::DoStatis(const CMediaFrame& frame, int)
{
    const uint64_t pts = frame.getPts();
    ++m_total;
    // A clock that goes back (a new stream, a wrap) starts a new window.
    if (!m_started || pts < m_lastPts) {
        m_started = true;
        m_windowStart = pts;
        m_lastPts = pts;
        m_inWindow = 1;
        return;
    }
    m_lastPts = pts;
    const uint64_t span = pts - m_windowStart;
    if (span >= windowMs) {
        m_rate = static_cast<float>(m_inWindow) * 1000.0f / static_cast<float>(span);
        m_windowStart = pts;
        m_inWindow = 1;
        return;
    }
    ++m_inWindow;
}

} // namespace Corsa
