/*
 * Writes and reads RTCP feedback as raw bytes. The writer packs lost sequence numbers into pairs
 * of a first number and a 16-bit mask, and the NACK reader expands such pairs again. Both readers
 * step through a compound packet by each part's length field and stop at the first part that has a
 * wrong version or overruns the data.
 */
#include "RtcpFeedback.h"

#include "Corsa/Rtp/RtpPacket.h"

#include <algorithm>

namespace Corsa::Detail {

bool appendRtcpGenericNack(std::vector<uint8_t>& out, uint32_t senderSsrc, uint32_t mediaSsrc,
                           std::span<const uint16_t> sequences)
{
    if (sequences.empty()) return false;
    std::vector<uint16_t> seqs(sequences.begin(), sequences.end());
    // In sequence order from the first, wrap included.
    uint16_t base = seqs[0];
    // Distances from the first number decide the order: with 65534 first, 65535, 0 and 1 sort as
    // 1, 2 and 3 and so can share one mask.
    std::sort(seqs.begin(), seqs.end(), [&](uint16_t a, uint16_t b) {
        return uint16_t(a - base) < uint16_t(b - base);
    });
    seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
    std::vector<uint32_t> fci; // PID << 16 | BLP
    for (size_t i = 0; i < seqs.size();) {
        uint16_t pid = seqs[i];
        uint16_t blp = 0;
        size_t j = i + 1;
        // Bit 0 stands for pid + 1. For 100, 101, 103 and 117 the mask is 0x0005, and 117, being
        // 17 away, starts the next pair.
        while (j < seqs.size() && uint16_t(seqs[j] - pid) <= 16) {
            blp |= static_cast<uint16_t>(1u << (uint16_t(seqs[j] - pid) - 1));
            ++j;
        }
        fci.push_back(uint32_t(pid) << 16 | blp);
        i = j;
    }
    if (fci.size() > 250) fci.resize(250); // one packet's length field
    size_t at = out.size();
    out.resize(at + 12 + 4 * fci.size());
    uint8_t* p = out.data() + at;
    p[0] = 0x80 | rtcpFmtGenericNack;
    p[1] = rtcpRtpFeedback;
    // RTCP counts 32-bit words less one: three fixed words plus one per pair, so a single pair
    // gives 3.
    writeBe16(p + 2, static_cast<uint16_t>(2 + fci.size()));
    writeBe32(p + 4, senderSsrc);
    writeBe32(p + 8, mediaSsrc);
    for (size_t i = 0; i < fci.size(); ++i) writeBe32(p + 12 + 4 * i, fci[i]);
    return true;
}

std::vector<uint16_t> readRtcpGenericNacks(std::span<const uint8_t> data, uint32_t mediaSsrc)
{
    std::vector<uint16_t> seqs;
    size_t pos = 0;
    while (data.size() - pos >= 4) {
        const uint8_t* p = data.data() + pos;
        if ((p[0] >> 6) != 2) break;
        // At least 4, so the scan always advances; the check below keeps pos within the data and
        // the subtraction in the loop condition from wrapping.
        size_t len = (size_t(readBe16(p + 2)) + 1) * 4;
        if (len > data.size() - pos) break;
        if (p[1] == rtcpRtpFeedback && (p[0] & 0x1F) == rtcpFmtGenericNack && len >= 12 &&
            (mediaSsrc == 0 || readBe32(p + 8) == mediaSsrc)) {
            for (size_t f = 12; f + 4 <= len; f += 4) {
                uint16_t pid = readBe16(p + f);
                uint16_t blp = readBe16(p + f + 2);
                seqs.push_back(pid);
                for (int b = 0; b < 16; ++b)
                    if (blp & (1u << b)) seqs.push_back(static_cast<uint16_t>(pid + b + 1));
            }
        }
        pos += len;
    }
    return seqs;
}

bool hasRtcpKeyFrameRequest(std::span<const uint8_t> compound)
{
    size_t at = 0;
    while (at + 4 <= compound.size()) {
        const uint8_t* h = compound.data() + at;
        if ((h[0] >> 6) != 2) return false;
        size_t len = (size_t(h[2]) << 8 | h[3]) * 4 + 4;
        if (at + len > compound.size()) return false;
        uint8_t fmt = h[0] & 0x1F;
        if (h[1] == rtcpPayloadFeedback && (fmt == rtcpFmtPli || fmt == rtcpFmtFir)) return true;
        at += len;
    }
    return false;
}

} // namespace Corsa::Detail
