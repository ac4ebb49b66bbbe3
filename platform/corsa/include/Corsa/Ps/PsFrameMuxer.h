#pragma once
// Private frames in, one MPEG-PS pack per frame out (packet forms 4 and 18
// before RTP), carrying the frame's attributes.

#include "Corsa/MediaFrame.h"
#include "Corsa/Ps/PsMuxer.h"

#include <vector>

namespace Corsa {

class CPsFrameMuxer {
public:
    int setStreams(EsCodec video, EsCodec audio) { return m_mux.setStreams(video, audio); }
    // pack gets the PS bytes (invalid and 0 for a frame without audio or
    // video); -1 for an invalid private frame or a codec PS cannot carry.
    int putFrame(const CMediaFrame& frame, CMediaFrame& pack);

private:
    CPsMuxer m_mux;
    EsCodec m_video = EsCodec::none;
    EsCodec m_audio = EsCodec::none;
    std::vector<uint8_t> m_out;
};

}  // namespace Corsa
