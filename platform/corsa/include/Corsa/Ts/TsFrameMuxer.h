#pragma once
// Private frames in, MPEG-TS chunks out (packet forms 7 and 13).
//
// Chunk contract: each chunk holds whole 188-byte packets of exactly one
// private frame (at most the packet size: 1460 -> 1316 bytes, 7 packets);
// it carries that frame's attributes (type, pts, sequence, ...); its slice
// mark is the frame's mark 1 only on the frame's first chunk (0 elsewhere);
// getNewFormat is 1 on the first chunk after the encoding changed (codec or
// picture size, or the source said so). With HTTP chunks on (form 13) each
// chunk is framed as "<hex length>\r\n...\r\n" (no final chunk).
// One object per outgoing stream, one thread at a time.

#include "Corsa/MediaFrame.h"
#include "Corsa/Ts/TsMuxer.h"

#include <vector>

namespace Corsa {

class CTsFrameMuxer {
public:
    // Declares the program up front (from the SDP); otherwise it grows from the frames seen.
    int setStreams(EsCodec video, EsCodec audio);
    // Largest chunk in bytes; rounded down to whole packets (at least one).
    int setPacketSize(size_t maxBytes);
    size_t chunkSize() const { return m_chunk; }
    void setHttpChunks(bool on) { m_http = on; }

    // Appends the chunks of one private frame; frames without audio or video
    // add none and return 0; -1 for a frame that is not a valid private
    // frame or carries a codec TS cannot.
    int putFrame(const CMediaFrame& frame, std::vector<CMediaFrame>& chunks);

private:
    struct Format {
        int encodeType = -1;
        uint16_t width = 0, height = 0;
    };

    CTsMuxer m_mux;
    size_t m_chunk = 1316;
    bool m_http = false;
    Format m_video, m_audio;
    std::vector<uint8_t> m_out;
};

}  // namespace Corsa
