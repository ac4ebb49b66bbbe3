#pragma once
// MPEG-TS muxer core: access units in, whole 188-byte packets out.
//
// Layout: PAT on PID 0, PMT on PID 0x1000, video on 0x100, audio on 0x101,
// PCR on the video PID (audio PID when there is no video). PAT and PMT go in
// front of every key frame (and about once a second in audio-only streams),
// so every segment cut at a key frame decodes on its own. Continuity counters
// and PCR run on for the life of the object: a new segment is just the next
// frame, nothing is reset. One object serves one stream on one thread.

#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <vector>

namespace Corsa {

class CTsMuxer {
public:
    // Declares the program; either codec may be none, not both. Resets the
    // tables' version but keeps continuity counters running.
    int setStreams(EsCodec video, EsCodec audio);
    EsCodec videoCodec() const { return m_video; }
    EsCodec audioCodec() const { return m_audio; }

    // Appends the packets of one access unit to out; 0, or -1 when the frame
    // does not belong to the declared program or cannot be carried (an audio
    // PES above 64 KiB).
    int writeFrame(const EsFrame& frame, std::vector<uint8_t>& out);

    // Appends PAT and PMT now.
    void writeTables(std::vector<uint8_t>& out);

    uint8_t continuityCounter(uint16_t pid) const;

    // Largest multiple of 188 within maxBytes (at least one packet): 1460 -> 1316.
    static size_t chunkSizeFor(size_t maxBytes);

private:
    void writePacketHeader(uint8_t* p, uint16_t pid, bool unitStart, bool adaptation);
    void writeSection(std::vector<uint8_t>& out, uint16_t pid, const uint8_t* section, size_t len);
    uint8_t& counter(uint16_t pid);

    EsCodec m_video = EsCodec::none;
    EsCodec m_audio = EsCodec::none;
    uint8_t m_ccPat = 0, m_ccPmt = 0, m_ccVideo = 0, m_ccAudio = 0;
    uint8_t m_version = 0;
    bool m_tablesSent = false;
    int64_t m_lastTablesPts = 0;
};

}  // namespace Corsa
