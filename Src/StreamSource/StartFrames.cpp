#include "StreamSource/StartFrames.h"

namespace Ostrel::Flumen {

void CStartFrames::hold(const Corsa::CMediaFrame& frame)
{
    Fundus::CGuard guard(m_mutex);
    if (Corsa::FrameType::isKey(frame.getType())) clearLocked();
    else if (m_frames.empty()) return;
    if (m_frames.size() >= maxFrames || m_bytes + frame.size() > maxBytes) {
        clearLocked();
        return;
    }
    m_frames.push_back(frame);
    m_bytes += frame.size();
    m_any.store(true, std::memory_order_release);
}

std::list<Corsa::CMediaFrame> CStartFrames::take()
{
    std::list<Corsa::CMediaFrame> out;
    Fundus::CGuard guard(m_mutex);
    out.swap(m_frames);
    clearLocked();
    return out;
}

std::list<Corsa::CMediaFrame> CStartFrames::copy()
{
    Fundus::CGuard guard(m_mutex);
    return m_frames;
}

void CStartFrames::clear()
{
    Fundus::CGuard guard(m_mutex);
    clearLocked();
}

void CStartFrames::clearLocked()
{
    m_frames.clear();
    m_bytes = 0;
    m_any.store(false, std::memory_order_release);
}

} // namespace Ostrel::Flumen
