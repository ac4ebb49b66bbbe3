/*
 * Buffers the first frames of a stream until a video and an audio description are known or 400
 * frames are held, then opens the writer. The held frames are then replayed in arrival order
 * through write(), which later frames reach directly. close() comes last and starts the file
 * itself when the stream ended before either condition was met.
 */
#include "PulledFrameFile.h"

int CPulledFrameFile::put(const Corsa::CMediaFrame& frame)
{
    if (m_started)
        return write(frame);
    Host::PrivateFrameView view;
    if (m_probe.parse(frame.getBuffer(), frame.size(), view) != 0)
        return 0;
    if (!m_haveVideo && Host::isVideoCodec(view.codec)) {
        m_writer.setVideoInfo(view.video);
        m_haveVideo = true;
    } else if (!m_haveAudio && Host::isAudioCodec(view.codec)) {
        m_writer.setAudioInfo(view.audio);
        m_haveAudio = true;
    }
    m_held.push_back(frame);
    if ((m_haveVideo && m_haveAudio) || m_held.size() >= maxHeld)
        return start();
    return 0;
}

int CPulledFrameFile::start()
{
    m_started = true;
    if (m_writer.open(m_path) != 0) {
        m_error = m_writer.lastError();
        return -1;
    }
    std::vector<Corsa::CMediaFrame> held;
    held.swap(m_held);
    for (const Corsa::CMediaFrame& frame : held)
        if (write(frame) != 0)
            return -1;
    return 0;
}

int CPulledFrameFile::write(const Corsa::CMediaFrame& frame)
{
    Host::ElementaryFrame elementary;
    if (m_parser.toElementary(frame.getBuffer(), frame.size(), elementary) != 0)
        return 0;
    // Once a video track is known, audio times no longer move the span.
    if (elementary.isVideo() || !m_haveVideo) {
        if (!m_haveFirst) {
            m_firstUs = elementary.ptsUs;
            m_haveFirst = true;
        }
        // Times may step back when frames are reordered: 0, 120000, 40000 leaves the last time at
        // 120000.
        if (elementary.ptsUs > m_lastUs)
            m_lastUs = elementary.ptsUs;
    }
    if (m_writer.write(elementary) != 0) {
        m_error = m_writer.lastError();
        return -1;
    }
    return 0;
}

int CPulledFrameFile::close()
{
    if (!m_started && !m_held.empty() && start() != 0)
        return -1;
    if (!m_started) {
        m_error = "no frame was received";
        return -1;
    }
    if (m_writer.close() != 0) {
        m_error = m_writer.lastError();
        return -1;
    }
    return 0;
}
