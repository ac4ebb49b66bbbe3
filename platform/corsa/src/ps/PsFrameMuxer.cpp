#include "Corsa/Ps/PsFrameMuxer.h"

#include "Corsa/Ts/PrivateFrameBridge.h"

namespace Corsa {

int CPsFrameMuxer::putFrame(const CMediaFrame& frame, CMediaFrame& pack)
{
    pack = CMediaFrame();
    PrivateFrameView view;
    const int r = readPrivateFrame(frame, view);
    if (r != 0)
        return r > 0 ? 0 : -1;
    const bool video = isVideoCodec(view.es.codec);
    EsCodec& have = video ? m_video : m_audio;
    if (have != view.es.codec) {
        if (m_mux.setStreams(video ? view.es.codec : m_video, video ? m_audio : view.es.codec) < 0)
            return -1;
        have = view.es.codec;
    }
    m_out.clear();
    if (m_mux.writeFrame(view.es, m_out) < 0)
        return -1;
    CMediaFrame out(m_out.size());
    if (!out.valid() || !out.append(m_out.data(), m_out.size()))
        return -1;
    out.copyAttributes(frame);
    pack = out;
    return 0;
}

}  // namespace Corsa
