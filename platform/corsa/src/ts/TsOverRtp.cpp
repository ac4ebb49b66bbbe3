/*
 * Carries transport packets over RTP: the packer puts a header before each group of whole packets,
 * and the unpacker checks and strips it while counting sequence gaps.
 */
#include "Corsa/Ts/TsOverRtp.h"

#include "Corsa/Random.h"
#include "Corsa/Ts/TsTypes.h"
#include "RtpFixedHeader.h"

#include <algorithm>
#include <cstring>

namespace Corsa {

CTsRtpPacker::CTsRtpPacker() : m_ssrc(random_uint32()), m_seq(random_uint16()) {}

int CTsRtpPacker::setPacketsPerRtp(int n)
{
    // Seven packets make 1316 bytes, or 1328 with the header.
    if (n < 1 || n > 7)
        return -1;
    m_perPacket = n;
    return 0;
}

int CTsRtpPacker::pack(std::span<const uint8_t> ts, uint32_t timestamp, const PacketProc& proc)
{
    if (ts.empty() || ts.size() % tsPacketSize != 0)
        return -1;
    const size_t chunk = size_t(m_perPacket) * tsPacketSize;
    m_packet.resize(RtpFixed::headerSize + chunk);
    for (size_t at = 0; at < ts.size(); at += chunk) {
        const size_t n = std::min(chunk, ts.size() - at);
        RtpFixed::write(m_packet.data(), m_pt, false, m_seq++, timestamp, m_ssrc);
        std::memcpy(m_packet.data() + RtpFixed::headerSize, ts.data() + at, n);
        // m_packet is reused for the next group, so the span is valid only during the call.
        if (proc)
            proc(std::span<const uint8_t>(m_packet.data(), RtpFixed::headerSize + n));
    }
    return 0;
}

int CTsRtpUnpacker::unpack(std::span<const uint8_t> rtp, std::span<const uint8_t>& ts)
{
    RtpFixed::View v;
    if (!RtpFixed::parse(rtp, v) || v.payload.empty() || v.payload.size() % tsPacketSize != 0 ||
        v.payload[0] != 0x47)
        return -1;
    int result = 0;
    if (m_started && v.seq != m_nextSeq) {
        // The 16-bit difference survives the wrap: expecting 65535 and getting 2 adds 3. The
        // payload is still returned, with result 1 to report the gap.
        m_lost += uint16_t(v.seq - m_nextSeq);
        result = 1;
    }
    m_started = true;
    m_nextSeq = uint16_t(v.seq + 1);
    // This points into rtp, so it lives only as long as the caller's buffer.
    ts = v.payload;
    return result;
}

}  // namespace Corsa
