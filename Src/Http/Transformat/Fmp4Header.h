#pragma once
// An SDP into the fMP4 initialisation segment (ftyp and moov) that players
// fetch before the first fragment: one H.264 or H.265 video track and, when
// the SDP has AAC audio, one audio track. Used by one caller on one thread:
// construct, init with the SDP, getHeader, destroy.

#include "Corsa/MediaFrame.h"
#include "Http/Transformat/Mp4/InitSegmentBoxes.h"

#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CFmp4Header {
public:
    CFmp4Header();
    ~CFmp4Header();
    CFmp4Header(const CFmp4Header&) = delete;
    CFmp4Header& operator=(const CFmp4Header&) = delete;

    // 0, or -1 (logged) when the SDP cannot be described.
    int init(const std::string& sdp);
    // Replaces frame with one holding exactly the segment; 0 / -1.
    int getHeader(Corsa::CMediaFrame& frame);

private:
    CBox_ftyp m_ftyp;
    CBox_moov m_moov;
};

} // namespace Ostrel::Flumen
