#pragma once
// JT/T 1078 RTP packets (packet form 16): the frame header mark 0x30316364,
// an RTP-like byte pair, sequence, BCD SIM number, logical channel, data
// type / subpackage mark, then per data type the 64-bit ms time stamp and
// the two frame intervals, the body length and at most 950 body bytes.

#include "Corsa/Ts/TsTypes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Corsa::Detail {

enum JttDataType : uint8_t { jttVideoI = 0, jttVideoP = 1, jttVideoB = 2, jttAudio = 3, jttTransparent = 4 };
enum JttMark : uint8_t { jttAtomic = 0, jttFirst = 1, jttLast = 2, jttMiddle = 3 };

inline constexpr size_t jttMaxBody = 950;

uint8_t jttPayloadTypeOf(EsCodec codec); // 0 when JT/T 1078 has no number for it
EsCodec jttCodecOf(uint8_t payloadType);

struct JttPacketView {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint8_t sim[6] = {};
    uint8_t channel = 0;
    uint8_t dataType = 0;
    uint8_t mark = 0;
    uint64_t timestampMs = 0;
    std::span<const uint8_t> body;
    size_t size = 0; // of the whole packet
};

// Reads one packet at the start of data; false when the bytes are not one
// (or not all of it is there).
bool parseJttPacket(std::span<const uint8_t> data, JttPacketView& out);

class CJttPacker {
public:
    using PacketProc = std::function<void(std::span<const uint8_t>)>;
    void setSim(const uint8_t (&sim)[6]);
    void setChannel(uint8_t channel) { m_channel = channel; }
    uint16_t sequence() const { return m_seq; }
    void setSequence(uint16_t s) { m_seq = s; }
    // One frame (video access unit or audio frame); -1 for a codec without a number.
    int pack(const EsFrame& es, uint64_t timestampMs, const PacketProc& proc);

private:
    uint8_t m_sim[6] = {};
    uint8_t m_channel = 1;
    uint16_t m_seq = 0;
    uint64_t m_lastKeyMs = 0, m_lastFrameMs = 0;
    bool m_haveKey = false, m_haveFrame = false;
    std::vector<uint8_t> m_packet;
};

// Joins the subpackages of each frame; whole frames out (with their codec,
// key flag and pts in 90 kHz). A frame missing a piece is dropped.
class CJttAssembler {
public:
    using FrameProc = std::function<void(const EsFrame&)>;
    static constexpr size_t maxFrame = 8u << 20;
    void input(const JttPacketView& p, const FrameProc& proc);
    uint64_t dropped() const { return m_dropped; }

private:
    struct Partial {
        bool open = false;
        uint16_t nextSeq = 0;
        std::vector<uint8_t> bytes;
    };
    Partial m_video, m_audio;
    uint64_t m_dropped = 0;
};

} // namespace Corsa::Detail
