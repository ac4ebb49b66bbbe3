#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// A read/write cursor over an array the caller owns (never allocated or
// freed here). Multi-byte values are big-endian unless the name ends in _le.
// Reads and writes do not check bounds: callers check left()/require()
// before reading and size the array before writing.
class FLUMEN_INTERNAL CRtcBuffer {
public:
    CRtcBuffer(char* data, int size);
    ~CRtcBuffer();

    int size() const { return m_size; }
    void set_size(int size) { m_size = size; }
    int pos() const { return static_cast<int>(m_pos - m_start); }
    int left() const { return m_start ? static_cast<int>(m_start + m_size - m_pos) : 0; }
    bool empty() const { return !m_start || m_pos >= m_start + m_size; }
    bool require(int n) const { return m_pos && m_start && n >= 0 && n <= left(); }
    // Moves by n (also backwards) only when the result stays in the array.
    void skip(int n);
    CRtcBuffer* copy() const;
    char* data() const { return m_start; }
    char* head() const { return m_pos; }

    uint8_t read_u8();
    uint16_t read_u16();
    uint32_t read_u24();
    uint32_t read_u32();
    uint64_t read_u64();
    uint16_t read_u16_le();
    uint32_t read_u24_le();
    uint32_t read_u32_le();
    uint64_t read_u64_le();
    std::string read_string(int n);
    void read_bytes(char* out, int n);

    void write_u8(uint8_t value);
    void write_u16(uint16_t value);
    void write_u24(uint32_t value);
    void write_u32(uint32_t value);
    void write_u64(uint64_t value);
    void write_u16_le(uint16_t value);
    void write_u24_le(uint32_t value);
    void write_u32_le(uint32_t value);
    void write_u64_le(uint64_t value);
    void write_string(const std::string& value);
    void write_bytes(const char* data, int n);

private:
    uint64_t readBig(int n);
    uint64_t readLittle(int n);
    void writeBig(uint64_t value, int n);
    void writeLittle(uint64_t value, int n);

    char* m_pos;
    char* m_start;
    int m_size;
};

} // namespace Ostrel::Flumen
