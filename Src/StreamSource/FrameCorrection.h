#pragma once

#include "Flumen/Export.h"

#include <cstdint>

namespace Corsa {
class CMediaFrame;
}

namespace Ostrel::Flumen {

// Rewrites the pts (ms) of private frames so that it keeps rising smoothly
// across the jumps of the frames' own clock: wall-clock steps, file changes
// of a recording and wraps of the 16-bit millisecond counter. One corrector
// per stream, up to eight media; used by one thread, no lock.
class FLUMEN_INTERNAL CFrameCorrection {
public:
    static constexpr int maxMedia = 8;

    CFrameCorrection();
    ~CFrameCorrection();

    // media 0 video, 1 audio, as the caller numbers them (0 to 7).
    void correction_pts(int media, Corsa::CMediaFrame& frame);
    void handle_new_file_pts(int media, uint64_t nowUtc);
    void process_pts_sync(int media, uint64_t nowUtc, uint64_t* pts);

    void set_ms_delta_mode(bool on) { msDeltaMode = on ? 1 : 0; }
    void set_pts_sync(bool on) { ptsSync = on ? 1 : 0; }

private:
    uint64_t initUtc[maxMedia] = {};
    uint64_t initPts[maxMedia] = {};
    uint32_t lastSeq[maxMedia] = {};
    uint64_t lastUtc[maxMedia] = {};
    uint16_t lastMs[maxMedia] = {};
    uint64_t pts[maxMedia] = {};
    uint8_t newFile[maxMedia] = {};
    uint8_t msDeltaMode = 0;
    uint8_t ptsSync = 0;
};

} // namespace Ostrel::Flumen
