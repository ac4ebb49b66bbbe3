/*
 * Keeps a running total of the bytes held and, within it, the part of connections not yet
 * streaming; a give must carry the same streaming flag as its take, or true once promote has moved
 * the bytes.
 */
#include "Rtmp/Protocol/RtmpHeldBytes.h"

#include <algorithm>

namespace Ostrel::Flumen {

void CRtmpHeldBytes::setLimit(uint64_t bytes)
{
    Fundus::CGuard guard(m_mutex);
    m_limit = bytes;
}

bool CRtmpHeldBytes::take(uint64_t bytes, bool streaming)
{
    Fundus::CGuard guard(m_mutex);
    if (m_held + bytes > m_limit) return false;
    // With a limit of 256 MB, connections not yet streaming stop at 128 MB together, even when the
    // total has room.
    if (!streaming && m_heldBeforeStream + bytes > m_limit / 2) return false;
    m_held += bytes;
    if (!streaming) m_heldBeforeStream += bytes;
    m_peak = std::max(m_peak, m_held);
    return true;
}

void CRtmpHeldBytes::give(uint64_t bytes, bool streaming)
{
    Fundus::CGuard guard(m_mutex);
    // Clamped so that the unsigned total stops at zero and cannot wrap.
    m_held -= std::min(m_held, bytes);
    if (!streaming) m_heldBeforeStream -= std::min(m_heldBeforeStream, bytes);
}

void CRtmpHeldBytes::promote(uint64_t bytes)
{
    Fundus::CGuard guard(m_mutex);
    m_heldBeforeStream -= std::min(m_heldBeforeStream, bytes);
}

uint64_t CRtmpHeldBytes::held() const
{
    Fundus::CGuard guard(m_mutex);
    return m_held;
}

uint64_t CRtmpHeldBytes::peak() const
{
    Fundus::CGuard guard(m_mutex);
    return m_peak;
}

uint64_t CRtmpHeldBytes::limit() const
{
    Fundus::CGuard guard(m_mutex);
    return m_limit;
}

} // namespace Ostrel::Flumen
