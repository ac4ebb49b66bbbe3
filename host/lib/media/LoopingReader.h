#pragma once

#include "media/MediaReader.h"

#include <cstdint>
#include <string>

namespace Host {

// A media file read over and over, as a live channel plays it: time stamps
// start at 0 and keep rising across the loops (each pass is shifted by the
// length of the passes before it), so a consumer never sees time go back.
class CLoopingReader {
public:
    // 0, or -1 with lastError().
    int open(const std::string& path);
    void close() { m_reader.close(); }

    const MediaInfo& info() const { return m_reader.info(); }
    const std::string& lastError() const { return m_error; }

    // 0 with the next frame (its time relative to the first pass's start,
    // plus the loop shift), -1 when the file cannot be read any more.
    int readFrame(ElementaryFrame& frame);

    // Starts over at the beginning of the file, time stamps back at 0.
    int rewind();

    int loops() const { return m_loops; }

private:
    int nextPass();

    CMediaReader m_reader;
    std::string m_path;
    std::string m_error;
    int64_t m_shiftUs = 0;     // added to this pass's time stamps
    int64_t m_passEndUs = 0;   // end of the latest frame of this pass, relative
    long m_passFrames = 0;
    int m_loops = 0;
};

} // namespace Host
