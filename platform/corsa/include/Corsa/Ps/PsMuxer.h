#pragma once
// MPEG-2 program stream muxer core: one pack per access unit. Key frames
// (and about once a second in audio-only streams) carry the system header
// and the program stream map, so a receiver can start at any key frame.
// Video uses stream id 0xE0, audio 0xC0; frames larger than one PES are
// split over several PES packets, the first one carrying the time stamps.

#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <vector>

namespace Corsa {

class CPsMuxer {
public:
    int setStreams(EsCodec video, EsCodec audio);
    // Appends one pack for the access unit; 0, or -1 for a frame outside the program.
    int writeFrame(const EsFrame& frame, std::vector<uint8_t>& out);

private:
    void writePackHeader(std::vector<uint8_t>& out, int64_t scr);
    void writeSystemHeader(std::vector<uint8_t>& out);
    void writeStreamMap(std::vector<uint8_t>& out);

    EsCodec m_video = EsCodec::none;
    EsCodec m_audio = EsCodec::none;
    uint8_t m_mapVersion = 0;
    bool m_mapSent = false;
    int64_t m_lastMapPts = 0;
};

}  // namespace Corsa
