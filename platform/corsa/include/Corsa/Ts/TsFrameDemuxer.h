#pragma once
// MPEG-TS bytes in (units of whole packets or any split), private frames out:
// video and audio alike go to the one frame procedure, told apart by type.

#include "Corsa/MediaFrame.h"
#include "Corsa/Ts/PrivateFrameBridge.h"
#include "Corsa/Ts/TsDemuxer.h"

#include <functional>

namespace Corsa {

class CTsFrameDemuxer {
public:
    using FrameProc = std::function<void(CMediaFrame& frame)>;

    explicit CTsFrameDemuxer(FrameProc proc = {});
    // The core's callback points at this object: not copyable.
    CTsFrameDemuxer(const CTsFrameDemuxer&) = delete;
    CTsFrameDemuxer& operator=(const CTsFrameDemuxer&) = delete;
    void setFrameProc(FrameProc proc) { m_proc = std::move(proc); }
    // 0, or -1 when the bytes held damage (the demuxer carries on).
    int input(std::span<const uint8_t> bytes) { return m_demux.input(bytes); }
    int flush() { return m_demux.flush(); }
    const CTsDemuxer& core() const { return m_demux; }

private:
    FrameProc m_proc;
    CPrivateFrameBuilder m_builder;
    CTsDemuxer m_demux;
};

}  // namespace Corsa
