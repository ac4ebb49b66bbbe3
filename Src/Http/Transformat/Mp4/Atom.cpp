/*
 * Shared groundwork for the box tree: the type table, the header writer, the steps that init and
 * Write of the concrete boxes are made of, and the conversion from milliseconds to track units.
 * Sizes grow from the leaves upward during init, and Write then emits them as they stand, so a
 * tree must be fully initialised before it is written. Failures are logged at each level and
 * passed up as -1.
 */
#include "Http/Transformat/Mp4/Atom.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {

// The order must match the Mp4Box constants, as the index is the only link: sidx is 32 and picks
// entry 32. The blank in "url " belongs to the four-character type.
const char* const boxTypeNames[Mp4Box::count] = {
    "ftyp", "moov", "mvhd", "trak", "mvex", "tkhd", "edts", "elst", "mdia", "mdhd", "hdlr", "minf", "vmhd", "smhd",
    "dinf", "stbl", "dref", "url ", "trex", "stsd", "stts", "stsc", "stsz", "stco", "avc1", "avcC", "hev1", "hvcC",
    "mp4a", "esds", "pasp", "styp", "sidx", "moof", "mfhd", "traf", "tfhd", "tfdt", "trun", "mdat"};

} // namespace

const char* mp4BoxTypeName(int type)
{
    return type >= 0 && type < Mp4Box::count ? boxTypeNames[type] : nullptr;
}

Catom::Catom(int type) : m_type(type), m_nameLength(mp4BoxTypeName(type) ? 4 : 0), m_size(m_nameLength + 4) {}

int Catom::Write(uint8_t** cursor, uint32_t* remaining) const
{
    const char* name = mp4BoxTypeName(m_type);
    if (*remaining < m_nameLength + 4 || name == nullptr) {
        FLUMEN_LOG(logError, "[%p], args valid, size:%u, m_type:%d \n", static_cast<const void*>(this), *remaining,
                   m_type);
        return -1;
    }
    BeWriter(*cursor).u32(m_size).bytes(name, m_nameLength);
    *cursor += 4 + m_nameLength;
    *remaining -= 4 + m_nameLength;
    return 0;
}

int CBox::writeHeader(uint8_t** cursor, uint32_t* remaining) const
{
    if (m_atom.Write(cursor, remaining) < 0) {
        FLUMEN_LOG(logError, "[%p], atom write fail \n", static_cast<const void*>(this));
        return -1;
    }
    return 0;
}

bool CBox::hasRoom(uint32_t need, uint32_t remaining) const
{
    if (remaining < need) {
        FLUMEN_LOG(logError, "[%p], args valid, size:%u \n", static_cast<const void*>(this), remaining);
        return false;
    }
    return true;
}

void CBox::copyOut(const uint8_t* bytes, uint32_t n, uint8_t** cursor, uint32_t* remaining)
{
    BeWriter(*cursor).bytes(bytes, n);
    *cursor += n;
    *remaining -= n;
}

// The child's size is final only after its init, so it is added afterwards. A parent calls
// m_atom.resetSize() first, or a second init would add its children on top of the old total.
int CBox::initChild(CBox& child, int type, const void* param, uint32_t len, const char* failText)
{
    if (child.init(type, param, len) < 0) {
        FLUMEN_LOG(logError, failText, static_cast<void*>(this));
        return -1;
    }
    m_atom.addSize(child.size());
    return 0;
}

int CBox::writeChild(CBox& child, uint8_t** cursor, uint32_t* remaining, const char* failText) const
{
    if (child.Write(cursor, remaining) < 0) {
        FLUMEN_LOG(logError, failText, static_cast<const void*>(this));
        return -1;
    }
    return 0;
}

void CBox::logArgsInvalid(uint32_t len, bool withLength) const
{
    if (withLength)
        FLUMEN_LOG(logError, "[%p], args invalid, len:%u \n", static_cast<const void*>(this), len);
    else
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<const void*>(this));
}

bool msToUnits32(uint64_t ms, uint32_t timeScale, uint32_t& out)
{
    // With ms within 32 bits the product cannot wrap in 64 bits, and the check below rejects
    // larger values before the product is used. 40 ms at 12800 gives 512000 / 1000 = 512.
    const uint64_t product = ms * timeScale;
    if (ms > UINT32_MAX || product / 1000 > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(product / 1000);
    return true;
}

// Rounds down: 33 ms at 15360 gives 506, not 506.88.
uint64_t msToUnits64(uint64_t ms, uint32_t timeScale) { return ms * timeScale / 1000; }

} // namespace Ostrel::Flumen
