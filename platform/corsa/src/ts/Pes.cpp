#include "Pes.h"

namespace Corsa::Pes {

void writeTimestamp(uint8_t* out, uint8_t prefix, int64_t t)
{
    const uint64_t v = uint64_t(t) & 0x1FFFFFFFFull;
    out[0] = uint8_t((prefix << 4) | ((v >> 29) & 0x0E) | 1);
    out[1] = uint8_t(v >> 22);
    out[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    out[3] = uint8_t(v >> 7);
    out[4] = uint8_t(((v << 1) & 0xFE) | 1);
}

int64_t readTimestamp(const uint8_t* p)
{
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
           (int64_t(p[3]) << 7) | (int64_t(p[4]) >> 1);
}

size_t writeHeader(uint8_t* out, uint8_t streamId, bool withPts, int64_t pts, int64_t dts,
                   size_t payloadLen, bool dataAlignment)
{
    const bool withDts = withPts && dts >= 0 && dts != pts;
    const size_t optional = withPts ? (withDts ? 10 : 5) : 0;
    const size_t packetLen = 3 + optional + payloadLen;
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    out[3] = streamId;
    const size_t written = packetLen > 0xFFFF ? 0 : packetLen;
    out[4] = uint8_t(written >> 8);
    out[5] = uint8_t(written);
    out[6] = uint8_t(0x80 | (dataAlignment ? 0x04 : 0));
    out[7] = withPts ? (withDts ? 0xC0 : 0x80) : 0;
    out[8] = uint8_t(optional);
    if (withPts) {
        writeTimestamp(out + 9, withDts ? 3 : 2, pts);
        if (withDts)
            writeTimestamp(out + 14, 1, dts);
    }
    return 9 + optional;
}

bool parseHeader(std::span<const uint8_t> b, Header& h)
{
    if (b.size() < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1)
        return false;
    h = Header{};
    h.streamId = b[3];
    h.packetLength = (size_t(b[4]) << 8) | b[5];
    if ((b[6] & 0xC0) != 0x80)
        return false;
    const uint8_t flags = b[7] >> 6;
    const size_t optional = b[8];
    if (9 + optional > b.size())
        return false;
    if (h.packetLength != 0 && 3 + optional > h.packetLength)
        return false;
    if (flags == 2 || flags == 3) {
        if (optional < (flags == 3 ? 10u : 5u))
            return false;
        h.pts = readTimestamp(b.data() + 9);
        h.dts = flags == 3 ? readTimestamp(b.data() + 14) : h.pts;
    }
    h.headerSize = 9 + optional;
    return true;
}

}  // namespace Corsa::Pes
