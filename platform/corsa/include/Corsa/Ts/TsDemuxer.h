#pragma once
// MPEG-TS demuxer core: bytes in (any split), access units out through a
// callback. Reads PAT/PMT to learn the program, reassembles PES per PID and
// cuts AAC PES into single ADTS frames. A video PES without a length ends
// when the next one starts on its PID, or at flush().
//
// Bad input (lost sync, truncated or malformed PES, a PES above the size
// limit, broken continuity) drops what it touched, makes input() answer -1
// and leaves the demuxer ready for the next bytes. One object per stream,
// one thread at a time.

#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Corsa {

class CTsDemuxer {
public:
    // The frame's bytes are valid only during the call.
    using FrameProc = std::function<void(const EsFrame&)>;

    struct StreamInfo {
        uint16_t pid = 0;
        uint8_t streamType = 0;
        EsCodec codec = EsCodec::none;
    };
    struct Stats {
        uint64_t packets = 0;
        uint64_t syncErrors = 0;
        uint64_t continuityErrors = 0;
        uint64_t badPes = 0;
        uint64_t frames = 0;
    };

    explicit CTsDemuxer(FrameProc proc = {}) : m_proc(std::move(proc)) {}
    void setFrameProc(FrameProc proc) { m_proc = std::move(proc); }
    // Largest PES accepted (default 8 MiB); bigger ones are dropped as errors.
    void setMaxFrameSize(size_t bytes) { m_maxFrame = bytes; }

    int input(std::span<const uint8_t> bytes);
    // Hands out the PES still being collected (end of stream or segment).
    int flush();
    void reset();

    const std::vector<StreamInfo>& streams() const { return m_streams; }
    const Stats& stats() const { return m_stats; }

private:
    struct PesState {
        std::vector<uint8_t> buf;
        bool active = false;
        bool randomAccess = false;
        int lastCc = -1;
    };

    int packet(const uint8_t* p);
    int sectionPayload(std::vector<uint8_t>& buf, bool pat, bool unitStart, std::span<const uint8_t> payload);
    void parsePat(std::span<const uint8_t> section);
    void parsePmt(std::span<const uint8_t> section);
    int finishPes(size_t index);
    int emitAudio(EsCodec codec, std::span<const uint8_t> payload, int64_t pts);
    int streamIndex(uint16_t pid) const;

    FrameProc m_proc;
    size_t m_maxFrame = 8u << 20;
    uint8_t m_carry[tsPacketSize];
    size_t m_carryLen = 0;
    int m_pmtPid = -1;
    std::vector<uint8_t> m_patSection, m_pmtSection;
    std::vector<StreamInfo> m_streams;
    std::vector<PesState> m_pes;
    int64_t m_lastPts = 0;
    CPtsUnwrapper m_unwrap;
    Stats m_stats;
};

}  // namespace Corsa
