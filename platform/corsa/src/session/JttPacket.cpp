#include "JttPacket.h"

#include "Corsa/Rtp/RtpPacket.h"

#include <algorithm>
#include <cstring>

namespace Corsa::Detail {

namespace {

size_t headerSize(uint8_t dataType)
{
    if (dataType <= jttVideoB) return 30;
    if (dataType == jttAudio) return 26;
    return 18;
}

} // namespace

uint8_t jttPayloadTypeOf(EsCodec codec)
{
    switch (codec) {
    case EsCodec::h264: return 98;
    case EsCodec::h265: return 99;
    case EsCodec::g711a: return 6;
    case EsCodec::g711u: return 7;
    case EsCodec::aac: return 19;
    default: return 0;
    }
}

EsCodec jttCodecOf(uint8_t pt)
{
    switch (pt) {
    case 98: return EsCodec::h264;
    case 99: return EsCodec::h265;
    case 6: return EsCodec::g711a;
    case 7: return EsCodec::g711u;
    case 19: return EsCodec::aac;
    default: return EsCodec::none;
    }
}

bool parseJttPacket(std::span<const uint8_t> d, JttPacketView& out)
{
    if (d.size() < 18 || d[0] != 0x30 || d[1] != 0x31 || d[2] != 0x63 || d[3] != 0x64) return false;
    out.marker = (d[5] & 0x80) != 0;
    out.payloadType = d[5] & 0x7F;
    out.sequence = readBe16(&d[6]);
    std::memcpy(out.sim, &d[8], 6);
    out.channel = d[14];
    out.dataType = d[15] >> 4;
    out.mark = d[15] & 0x0F;
    if (out.dataType > jttTransparent || out.mark > jttMiddle) return false;
    size_t h = headerSize(out.dataType);
    if (d.size() < h) return false;
    out.timestampMs = 0;
    if (out.dataType <= jttAudio)
        for (int i = 0; i < 8; ++i) out.timestampMs = out.timestampMs << 8 | d[16 + i];
    size_t len = readBe16(&d[h - 2]);
    if (len > jttMaxBody || d.size() - h < len) return false;
    out.body = d.subspan(h, len);
    out.size = h + len;
    return true;
}

void CJttPacker::setSim(const uint8_t (&sim)[6]) { std::memcpy(m_sim, sim, 6); }

int CJttPacker::pack(const EsFrame& es, uint64_t ms, const PacketProc& proc)
{
    uint8_t pt = jttPayloadTypeOf(es.codec);
    if (pt == 0 || es.data.empty()) return -1;
    bool video = isVideoCodec(es.codec);
    uint8_t type = video ? (es.key ? jttVideoI : jttVideoP) : jttAudio;
    uint16_t sinceKey = 0, sinceFrame = 0;
    if (video) {
        if (m_haveKey) sinceKey = static_cast<uint16_t>(std::min<uint64_t>(0xFFFF, ms - std::min(ms, m_lastKeyMs)));
        if (m_haveFrame)
            sinceFrame = static_cast<uint16_t>(std::min<uint64_t>(0xFFFF, ms - std::min(ms, m_lastFrameMs)));
        if (es.key) {
            m_haveKey = true;
            m_lastKeyMs = ms;
        }
        m_haveFrame = true;
        m_lastFrameMs = ms;
    }
    size_t h = headerSize(type);
    size_t total = es.data.size();
    for (size_t at = 0; at < total; at += jttMaxBody) {
        size_t n = std::min(jttMaxBody, total - at);
        bool first = at == 0, last = at + n == total;
        uint8_t mark = first && last ? jttAtomic : first ? jttFirst : last ? jttLast : jttMiddle;
        m_packet.assign(h + n, 0);
        uint8_t* p = m_packet.data();
        p[0] = 0x30;
        p[1] = 0x31;
        p[2] = 0x63;
        p[3] = 0x64;
        p[4] = 0x81; // V 2, P 0, X 0, CC 1
        p[5] = static_cast<uint8_t>((last ? 0x80 : 0) | pt);
        writeBe16(p + 6, m_seq++);
        std::memcpy(p + 8, m_sim, 6);
        p[14] = m_channel;
        p[15] = static_cast<uint8_t>(type << 4 | mark);
        for (int i = 0; i < 8; ++i) p[16 + i] = static_cast<uint8_t>(ms >> (56 - 8 * i));
        if (video) {
            writeBe16(p + 24, sinceKey);
            writeBe16(p + 26, sinceFrame);
        }
        writeBe16(p + h - 2, static_cast<uint16_t>(n));
        std::memcpy(p + h, es.data.data() + at, n);
        proc(std::span<const uint8_t>(m_packet.data(), m_packet.size()));
    }
    return 0;
}

void CJttAssembler::input(const JttPacketView& p, const FrameProc& proc)
{
    if (p.dataType == jttTransparent) return;
    bool video = p.dataType <= jttVideoB;
    Partial& f = video ? m_video : m_audio;
    bool start = p.mark == jttAtomic || p.mark == jttFirst;
    if (start) {
        if (f.open) ++m_dropped; // the previous one never ended
        f.open = true;
        f.bytes.clear();
    } else if (!f.open || p.sequence != f.nextSeq) {
        if (f.open) ++m_dropped;
        f.open = false;
        return;
    }
    f.nextSeq = static_cast<uint16_t>(p.sequence + 1);
    if (f.bytes.size() + p.body.size() > maxFrame) {
        ++m_dropped;
        f.open = false;
        return;
    }
    f.bytes.insert(f.bytes.end(), p.body.begin(), p.body.end());
    if (p.mark != jttAtomic && p.mark != jttLast) return;
    f.open = false;
    EsFrame es;
    es.codec = jttCodecOf(p.payloadType);
    if (es.codec == EsCodec::none) {
        ++m_dropped;
        return;
    }
    es.key = video ? p.dataType == jttVideoI : true;
    es.pts = static_cast<int64_t>(p.timestampMs * 90);
    es.data = f.bytes;
    proc(es);
}

} // namespace Corsa::Detail
