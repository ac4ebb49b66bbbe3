#include "Memory/Packet.h"

#include "BlockCache.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace Memory {

// What the storage of a block of these parts takes.
size_t CPacket::storageSize(size_t capacity, size_t extraSize)
{
    static_assert(BlockCache::alignment == Block::line, "the count alone on the block's first line");
    static_assert(offsetof(Block, capacity) == Block::line && Block::headerSize >= sizeof(Block),
                  "the sizes on the line after the count's, before the record");
    return BlockCache::roundedSize(Block::headerSize + Block::roundUp(extraSize) + capacity);
}

CPacket::CPacket(size_t capacity, size_t extraSize)
{
    // Each part below a quarter of the address space: the sum cannot wrap.
    const size_t limit = std::numeric_limits<size_t>::max() / 4;
    if (capacity > limit || extraSize > limit)
        return;
    void* memory = BlockCache::take(storageSize(capacity, extraSize));
    if (!memory)
        return;
    // Field by field: the rest of the count's line is padding, left as it is.
    Block* block = new (memory) Block;
    block->refs.store(1, std::memory_order_relaxed);
    block->capacity = capacity;
    block->size = 0;
    block->extraSize = extraSize;
    // The record is small and its padding up to the payload is ours: whole
    // 16-byte stores cost less than a call to memset of a size only known here.
    uint8_t* extra = block->base() + Block::headerSize;
    for (size_t i = 0, n = Block::roundUp(extraSize); i < n; i += Block::align)
        std::memset(extra + i, 0, Block::align);
    m_block = block;
}

CPacket& CPacket::operator=(const CPacket& other)
{
    if (this != &other) {
        CPacket copy(other);
        std::swap(m_block, copy.m_block);
    }
    return *this;
}

void CPacket::release(Block* block)
{
    const size_t storage = storageSize(block->capacity, block->extraSize);
    block->~Block();
    BlockCache::give(block, storage);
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

} // namespace Memory
