#include "Corsa/OXFrame.h"

#include "ByteOrder.h"

namespace Corsa {

namespace {

// Records whose length is written in byte 1 must at least cover tag and length
// byte, or a walk would never advance.
constexpr size_t minSelfSizedRecord = 2;

// Length of a record from its tag alone; 0 when the tag needs more bytes to
// tell (handled by the caller) and -1 for an unknown tag.
int fixedRecordLength(uint8_t tag)
{
    switch (tag) {
    case 0x80: case 0x81: case 0x83: case 0x85: case 0x89: case 0x8B:
    case 0x94: case 0x96: case 0x98:
        return 4;
    case 0x82: case 0x88: case 0x8A: case 0x90: case 0x91: case 0x92:
    case 0x93: case 0x95: case 0x9A: case 0x9B:
        return 8;
    case 0x84: case 0x8C: case 0x97: case 0x99: case 0x9C:
        return 0;
    default:
        break;
    }
    if (tag >= 0xA0 && tag <= 0xAF)
        return 4;
    if (tag >= 0xB0 && tag <= 0xFE)
        return 0;
    return -1;
}

} // namespace

int extRecordLength(const uint8_t* rec, size_t avail)
{
    if (!rec || avail < 1)
        return -1;
    const uint8_t tag = rec[0];
    const int fixed = fixedRecordLength(tag);
    if (fixed < 0)
        return -1;

    size_t length = static_cast<size_t>(fixed);
    if (fixed == 0) {
        switch (tag) {
        case 0x84:
            if (avail < 4)
                return -1;
            length = (static_cast<size_t>(rec[2]) << 8) | rec[3];
            if (length < 4)
                return -1;
            break;
        case 0x97:
            if (avail < 2)
                return -1;
            length = 8 + 16 * static_cast<size_t>(rec[1]);
            break;
        case 0x99:
            if (avail < 3)
                return -1;
            length = 8 + 16 * static_cast<size_t>(rec[1]) * rec[2];
            break;
        case 0x9C:
            if (avail < 6)
                return -1;
            length = 8 + static_cast<size_t>(Detail::readLe16(rec + 4));
            break;
        default: // 0x8C and 0xB0..0xFE: byte 1 is the record's length
            if (avail < 2)
                return -1;
            length = rec[1];
            if (length < minSelfSizedRecord)
                return -1;
            break;
        }
    }
    if (length > avail)
        return -1;
    return static_cast<int>(length);
}

int FindExtFlagLocate(const uint8_t* ext, int len, uint8_t tag)
{
    if (!ext || len <= 0)
        return -1;
    const size_t total = static_cast<size_t>(len);
    size_t offset = 0;
    while (offset < total) {
        if (ext[offset] == tag)
            return extRecordLength(ext + offset, total - offset) < 0 ? -1 : static_cast<int>(offset);
        const int n = extRecordLength(ext + offset, total - offset);
        if (n < 0)
            return -1;
        offset += static_cast<size_t>(n);
    }
    return -1;
}

} // namespace Corsa
