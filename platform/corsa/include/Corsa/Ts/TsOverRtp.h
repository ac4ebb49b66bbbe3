#pragma once
// MPEG-TS over RTP (RFC 2250, payload type 33): seven 188-byte packets per
// RTP packet at most, 90 kHz timestamps. The packer starts at a random
// sequence number and SSRC; the unpacker checks the payload and reports
// sequence gaps so the caller can drop the frame in progress.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Corsa {

inline constexpr uint8_t rtpPayloadTypeMp2t = 33;

class CTsRtpPacker {
public:
    using PacketProc = std::function<void(std::span<const uint8_t> rtpPacket)>;

    CTsRtpPacker();
    void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }
    void setSequence(uint16_t seq) { m_seq = seq; }
    void setPayloadType(uint8_t pt) { m_pt = pt; }
    // TS packets per RTP packet, 1..7 (7 fits 1316 bytes of payload).
    int setPacketsPerRtp(int n);
    uint32_t ssrc() const { return m_ssrc; }
    uint16_t sequence() const { return m_seq; }

    // ts: whole 188-byte packets; 0, or -1 when it is not.
    int pack(std::span<const uint8_t> ts, uint32_t timestamp, const PacketProc& proc);

private:
    uint32_t m_ssrc;
    uint16_t m_seq;
    uint8_t m_pt = rtpPayloadTypeMp2t;
    int m_perPacket = 7;
    std::vector<uint8_t> m_packet;
};

class CTsRtpUnpacker {
public:
    // Returns the TS bytes of one RTP packet in ts (a view into rtp): 0 in
    // order, 1 after a sequence gap (ts still valid), -1 for a packet that is
    // not MPEG-TS over RTP.
    int unpack(std::span<const uint8_t> rtp, std::span<const uint8_t>& ts);
    uint64_t lostPackets() const { return m_lost; }

private:
    bool m_started = false;
    uint16_t m_nextSeq = 0;
    uint64_t m_lost = 0;
};

}  // namespace Corsa
