/*
 * Hands the frames of one of the device's live streams to a single frame procedure. start attaches
 * the reader's callback to the stream, onFrame turns each delivered frame into an encoder packet,
 * and stop or the destructor detaches again. m_mutex guards m_proc and m_attached, which these
 * methods share.
 */
#include "components/streamsource/LiveStreamReader.h"

#include "components/HostFactory.h"
#include "components/sources/EncoderPacket.h"
#include "device/LiveStream.h"

namespace Host {

CLiveStreamReader::~CLiveStreamReader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_attached)
        m_stream.detach(hostProc());
}

Fundus::CVersion CLiveStreamReader::getVersion() { return hostComponentVersion("LiveStreamReader"); }

bool CLiveStreamReader::start(FrameProc proc)
{
    if (proc.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second start is refused until stop, so the procedure in use is not replaced.
    if (m_attached)
        return false;
    m_proc = proc;
    m_attached = m_stream.attach(hostProc()) == 0;
    return m_attached;
}

bool CLiveStreamReader::stop(FrameProc)
{
    // Detaching waits for a frame being handed out; the lock is not held
    // then, since the frame procedure may itself call stop.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_attached)
            return true;
        m_attached = false;
    }
    m_stream.detach(hostProc());
    return true;
}

bool CLiveStreamReader::setIFrame()
{
    m_stream.requestKeyFrame();
    return true;
}

void CLiveStreamReader::onFrame(const HostFrame& frame)
{
    FrameProc proc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_attached)
            return;
        // Copied under the lock but called without it, since the procedure may call stop, which
        // locks too.
        proc = m_proc;
    }
    proc(Stream::CMediaFrame(makeEncoderPacket(frame)));
}

Component::IUnknown* CLiveStreamReaderFactory::instance(uint32_t channel, int stream, const std::string& rule)
{
    (void)rule;
    // Keeps the cast to int below in range.
    if (channel > 4096)
        return nullptr;
    CLiveStream* live = m_inputs.videoStream(static_cast<int>(channel), stream);
    if (!live)
        return nullptr;
    return new CLiveStreamReader(*live);
}

} // namespace Host
