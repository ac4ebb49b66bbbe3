#pragma once
// The MP4 box model of the fMP4 writer: a box is built once as a tree of
// member objects, `init` fills it from a parameter record and fixes its size,
// and `Write` serialises it into a buffer the owner allocated with exactly
// that size. Boxes only write; nothing here parses MP4.
//
// A box tree belongs to one owner and is used from one thread; boxes hold no
// locks and no pointers to their parents.

#include "Flumen/Export.h"

#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

// Box type indexes: the position of each box kind in the type table, which
// is the only source of the four characters written into a header.
namespace Mp4Box {
inline constexpr int ftyp = 0, moov = 1, mvhd = 2, trak = 3, mvex = 4, tkhd = 5, edts = 6, elst = 7, mdia = 8,
                     mdhd = 9, hdlr = 10, minf = 11, vmhd = 12, smhd = 13, dinf = 14, stbl = 15, dref = 16,
                     url = 17, trex = 18, stsd = 19, stts = 20, stsc = 21, stsz = 22, stco = 23, avc1 = 24,
                     avcC = 25, hev1 = 26, hvcC = 27, mp4a = 28, esds = 29, pasp = 30, styp = 31, sidx = 32,
                     moof = 33, mfhd = 34, traf = 35, tfhd = 36, tfdt = 37, trun = 38, mdat = 39;
inline constexpr int count = 40;
} // namespace Mp4Box

// Four characters of a type index, null outside the table.
FLUMEN_INTERNAL const char* mp4BoxTypeName(int type);

// The box header: size (32-bit, header included) and type.
class FLUMEN_INTERNAL Catom {
public:
    explicit Catom(int type);
    // Writes size and type; -1 (nothing written) when fewer than the header
    // bytes remain or the type lies outside the table.
    int Write(uint8_t** cursor, uint32_t* remaining) const;
    uint32_t resetSize()
    {
        m_size = m_nameLength + 4;
        return m_size;
    }
    void addSize(uint32_t n) { m_size += n; }
    int getType() const { return m_type; }
    uint32_t size() const { return m_size; }
    uint32_t nameLength() const { return m_nameLength; }

private:
    int m_type;
    uint32_t m_nameLength;
    uint32_t m_size;
};

class FLUMEN_INTERNAL CBox {
public:
    explicit CBox(int type) : m_atom(type) {}
    virtual ~CBox() = default;
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    // Rebuilds the body and the size from the record (len = its size); 0 / -1.
    virtual int init(int type, const void* param, uint32_t len) = 0;
    // Writes exactly size() bytes, advancing cursor and lowering remaining; 0 / -1.
    virtual int Write(uint8_t** cursor, uint32_t* remaining) = 0;
    virtual uint32_t size() const { return m_atom.size(); }
    virtual int type() const { return m_atom.getType(); }

protected:
    // The shared steps of init and Write, each logging its failure.
    int writeHeader(uint8_t** cursor, uint32_t* remaining) const;
    bool hasRoom(uint32_t need, uint32_t remaining) const;
    static void copyOut(const uint8_t* bytes, uint32_t n, uint8_t** cursor, uint32_t* remaining);
    int initChild(CBox& child, int type, const void* param, uint32_t len, const char* failText);
    int writeChild(CBox& child, uint8_t** cursor, uint32_t* remaining, const char* failText) const;
    // The record, or null (logged) when it is missing or of another size.
    template <class Record>
    const Record* recordOf(const void* param, uint32_t len, bool withLength = false) const
    {
        if (param == nullptr || len != sizeof(Record)) {
            logArgsInvalid(len, withLength);
            return nullptr;
        }
        return static_cast<const Record*>(param);
    }
    void logArgsInvalid(uint32_t len, bool withLength) const;

    Catom m_atom;
};

// Big-endian field writer over a box body.
class BeWriter {
public:
    explicit BeWriter(uint8_t* body) : m_p(body) {}
    BeWriter& u8(uint32_t v)
    {
        *m_p++ = static_cast<uint8_t>(v);
        return *this;
    }
    BeWriter& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    BeWriter& u24(uint32_t v) { return u8(v >> 16).u16(v); }
    BeWriter& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    BeWriter& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
    BeWriter& bytes(const void* p, uint32_t n)
    {
        if (n > 0)
            std::memcpy(m_p, p, n);
        m_p += n;
        return *this;
    }
    BeWriter& zeros(uint32_t n)
    {
        std::memset(m_p, 0, n);
        m_p += n;
        return *this;
    }
    BeWriter& text4(const char* t) { return bytes(t, 4); }
    // The unity transformation matrix of movie and track headers.
    BeWriter& unityMatrix() { return u32(0x10000).zeros(12).u32(0x10000).zeros(12).u32(0x40000000); }
    uint32_t written(const uint8_t* body) const { return static_cast<uint32_t>(m_p - body); }

private:
    uint8_t* m_p;
};

// A box whose whole content after the header is body bytes prepared by init.
template <uint32_t Capacity>
class CBodyBox : public CBox {
public:
    explicit CBodyBox(int type) : CBox(type) { m_atom.addSize(0); }
    int Write(uint8_t** cursor, uint32_t* remaining) override
    {
        if (writeHeader(cursor, remaining) < 0 || !hasRoom(m_bodyLen, *remaining))
            return -1;
        copyOut(m_body, m_bodyLen, cursor, remaining);
        return 0;
    }

protected:
    // Ends an init: the body holds `n` bytes and the size follows.
    int finishBody(uint32_t n)
    {
        m_bodyLen = n;
        m_atom.resetSize();
        m_atom.addSize(n);
        return 0;
    }
    uint8_t m_body[Capacity] = {};
    uint32_t m_bodyLen = 0;
};

// ms × time scale / 1000 as a 32-bit box field; false when it does not fit,
// which refuses the box rather than wrapping the field.
FLUMEN_INTERNAL bool msToUnits32(uint64_t ms, uint32_t timeScale, uint32_t& out);
FLUMEN_INTERNAL uint64_t msToUnits64(uint64_t ms, uint32_t timeScale);

} // namespace Ostrel::Flumen
