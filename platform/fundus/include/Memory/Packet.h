#pragma once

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

    CPacket(const CPacket& other);
    CPacket(CPacket&& other) noexcept;
    CPacket& operator=(const CPacket& other);
    CPacket& operator=(CPacket&& other) noexcept;
    ~CPacket();

    bool valid() const { return m_block != nullptr; }

    // Null for an invalid packet.
    uint8_t* getBuffer() const;
    size_t size() const;
    size_t capacity() const;

    // Sets the size within the capacity; the bytes already there are kept.
    bool resize(size_t n);
    // Appends at the end when the bytes fit in the capacity; false otherwise
    // (nothing appended).
    bool append(const void* data, size_t n);
    // Size back to 0 (capacity and extra data unchanged).
    void clear();

    // The extra-data record, null when the packet carries none.
    void* getExtraData() const;
    size_t getExtraSize() const;

    // Number of packets sharing this storage (0 when invalid).
    long useCount() const;
    // True when both refer to the same storage.
    bool sharesWith(const CPacket& other) const { return m_block == other.m_block; }

    // Drops this reference; the packet becomes invalid.
    void reset();

private:
    struct Block;
    Block* m_block = nullptr;
};

} // namespace Memory
