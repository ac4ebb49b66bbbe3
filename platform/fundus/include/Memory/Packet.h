#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Fundus/Export.h"

namespace Memory {

// A byte buffer with a fixed capacity, held by reference: copies share the
// same bytes, the same size and the same extra-data record, and the storage
// is freed when the last copy goes. The optional extra-data record (zeroed at
// creation) carries per-packet metadata next to the payload, such as the
// media-frame information of the frame library.
//
// Thread safety: the reference count is atomic, so copies may live on
// different threads; the bytes themselves are not locked.
class FUNDUS_API CPacket {
public:
    // An invalid packet: no storage, valid() is false.
    CPacket() = default;
    // Storage for `capacity` payload bytes (size 0) and, when extraSize > 0,
    // a zeroed extra-data record of that size. Stays invalid if the memory
    // cannot be had.
    explicit CPacket(size_t capacity, size_t extraSize = 0);

    CPacket(const CPacket& other) : m_block(other.m_block)
    {
        if (m_block)
            m_block->refs.fetch_add(1, std::memory_order_relaxed);
    }
    CPacket(CPacket&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    CPacket& operator=(const CPacket& other);
    // Inline: frames move their packets several times on the way through a
    // converter, mostly from or into an empty one.
    CPacket& operator=(CPacket&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_block = other.m_block;
            other.m_block = nullptr;
        }
        return *this;
    }
    ~CPacket() { reset(); }

    bool valid() const { return m_block != nullptr; }

    // Null for an invalid packet.
    uint8_t* getBuffer() const { return m_block ? m_block->data() : nullptr; }
    size_t size() const { return m_block ? m_block->size : 0; }
    size_t capacity() const { return m_block ? m_block->capacity : 0; }

    // Sets the size within the capacity; the bytes already there are kept.
    bool resize(size_t n)
    {
        if (!m_block || n > m_block->capacity)
            return false;
        m_block->size = n;
        return true;
    }
    // Appends at the end when the bytes fit in the capacity; false otherwise
    // (nothing appended).
    bool append(const void* data, size_t n);
    // Size back to 0 (capacity and extra data unchanged).
    void clear()
    {
        if (m_block)
            m_block->size = 0;
    }

    // The extra-data record, null when the packet carries none.
    void* getExtraData() const { return m_block ? m_block->extra() : nullptr; }
    size_t getExtraSize() const { return m_block ? m_block->extraSize : 0; }

    // Number of packets sharing this storage (0 when invalid).
    long useCount() const { return m_block ? m_block->refs.load(std::memory_order_relaxed) : 0; }
    // True when both refer to the same storage.
    bool sharesWith(const CPacket& other) const { return m_block == other.m_block; }

    // Drops this reference; the packet becomes invalid.
    void reset()
    {
        // The last reference frees out of line; every other drop is one
        // atomic step and stays in the caller.
        Block* block = m_block;
        m_block = nullptr;
        if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            release(block);
    }

private:
    // One allocation per packet: this header, then the extra record, then
    // the payload, each starting on a 16-byte boundary. Only the header's
    // layout is seen here, so that the accessors above cost a load, not a
    // call; creating and freeing blocks stays in the library.
    //
    // The count has the block's first cache line to itself (blocks start on
    // a line): a frame handed to thousands of holders on several threads has
    // its count written at every copy and drop, and the sizes, the record
    // and the first payload bytes that every holder reads would otherwise
    // share that line and miss each time another thread wrote it.
    struct Block {
        static constexpr size_t line = 64;

        std::atomic<long> refs;
        uint8_t countLine[line - sizeof(std::atomic<long>)];
        size_t capacity;
        size_t size;
        size_t extraSize;

        static constexpr size_t align = 16;
        static constexpr size_t headerSize = (line + 3 * sizeof(size_t) + align - 1) / align * align;

        static constexpr size_t roundUp(size_t n) { return (n + align - 1) / align * align; }

        uint8_t* base() { return reinterpret_cast<uint8_t*>(this); }
        uint8_t* extra() { return extraSize ? base() + headerSize : nullptr; }
        uint8_t* data() { return base() + headerSize + roundUp(extraSize); }
    };

    // What the storage of a block of these parts takes.
    static size_t storageSize(size_t capacity, size_t extraSize);
    // Frees the storage once its last reference has gone.
    static void release(Block* block);

    Block* m_block = nullptr;
};

} // namespace Memory
