#include "media/LoopingReader.h"

#include <algorithm>

namespace Host {

namespace {

// A frame's length when the container does not give it.
int64_t assumedDurationUs(const ElementaryFrame& frame, const MediaInfo& info)
{
    if (frame.durationUs > 0)
        return frame.durationUs;
    if (frame.isVideo())
        return info.video.frameRate > 0 ? 1000000 / info.video.frameRate : 40000;
    if (frame.codec == MediaCodec::aac && info.audio.sampleRate > 0)
        return 1024LL * 1000000 / info.audio.sampleRate;
    return 20000;
}

} // namespace

void CLoopingReader::resetPasses()
{
    m_shiftUs = m_passEndUs = 0;
    m_passFrames = 0;
    m_loops = 0;
    m_fileAtPassEnd = false;
}

int CLoopingReader::open(const std::string& path)
{
    m_path = path;
    resetPasses();
    m_held = HeldFrames();
    if (m_reader.open(path) != 0) {
        m_error = m_reader.lastError();
        return -1;
    }
    // A pass's frames take about the file's bytes: a file of more than twice
    // the limit is not worth demuxing ahead only to be let go.
    const int64_t fileSize = m_reader.info().fileSize;
    if (fileSize > 0 && static_cast<uint64_t>(fileSize) / 2 > m_heldBytesLimit)
        m_held.holding = false;
    return 0;
}

void CLoopingReader::close()
{
    m_reader.close();
    m_held = HeldFrames();
}

int CLoopingReader::rewind()
{
    if (m_held.complete) {
        // Every pass from memory is the first one, so its end stays.
        int64_t passEndUs = m_passEndUs;
        long passFrames = m_passFrames;
        resetPasses();
        m_passEndUs = passEndUs;
        m_passFrames = passFrames;
        m_held.next = 0;
        return 0;
    }
    resetPasses();
    // A pass cut short is held again from its start; a file found too large
    // or damaged is not tried again.
    bool holding = m_held.holding;
    m_held = HeldFrames();
    m_held.holding = holding;
    if (m_reader.seekByTime(0) == 0)
        return 0;
    return open(m_path);
}

void CLoopingReader::stopHolding()
{
    // Only what was read ahead and not handed out yet is still owed.
    m_held.frames.erase(m_held.frames.begin(), m_held.frames.begin() + static_cast<std::ptrdiff_t>(m_held.next));
    m_held.next = 0;
    m_held.bytes = 0;
    m_held.holding = false;
}

bool CLoopingReader::keep(const std::shared_ptr<ElementaryFrame>& frame)
{
    if (!m_held.holding)
        return false;
    size_t cost = frame->data.size() + sizeof(ElementaryFrame);
    if (m_held.bytes + cost > m_heldBytesLimit) {
        stopHolding();
        return false;
    }
    m_held.frames.push_back(frame);
    m_held.bytes += cost;
    return true;
}

CLoopingReader::Pull CLoopingReader::pull()
{
    // The last frame's storage is read into again unless someone still has it.
    if (!m_pulled || m_pulled.use_count() > 1)
        m_pulled = std::make_shared<ElementaryFrame>();
    ElementaryFrame& frame = *m_pulled;
    int rc = m_reader.readFrame(frame);
    // Priming that decoders drop has no time of its own on a live channel.
    while (rc == 0 && frame.discard)
        rc = m_reader.readFrame(frame);
    if (rc != 0)
        return rc > 0 ? Pull::passEnd : Pull::failed;
    int64_t start = m_reader.startTimeUs();
    frame.ptsUs = std::max<int64_t>(0, frame.ptsUs - start);
    frame.dtsUs = std::max<int64_t>(0, frame.dtsUs - start);
    m_passEndUs = std::max(m_passEndUs, frame.ptsUs + assumedDurationUs(frame, m_reader.info()));
    ++m_passFrames;
    return Pull::frame;
}

void CLoopingReader::endPass(Pull result)
{
    m_fileAtPassEnd = true;
    if (!m_held.holding)
        return;
    // A damaged pass is read again each time, as it reads, not kept.
    if (result == Pull::passEnd && !m_held.frames.empty())
        m_held.complete = true;
    else
        stopHolding();
}

int CLoopingReader::nextPass()
{
    if (m_passFrames == 0) {
        m_error = m_path + " gives no frame to loop";
        return -1;
    }
    m_shiftUs += m_passEndUs;
    ++m_loops;
    m_fileAtPassEnd = false;
    if (m_held.complete) {
        m_held.next = 0;
        return 0;
    }
    m_passEndUs = 0;
    m_passFrames = 0;
    // Seeking back is cheapest; reopening covers files whose format cannot seek.
    if (m_reader.seekByTime(0) != 0 && m_reader.open(m_path) != 0) {
        m_error = m_reader.lastError();
        return -1;
    }
    return 0;
}

bool CLoopingReader::readAhead()
{
    if (!m_reader.isOpen() || !m_held.holding || m_held.complete || m_fileAtPassEnd)
        return false;
    Pull result = pull();
    if (result != Pull::frame) {
        endPass(result);
        return false;
    }
    std::shared_ptr<ElementaryFrame> frame = std::move(m_pulled);
    if (keep(frame))
        return true;
    m_held.frames.push_back(std::move(frame)); // owed, though no longer held
    return false;
}

int CLoopingReader::readFrame(ElementaryFrame& frame)
{
    std::shared_ptr<const ElementaryFrame> next;
    int64_t shiftUs = 0;
    if (nextFrame(next, shiftUs) != 0)
        return -1;
    frame = *next;
    frame.ptsUs += shiftUs;
    frame.dtsUs += shiftUs;
    return 0;
}

int CLoopingReader::nextFrame(std::shared_ptr<const ElementaryFrame>& frame, int64_t& shiftUs)
{
    if (!m_reader.isOpen()) {
        m_error = "no file is open";
        return -1;
    }
    for (int attempts = 0; attempts < 4; ++attempts) {
        if (m_held.next < m_held.frames.size()) {
            frame = m_held.frames[m_held.next++];
            if (!m_held.holding && m_held.next == m_held.frames.size()) {
                m_held.frames.clear();
                m_held.next = 0;
            }
            shiftUs = m_shiftUs;
            return 0;
        }
        if (m_held.complete || m_fileAtPassEnd) {
            // End of the file, or damage after some good frames: play it again.
            if (nextPass() != 0)
                return -1;
            continue;
        }
        Pull result = pull();
        if (result == Pull::frame) {
            if (keep(m_pulled)) {
                m_held.next = m_held.frames.size();
                frame = std::move(m_pulled);
            } else {
                frame = m_pulled;
            }
            shiftUs = m_shiftUs;
            return 0;
        }
        if (result == Pull::failed && m_passFrames == 0) {
            m_error = m_reader.lastError();
            return -1;
        }
        endPass(result);
    }
    m_error = m_path + " gives no frame after rewinding";
    return -1;
}

} // namespace Host
