#pragma once
// What the private HTTP server's live and playback sources do alike with
// each private frame the host hands them, before their own steps.

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "StreamSource/StreamSource.h"

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CHttpOxFrameSource : public CStreamSource {
protected:
    // Byte 5 of the private header that marks ONVIF metadata.
    static constexpr int metadataSubType = 13;

    // The header and length check (a failed frame is logged, noted in
    // m_frameErrCode and refused: false), the stream print (selected by the
    // caller's file and function), and the format watch that marks the SDP
    // for rebuilding and rebuilds it. For an accepted frame, index is its
    // media index (0 video, audioIndex audio, else the metadata or assist
    // track) and the frame counters are counted.
    bool acceptHostFrame(Corsa::CMediaFrame& frame, int audioIndex, int& index, const char* origin, int number,
                         const char* file, const char* function);

    // A new SDP for a changed format (the format watch calls it).
    virtual void updateSdp() = 0;
};

} // namespace Ostrel::Flumen
