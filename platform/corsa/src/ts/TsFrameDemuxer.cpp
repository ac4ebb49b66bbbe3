/*
 * Runs each demuxed elementary frame through m_builder and passes the valid media frames to the
 * callback.
 */
#include "Corsa/Ts/TsFrameDemuxer.h"

namespace Corsa {

CTsFrameDemuxer::CTsFrameDemuxer(FrameProc proc) : m_proc(std::move(proc))
{
    m_demux.setFrameProc([this](const EsFrame& es) {
        CMediaFrame frame = m_builder.build(es);
        if (frame.valid() && m_proc)
            m_proc(frame);
    });
}

}  // namespace Corsa
