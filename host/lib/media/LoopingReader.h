#pragma once

#include "media/MediaReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Host {

// A media file read over and over, as a live channel plays it: time stamps
// start at 0 and keep rising across the loops (each pass is shifted by the
// length of the passes before it), so a consumer never sees time go back.
//
// The first pass's frames are kept as they are read; when the whole pass
// fits in the held-bytes limit, later passes are played from memory, as an
// encoder hands over finished frames, without demuxing the file again. A
// larger or damaged file is read again on every pass (a file of more than
// twice the limit is not read ahead at all). readAhead() reads the
// first pass ahead of play in time the caller has to spare, so that the
// demuxing is over early instead of spread over the pass.
class CLoopingReader {
public:
    // What one pass may keep in memory by default (frame bytes and their records).
    static constexpr size_t defaultHeldBytesLimit = 64u << 20;

    explicit CLoopingReader(size_t heldBytesLimit = defaultHeldBytesLimit) : m_heldBytesLimit(heldBytesLimit) {}

    // 0, or -1 with lastError().
    int open(const std::string& path);
    void close();

    const MediaInfo& info() const { return m_reader.info(); }
    const std::string& lastError() const { return m_error; }

    // 0 with the next frame (its time relative to the first pass's start,
    // plus the loop shift), -1 when the file cannot be read any more.
    // Passing the same frame each time lets its storage be reused.
    int readFrame(ElementaryFrame& frame);
    // The same frame without a copy of its bytes: as it was read (its times
    // relative to its pass), with shiftUs to add to them. It stays as it is
    // for as long as the caller holds it, whatever the reader does next.
    int nextFrame(std::shared_ptr<const ElementaryFrame>& frame, int64_t& shiftUs);

    // Reads one more frame of the first pass into memory, for readFrame to
    // hand out later. False when there is nothing to read ahead (the pass is
    // held whole, the file is too large to hold, or its pass has ended).
    bool readAhead();

    // Starts over at the beginning of the file, time stamps back at 0.
    int rewind();

    int loops() const { return m_loops; }
    // True once a whole pass is held and passes play from memory.
    bool playsFromMemory() const { return m_held.complete; }
    // Bytes the held frames take (frames and their records).
    size_t heldBytes() const { return m_held.bytes; }
    // The frames of a pass held whole, in play order (empty until then).
    std::span<const std::shared_ptr<const ElementaryFrame>> heldPass() const
    {
        if (!m_held.complete)
            return {};
        return m_held.frames;
    }

private:
    // Frames read from the file and not dropped: while holding, the whole
    // first pass so far (pass-relative time stamps), the ones before `next`
    // handed out already; after giving up holding, only those read ahead.
    struct HeldFrames {
        std::vector<std::shared_ptr<const ElementaryFrame>> frames;
        size_t bytes = 0;
        size_t next = 0;
        bool holding = true;      // the frames stay for later passes
        bool complete = false;    // a whole clean pass is held
    };
    // What pulling a frame from the file gave.
    enum class Pull { frame, passEnd, failed };

    // Into m_pulled (a frame of its own when the last one is still held).
    Pull pull();
    void endPass(Pull result);
    bool keep(const std::shared_ptr<ElementaryFrame>& frame);
    void stopHolding();
    int nextPass();
    void resetPasses();

    const size_t m_heldBytesLimit;
    CMediaReader m_reader;
    HeldFrames m_held;
    std::shared_ptr<ElementaryFrame> m_pulled; // the frame read last when not held
    bool m_fileAtPassEnd = false;  // the file's pass has ended (end or damage)
    std::string m_path;
    std::string m_error;
    int64_t m_shiftUs = 0;     // added to this pass's time stamps
    int64_t m_passEndUs = 0;   // end of the latest frame of this pass, relative
    long m_passFrames = 0;
    int m_loops = 0;
};

} // namespace Host
