#pragma once
// MPEG-PS over RTP (payload "MP2P", dynamic type 96 by default): each pack
// (one access unit) is cut into payloads of at most maxPayload bytes, all
// with the frame's 90 kHz timestamp, the marker bit on the last one. The
// unpacker gathers payloads up to the marker and hands out whole packs; a
// sequence gap drops the pack it broke.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Corsa {

class CPsRtpPacker {
public:
    using PacketProc = std::function<void(std::span<const uint8_t> rtpPacket)>;

    CPsRtpPacker();
    void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }
    void setSequence(uint16_t seq) { m_seq = seq; }
    void setPayloadType(uint8_t pt) { m_pt = pt; }
    // RTP packet size limit (header included), e.g. 1460; at least 13.
    int setMaxPacketSize(size_t bytes);
    uint32_t ssrc() const { return m_ssrc; }
    uint16_t sequence() const { return m_seq; }

    int pack(std::span<const uint8_t> ps, uint32_t timestamp, const PacketProc& proc);

private:
    uint32_t m_ssrc;
    uint16_t m_seq;
    uint8_t m_pt = 96;
    size_t m_maxPacket = 1460;
    std::vector<uint8_t> m_packet;
};

class CPsRtpUnpacker {
public:
    using PackProc = std::function<void(std::span<const uint8_t> ps, uint32_t timestamp)>;

    explicit CPsRtpUnpacker(PackProc proc = {}) : m_proc(std::move(proc)) {}
    void setPackProc(PackProc proc) { m_proc = std::move(proc); }
    void setMaxPackSize(size_t bytes) { m_maxPack = bytes; }
    // 0, or -1 for a packet that is not RTP, or a pack above the limit.
    int input(std::span<const uint8_t> rtp);
    uint64_t lostPackets() const { return m_lost; }
    uint64_t droppedPacks() const { return m_dropped; }

private:
    PackProc m_proc;
    size_t m_maxPack = 8u << 20;
    std::vector<uint8_t> m_pack;
    bool m_broken = false;
    bool m_started = false;
    uint16_t m_nextSeq = 0;
    uint32_t m_timestamp = 0;
    uint64_t m_lost = 0;
    uint64_t m_dropped = 0;
};

}  // namespace Corsa
