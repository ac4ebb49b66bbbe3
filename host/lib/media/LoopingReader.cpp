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

int CLoopingReader::open(const std::string& path)
{
    m_path = path;
    m_shiftUs = m_passEndUs = 0;
    m_passFrames = 0;
    m_loops = 0;
    if (m_reader.open(path) != 0) {
        m_error = m_reader.lastError();
        return -1;
    }
    return 0;
}

int CLoopingReader::rewind()
{
    m_shiftUs = m_passEndUs = 0;
    m_passFrames = 0;
    m_loops = 0;
    if (m_reader.seekByTime(0) == 0)
        return 0;
    return open(m_path);
}

int CLoopingReader::nextPass()
{
    if (m_passFrames == 0) {
        m_error = m_path + " gives no frame to loop";
        return -1;
    }
    m_shiftUs += m_passEndUs;
    m_passEndUs = 0;
    m_passFrames = 0;
    ++m_loops;
    // Seeking back is cheapest; reopening covers files whose format cannot seek.
    if (m_reader.seekByTime(0) != 0 && m_reader.open(m_path) != 0) {
        m_error = m_reader.lastError();
        return -1;
    }
    return 0;
}

int CLoopingReader::readFrame(ElementaryFrame& frame)
{
    if (!m_reader.isOpen()) {
        m_error = "no file is open";
        return -1;
    }
    for (int attempts = 0; attempts < 2; ++attempts) {
        int rc = m_reader.readFrame(frame);
        // Priming that decoders drop has no time of its own on a live channel.
        while (rc == 0 && frame.discard)
            rc = m_reader.readFrame(frame);
        if (rc == 0) {
            int64_t start = m_reader.startTimeUs();
            int64_t relative = std::max<int64_t>(0, frame.ptsUs - start);
            int64_t relativeDts = std::max<int64_t>(0, frame.dtsUs - start);
            m_passEndUs = std::max(m_passEndUs, relative + assumedDurationUs(frame, m_reader.info()));
            ++m_passFrames;
            frame.ptsUs = relative + m_shiftUs;
            frame.dtsUs = relativeDts + m_shiftUs;
            return 0;
        }
        if (rc < 0 && m_passFrames == 0) {
            m_error = m_reader.lastError();
            return -1;
        }
        // End of the file, or damage after some good frames: play it again.
        if (nextPass() != 0)
            return -1;
    }
    m_error = m_path + " gives no frame after rewinding";
    return -1;
}

} // namespace Host
