/*
 * Moves a cursor through a byte array owned by the caller and turns bytes into integers and back.
 * The fixed-width readers and writers all run through four loops, one per direction and byte
 * order, which advance the cursor a byte at a time. The order of calls is therefore the order of
 * fields on the wire, and pos() after the last write gives the bytes written from the start of the
 * array.
 */
#include "WebRtc/Protocol/Stun/RtcBuffer.h"

#include <cstring>

namespace Ostrel::Flumen {

CRtcBuffer::CRtcBuffer(char* data, int size) : m_pos(data), m_start(data), m_size(size) {}

CRtcBuffer::~CRtcBuffer()
{
    m_pos = nullptr;
    m_start = nullptr;
}

void CRtcBuffer::skip(int n)
{
    if (!m_start)
        return;
    // The target is worked out as an offset before the pointer moves. With size 10 and position 8,
    // skip(2) lands on the end, while skip(3) leaves the cursor at 8.
    const long target = static_cast<long>(pos()) + n;
    if (target >= 0 && target <= m_size)
        m_pos += n;
}

// The copy has its own cursor but shares the array, which must outlive both. The caller owns the
// returned object and must delete it.
CRtcBuffer* CRtcBuffer::copy() const
{
    auto* other = new CRtcBuffer(m_start, m_size);
    other->m_pos = m_pos;
    return other;
}

uint64_t CRtcBuffer::readBig(int n)
{
    uint64_t value = 0;
    // The cast to uint8_t keeps a byte such as 0x80 from being sign-extended where char is signed.
    // Bytes 01 02 give 0x01, then 0x0102.
    for (int i = 0; i < n; ++i)
        value = value << 8 | static_cast<uint8_t>(*m_pos++);
    return value;
}

uint64_t CRtcBuffer::readLittle(int n)
{
    uint64_t value = 0;
    // Each byte is widened to 64 bits before the shift, which reaches 56 for the last of eight
    // bytes.
    for (int i = 0; i < n; ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(*m_pos++)) << (8 * i);
    return value;
}

void CRtcBuffer::writeBig(uint64_t value, int n)
{
    // For n = 3 the shifts are 16, 8 and 0, so 0x010203 is written as 01 02 03 and higher bits are
    // dropped.
    for (int i = n - 1; i >= 0; --i)
        *m_pos++ = static_cast<char>(value >> (8 * i));
}

void CRtcBuffer::writeLittle(uint64_t value, int n)
{
    for (int i = 0; i < n; ++i)
        *m_pos++ = static_cast<char>(value >> (8 * i));
}

uint8_t CRtcBuffer::read_u8() { return static_cast<uint8_t>(readBig(1)); }
uint16_t CRtcBuffer::read_u16() { return static_cast<uint16_t>(readBig(2)); }
uint32_t CRtcBuffer::read_u24() { return static_cast<uint32_t>(readBig(3)); }
uint32_t CRtcBuffer::read_u32() { return static_cast<uint32_t>(readBig(4)); }
uint64_t CRtcBuffer::read_u64() { return readBig(8); }
uint16_t CRtcBuffer::read_u16_le() { return static_cast<uint16_t>(readLittle(2)); }
uint32_t CRtcBuffer::read_u24_le() { return static_cast<uint32_t>(readLittle(3)); }
uint32_t CRtcBuffer::read_u32_le() { return static_cast<uint32_t>(readLittle(4)); }
uint64_t CRtcBuffer::read_u64_le() { return readLittle(8); }

std::string CRtcBuffer::read_string(int n)
{
    std::string value(m_pos, static_cast<size_t>(n));
    m_pos += n;
    return value;
}

void CRtcBuffer::read_bytes(char* out, int n)
{
    std::memcpy(out, m_pos, static_cast<size_t>(n));
    m_pos += n;
}

void CRtcBuffer::write_u8(uint8_t value) { writeBig(value, 1); }
void CRtcBuffer::write_u16(uint16_t value) { writeBig(value, 2); }
void CRtcBuffer::write_u24(uint32_t value) { writeBig(value, 3); }
void CRtcBuffer::write_u32(uint32_t value) { writeBig(value, 4); }
void CRtcBuffer::write_u64(uint64_t value) { writeBig(value, 8); }
void CRtcBuffer::write_u16_le(uint16_t value) { writeLittle(value, 2); }
void CRtcBuffer::write_u24_le(uint32_t value) { writeLittle(value, 3); }
void CRtcBuffer::write_u32_le(uint32_t value) { writeLittle(value, 4); }
void CRtcBuffer::write_u64_le(uint64_t value) { writeLittle(value, 8); }

void CRtcBuffer::write_string(const std::string& value)
{
    write_bytes(value.data(), static_cast<int>(value.size()));
}

void CRtcBuffer::write_bytes(const char* data, int n)
{
    if (n > 0)
        std::memcpy(m_pos, data, static_cast<size_t>(n));
    m_pos += n;
}

} // namespace Ostrel::Flumen
