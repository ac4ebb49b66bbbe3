#include "Memory/Packet.h"

#include "BlockCache.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace Memory {

// One allocation per packet: this header, then the extra record, then the
// payload, each starting on a 16-byte boundary.
struct CPacket::Block {
    std::atomic<long> refs;
    size_t capacity;
    size_t size;
    size_t extraSize;

    static constexpr size_t align = BlockCache::alignment;
    static constexpr size_t headerSize = (sizeof(std::atomic<long>) + 3 * sizeof(size_t) + align - 1) / align * align;

    static size_t roundUp(size_t n) { return (n + align - 1) / align * align; }

    uint8_t* base() { return reinterpret_cast<uint8_t*>(this); }
    uint8_t* extra() { return extraSize ? base() + headerSize : nullptr; }
    uint8_t* data() { return base() + headerSize + roundUp(extraSize); }

    // What the storage of a block of these parts takes.
    static size_t storageSize(size_t capacity, size_t extraSize)
    {
        return BlockCache::roundedSize(headerSize + roundUp(extraSize) + capacity);
    }
};

CPacket::CPacket(size_t capacity, size_t extraSize)
{
    // Each part below a quarter of the address space: the sum cannot wrap.
    const size_t limit = std::numeric_limits<size_t>::max() / 4;
    if (capacity > limit || extraSize > limit)
        return;
    void* memory = BlockCache::take(Block::storageSize(capacity, extraSize));
    if (!memory)
        return;
    Block* block = new (memory) Block{{1}, capacity, 0, extraSize};
    // The record is small and its padding up to the payload is ours: whole
    // 16-byte stores cost less than a call to memset of a size only known here.
    uint8_t* extra = block->base() + Block::headerSize;
    for (size_t i = 0, n = Block::roundUp(extraSize); i < n; i += Block::align)
        std::memset(extra + i, 0, Block::align);
    m_block = block;
}

CPacket::CPacket(const CPacket& other) : m_block(other.m_block)
{
    if (m_block)
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

CPacket::CPacket(CPacket&& other) noexcept : m_block(other.m_block)
{
    other.m_block = nullptr;
}

CPacket& CPacket::operator=(const CPacket& other)
{
    if (this != &other) {
        CPacket copy(other);
        std::swap(m_block, copy.m_block);
    }
    return *this;
}

CPacket& CPacket::operator=(CPacket&& other) noexcept
{
    if (this != &other) {
        reset();
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

CPacket::~CPacket()
{
    reset();
}

void CPacket::reset()
{
    Block* block = m_block;
    m_block = nullptr;
    if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const size_t storage = Block::storageSize(block->capacity, block->extraSize);
        block->~Block();
        BlockCache::give(block, storage);
    }
}

uint8_t* CPacket::getBuffer() const
{
    return m_block ? m_block->data() : nullptr;
}

size_t CPacket::size() const
{
    return m_block ? m_block->size : 0;
}

size_t CPacket::capacity() const
{
    return m_block ? m_block->capacity : 0;
}

bool CPacket::resize(size_t n)
{
    if (!m_block || n > m_block->capacity)
        return false;
    m_block->size = n;
    return true;
}

bool CPacket::append(const void* data, size_t n)
{
    if (!m_block || n > m_block->capacity - m_block->size)
        return false;
    if (n) {
        if (!data)
            return false;
        std::memcpy(m_block->data() + m_block->size, data, n);
    }
    m_block->size += n;
    return true;
}

void CPacket::clear()
{
    if (m_block)
        m_block->size = 0;
}

void* CPacket::getExtraData() const
{
    return m_block ? m_block->extra() : nullptr;
}

size_t CPacket::getExtraSize() const
{
    return m_block ? m_block->extraSize : 0;
}

long CPacket::useCount() const
{
    return m_block ? m_block->refs.load(std::memory_order_relaxed) : 0;
}

} // namespace Memory
