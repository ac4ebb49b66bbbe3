#include "Corsa/Ts/TsTypes.h"

#include <array>

namespace Corsa {

uint8_t streamTypeOf(EsCodec codec)
{
    switch (codec) {
    case EsCodec::h264: return streamTypeH264;
    case EsCodec::h265: return streamTypeH265;
    case EsCodec::aac: return streamTypeAac;
    case EsCodec::g711a: return streamTypeG711a;
    case EsCodec::g711u: return streamTypeG711u;
    default: return 0;
    }
}

EsCodec codecOfStreamType(uint8_t streamType)
{
    switch (streamType) {
    case streamTypeH264: return EsCodec::h264;
    case streamTypeH265: return EsCodec::h265;
    case streamTypeAac: return EsCodec::aac;
    case streamTypeG711a: return EsCodec::g711a;
    case streamTypeG711u: return EsCodec::g711u;
    default: return EsCodec::none;
    }
}

bool esIsKeyFrame(EsCodec codec, std::span<const uint8_t> d)
{
    if (!isVideoCodec(codec))
        return true;
    const size_t n = d.size();
    for (size_t i = 0; i + 3 < n; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        const uint8_t h = d[i + 3];
        if (codec == EsCodec::h264) {
            if ((h & 0x1F) == 5)
                return true;
        } else {
            const int type = (h >> 1) & 0x3F;
            if (type >= 16 && type <= 23)
                return true;
        }
        i += 2;
    }
    return false;
}

size_t adtsFrameLength(std::span<const uint8_t> d, uint32_t* sampleRate)
{
    static constexpr uint32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
    if (d.size() < 7 || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0)
        return 0;
    const unsigned rateIndex = (d[2] >> 2) & 0x0F;
    if (rateIndex > 12)
        return 0;
    const size_t len = (size_t(d[3] & 0x03) << 11) | (size_t(d[4]) << 3) | (d[5] >> 5);
    const size_t header = (d[1] & 0x01) ? 7 : 9;
    if (len < header)
        return 0;
    if (sampleRate)
        *sampleRate = rates[rateIndex];
    return len;
}

int64_t CPtsUnwrapper::operator()(int64_t raw)
{
    constexpr int64_t wrap = int64_t(1) << 33;
    constexpr int64_t half = int64_t(1) << 32;
    if (raw < 0)
        return raw;
    raw &= wrap - 1;
    if (m_last >= 0) {
        if (raw < m_last - half)
            m_base += wrap;  // wrapped forward
        else if (raw > m_last + half && m_base >= wrap)
            return m_base - wrap + raw;  // a late stamp from before the wrap
    }
    m_last = raw;
    return m_base + raw;
}

namespace {
std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        t[i] = c;
    }
    return t;
}
}  // namespace

uint32_t crc32Mpeg(const uint8_t* data, size_t len)
{
    static const std::array<uint32_t, 256> table = makeCrcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

}  // namespace Corsa
