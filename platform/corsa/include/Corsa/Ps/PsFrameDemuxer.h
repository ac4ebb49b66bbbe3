#pragma once
// MPEG-PS bytes in, private frames out (the receive side of forms 4 and 18).
// Call endOfFrame() at an RTP marker so a picture leaves without waiting for
// the next one.

#include "Corsa/MediaFrame.h"
#include "Corsa/Ps/PsDemuxer.h"
#include "Corsa/Ts/PrivateFrameBridge.h"

#include <functional>

namespace Corsa {

class CPsFrameDemuxer {
public:
    using FrameProc = std::function<void(CMediaFrame& frame)>;

    explicit CPsFrameDemuxer(FrameProc proc = {});
    // The core's callback points at this object: not copyable.
    CPsFrameDemuxer(const CPsFrameDemuxer&) = delete;
    CPsFrameDemuxer& operator=(const CPsFrameDemuxer&) = delete;
    void setFrameProc(FrameProc proc) { m_proc = std::move(proc); }
    int input(std::span<const uint8_t> bytes) { return m_demux.input(bytes); }
    int endOfFrame() { return m_demux.endOfFrame(); }
    int flush() { return m_demux.flush(); }

private:
    FrameProc m_proc;
    CPrivateFrameBuilder m_builder;
    CPsDemuxer m_demux;
};

}  // namespace Corsa
