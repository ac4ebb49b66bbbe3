/*
 * Builds the bodies of FLV sequence-header tags in a buffer the caller owns. Each builder checks
 * its arguments, makes sure the whole result fits, then writes fixed header bytes followed by the
 * codec configuration. On failure it logs, returns -1 and leaves both dst and length as they were;
 * on success length becomes the number of bytes written. The builders share no state, so calls do
 * not depend on each other.
 */
#include "Flv/FlvCodes.h"
#include "Flv/FlvMeta.h"

#include "FlumenLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// The position in this table is the value written into the AudioSpecificConfig, so the order
// matters: 44100 sits at index 4.
constexpr uint32_t aacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};

uint8_t aacRateIndex(uint32_t rate)
{
    for (uint8_t i = 0; i < sizeof aacRates / sizeof aacRates[0]; ++i)
        if (aacRates[i] == rate)
            return i;
    // A rate that is not in the table is written as index 11, the place of 8000.
    return 11;
}

// Writes the low 16 bits of v, high byte first, and moves the caller's cursor on by two.
void put16(uint8_t*& p, uint32_t v)
{
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
}

// The SPS without emulation-prevention bytes, for reading its fixed fields.
std::vector<uint8_t> unescape(const uint8_t* p, int32_t n)
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(n));
    int zeros = 0;
    for (int32_t i = 0; i < n; ++i) {
        // After two zeros a 3 is an escape byte: it is dropped and the count starts again, so 00
        // 00 03 00 00 03 01 becomes 00 00 00 00 01.
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

} // namespace

int AudioFlvMeta(uint8_t* dst, uint32_t& length, uint32_t sampleRate)
{
    if (!dst || length < 4) {
        FLUMEN_LOG(logError, "args invaild, src: %p, metasize: %d  \n", static_cast<void*>(dst),
                   static_cast<int>(length));
        return -1;
    }
    const uint8_t index = aacRateIndex(sampleRate);
    dst[0] = 0xAF;
    dst[1] = 0x00;
    // Object type 2 (AAC-LC), the rate index, one channel.
    dst[2] = static_cast<uint8_t>((2 << 3) | (index >> 1));
    // The index straddles two bytes: 44100 has index 4 and gives 0x12 0x08, 8000 has index 11 and
    // gives 0x15 0x88.
    dst[3] = static_cast<uint8_t>(((index & 1) << 7) | (1 << 3));
    length = 4;
    return 4;
}

int H264FlvMeta(uint8_t* dst, uint32_t& length, const H264ParameterSets& sets)
{
    // An sps_len of 5 leaves four bytes once one is taken off below, enough to read sps[1] to
    // sps[3]; a pps_len of 2 leaves one.
    if (!dst || !sets.sps || !sets.pps || length < 1 || sets.sps_len < 5 || sets.pps_len < 2) {
        FLUMEN_LOG(logError, "args invaild, src: %p, pps_len: %d ,sps_len: %d \n", static_cast<void*>(dst),
                   sets.pps_len, sets.sps_len);
        return -1;
    }
    const uint32_t spsLen = static_cast<uint32_t>(sets.sps_len - 1);
    const uint32_t ppsLen = static_cast<uint32_t>(sets.pps_len - 1);
    // 16 is the 11 head bytes, two 2-byte lengths and the PPS count. With sps_len 11 and pps_len 5
    // the total is 10 + 4 + 16 = 30.
    const uint32_t total = spsLen + ppsLen + 16;
    if (length < total) {
        FLUMEN_LOG(logError, "length invalid, metasize:%u, offset:%u \n", length, total);
        return -1;
    }
    uint8_t* p = dst;
    const uint8_t head[] = {FlvVideoTag::avcKey, FlvPacketType::sequenceHeader, 0x00, 0x00, 0x00, 0x01, sets.sps[1], sets.sps[2], sets.sps[3], 0xFF, 0xE1};
    std::memcpy(p, head, sizeof head);
    p += sizeof head;
    put16(p, spsLen);
    std::memcpy(p, sets.sps, spsLen);
    p += spsLen;
    *p++ = 0x01;
    put16(p, ppsLen);
    std::memcpy(p, sets.pps, ppsLen);
    length = total;
    return 0;
}

int H265FlvMeta(uint8_t* dst, uint32_t& length, const H265ParameterSets& sets, int extendedHeader)
{
    if (!dst || !sets.sps || !sets.pps || !sets.vps || length == 0 || sets.sps_len <= 0 || sets.pps_len <= 0 ||
        sets.vps_len <= 0) {
        FLUMEN_LOG(logError, "args invaild, src: %p, pps_len: %d, sps_len: %d, vps_len: %d \n",
                   static_cast<void*>(dst), sets.pps_len, sets.sps_len, sets.vps_len);
        return -1;
    }
    const uint32_t header = 5;
    // 5 header bytes, 23 fixed record bytes and 5 bytes before each of the three sets: lengths 24,
    // 40 and 8 give 43 + 72 = 115.
    const uint32_t total =
        header + 23 + 3 * 5 + static_cast<uint32_t>(sets.vps_len + sets.sps_len + sets.pps_len);
    if (length < total) {
        FLUMEN_LOG(logError, "length invalid, metasize:%u, totalLen:%u \n", length, total);
        return -1;
    }
    // NAL header (2 bytes), then one byte of ids, then the general
    // profile_tier_level: 1 + 4 + 6 + 1 bytes.
    std::vector<uint8_t> sps = unescape(sets.sps, sets.sps_len);
    // The copy below reads sps[3] to sps[14], so a shorter SPS is padded with zeros first.
    sps.resize(std::max<size_t>(sps.size(), 15), 0);
    uint8_t* p = dst;
    // Both headers are five bytes long, so the record starts at the same offset either way.
    if (extendedHeader) {
        const uint8_t head[] = {0x90, 'h', 'v', 'c', '1'};
        std::memcpy(p, head, sizeof head);
    } else {
        const uint8_t head[] = {FlvVideoTag::hevcKey, FlvPacketType::sequenceHeader, 0x00, 0x00, 0x00};
        std::memcpy(p, head, sizeof head);
    }
    p += header;
    *p++ = 0x01;
    std::memcpy(p, &sps[3], 12); // profile, compatibility and constraint flags, level
    p += 12;
    put16(p, 0xF000);           // min_spatial_segmentation_idc 0
    *p++ = 0xFC;                // parallelism unknown
    *p++ = 0xFD;                // 4:2:0
    *p++ = 0xF8;                // 8-bit luma
    *p++ = 0xF8;                // 8-bit chroma
    put16(p, 0);                // average frame rate unknown
    *p++ = 0x0F;                // one temporal layer, nested, 4-byte lengths
    *p++ = 3;
    const struct {
        uint8_t type;
        const uint8_t* data;
        int32_t len;
    } arrays[] = {{32, sets.vps, sets.vps_len}, {33, sets.sps, sets.sps_len}, {34, sets.pps, sets.pps_len}};
    for (const auto& a : arrays) {
        *p++ = static_cast<uint8_t>(0x80 | a.type);
        put16(p, 1);
        put16(p, static_cast<uint32_t>(a.len));
        // The sets go in as handed over, escape bytes included; the unescaped copy serves only the
        // profile and level fields.
        std::memcpy(p, a.data, static_cast<size_t>(a.len));
        p += a.len;
    }
    length = total;
    return 0;
}

} // namespace Ostrel::Flumen
