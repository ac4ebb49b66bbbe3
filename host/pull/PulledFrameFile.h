#pragma once

#include "media/MediaFileWriter.h"
#include "media/PrivateFrameParser.h"

#include <Corsa/MediaFrame.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes the private frames of a pull into a media file. The tracks of a
// container must be known before its header is written, so the first frames
// wait until both kinds have shown up (or enough of one kind came to be
// sure the other never will).
class CPulledFrameFile {
public:
    explicit CPulledFrameFile(std::string path) : m_path(std::move(path)) {}
    // 0, or -1 when the file cannot be written (error() says why). Frames
    // that are no private frames of a carried codec are skipped.
    int put(const Corsa::CMediaFrame& frame);
    int close();

    const std::string& error() const { return m_error; }
    long framesWritten() const { return m_writer.framesWritten(); }
    // Video time covered so far, in microseconds (audio time without video).
    int64_t spanUs() const { return m_haveFirst ? m_lastUs - m_firstUs : 0; }

private:
    int start();
    int write(const Corsa::CMediaFrame& frame);

    // Frames held at most before the file starts with what is known.
    static constexpr size_t maxHeld = 400;

    std::string m_path;
    std::string m_error;
    Host::CPrivateFrameParser m_probe;
    Host::CPrivateFrameParser m_parser;
    Host::CMediaFileWriter m_writer;
    std::vector<Corsa::CMediaFrame> m_held;
    bool m_started = false;
    bool m_haveVideo = false;
    bool m_haveAudio = false;
    bool m_haveFirst = false;
    int64_t m_firstUs = 0;
    int64_t m_lastUs = 0;
};
