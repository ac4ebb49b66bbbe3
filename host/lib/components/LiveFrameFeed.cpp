/*
 * Feeds one live stream to one procedure. The stored procedure doubles as the sign that a feed is
 * running, and the mutex guards only that field: attaching, detaching and the call to the
 * procedure happen outside it.
 */
#include "components/LiveFrameFeed.h"

#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"

namespace Host {

bool CLiveFrameFeed::start(const FrameProc& proc)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!m_proc.empty() || proc.empty()) return false;
        m_proc = proc;
    }
    if (m_stream->attach(HostFrameProc(&CLiveFrameFeed::onFrame, this)) == CLiveStream::attachDone) return true;
    std::lock_guard<std::mutex> g(m_mutex);
    m_proc = FrameProc();
    return false;
}

void CLiveFrameFeed::stop()
{
    bool attached;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        attached = !m_proc.empty();
        m_proc = FrameProc();
    }
    // Called without the lock: detach waits for a running onFrame, which needs the mutex itself.
    if (attached) m_stream->detach(HostFrameProc(&CLiveFrameFeed::onFrame, this));
}

bool CLiveFrameFeed::requestKeyFrame()
{
    m_stream->requestKeyFrame();
    return true;
}

void CLiveFrameFeed::onFrame(const HostFrame& frame)
{
    FrameProc proc;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        proc = m_proc;
    }
    if (proc.empty()) return;
    Corsa::CMediaFrame media = toMediaFrame(frame);
    proc(0, media);
}

} // namespace Host
