#include "Corsa/Ps/PsOverRtp.h"

#include "../ts/RtpFixedHeader.h"
#include "Corsa/Random.h"

#include <algorithm>
#include <cstring>

namespace Corsa {

CPsRtpPacker::CPsRtpPacker() : m_ssrc(random_uint32()), m_seq(random_uint16()) {}

int CPsRtpPacker::setMaxPacketSize(size_t bytes)
{
    if (bytes <= RtpFixed::headerSize || bytes > 65535)
        return -1;
    m_maxPacket = bytes;
    return 0;
}

int CPsRtpPacker::pack(std::span<const uint8_t> ps, uint32_t timestamp, const PacketProc& proc)
{
    if (ps.empty())
        return -1;
    const size_t room = m_maxPacket - RtpFixed::headerSize;
    m_packet.resize(m_maxPacket);
    for (size_t at = 0; at < ps.size(); at += room) {
        const size_t n = std::min(room, ps.size() - at);
        RtpFixed::write(m_packet.data(), m_pt, at + n == ps.size(), m_seq++, timestamp, m_ssrc);
        std::memcpy(m_packet.data() + RtpFixed::headerSize, ps.data() + at, n);
        if (proc)
            proc(std::span<const uint8_t>(m_packet.data(), RtpFixed::headerSize + n));
    }
    return 0;
}

int CPsRtpUnpacker::input(std::span<const uint8_t> rtp)
{
    RtpFixed::View v;
    if (!RtpFixed::parse(rtp, v))
        return -1;
    const bool gap = m_started && v.seq != m_nextSeq;
    if (gap)
        m_lost += uint16_t(v.seq - m_nextSeq);
    if (m_started && v.ts != m_timestamp) {
        // A new frame began without the previous one's marker: that one lost its end.
        if (!m_pack.empty() || m_broken)
            ++m_dropped;
        m_pack.clear();
        m_broken = false;
    }
    if (gap)
        m_broken = true;  // this frame lost bytes (or its start)
    m_started = true;
    m_nextSeq = uint16_t(v.seq + 1);
    m_timestamp = v.ts;
    int result = 0;
    if (m_pack.size() + v.payload.size() > m_maxPack) {
        m_broken = true;
        m_pack.clear();
        result = -1;
    } else if (!m_broken) {
        m_pack.insert(m_pack.end(), v.payload.begin(), v.payload.end());
    }
    if (v.marker) {
        if (m_broken)
            ++m_dropped;
        else if (m_proc && !m_pack.empty())
            m_proc(m_pack, v.ts);
        m_pack.clear();
        m_broken = false;
    }
    return result;
}

}  // namespace Corsa
