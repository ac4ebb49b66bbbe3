#include "Corsa/Separator/PrivateMediaHead.h"

#include "Corsa/PrintLog.h"

namespace Corsa {

namespace {
// Extension bytes accepted in the extended header (writers use 4).
constexpr uint32_t maxExtension = 1024;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
}  // namespace

int readPrivateMediaHead(const uint8_t* p, uint32_t avail, uint32_t maxLength, PrivateMediaHead& h,
                         const void* owner)
{
    if (avail < 6)
        return 0;
    if (p[1] != 0xFF) {
        const uint32_t length = be32(p + 2);
        if (length == 0) {
            CORSA_LOG(logError, "[%p], invaild frame len: 0\n", owner);
            return -1;
        }
        if (length > maxLength) {
            CORSA_LOG(logError, "[%p], frame length %u above the limit %u\n", owner, length, maxLength);
            return -1;
        }
        h = PrivateMediaHead{};
        h.headerLen = 6;
        h.channel = p[1];
        h.length = length;
        return 1;
    }
    if (avail < 12)
        return 0;
    const uint32_t total = be32(p + 2);
    const uint8_t kind = p[7];
    const uint32_t extLen = be32(p + 8);
    if (kind > 1 || extLen < 4 || extLen > maxExtension || total < extLen + 6 + 1) {
        CORSA_LOG(logError, "[%p], invalid extended header: kind %u, total %u, extension %u\n", owner, kind, total,
                  extLen);
        return -1;
    }
    if (total - (extLen + 6) > maxLength) {
        CORSA_LOG(logError, "[%p], frame length %u above the limit %u\n", owner, total - (extLen + 6), maxLength);
        return -1;
    }
    if (avail < 12 + extLen)
        return 0;
    h = PrivateMediaHead{};
    h.headerLen = 12 + extLen;
    h.channel = p[6];
    h.length = total - (extLen + 6);
    const uint32_t value = be32(p + 12);
    if (kind == 0)
        h.dataType = int(value & 0x7FFFFFFF);
    else
        h.operId = value;
    return 1;
}

}  // namespace Corsa
