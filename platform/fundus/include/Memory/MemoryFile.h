#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Fundus/Export.h"

namespace Memory {

// Bytes kept in a file of the system's pages, written once when it is made
// and never changed after: a socket can be handed ranges of it to send
// straight from those pages (Tessel::CSock::SendFile), without copying them
// into every connection. Shared by reference; the file goes when the last
// holder lets go, so a send in progress keeps it whole. Where the system's
// temporary folder (TMPDIR, else /tmp) is on a disk's file system the file
// is an unnamed one there, never linked and held read-only (its page cache
// hands a socket large pages, cheaper to send from than shared memory's
// small ones); elsewhere it lives in shared memory, sealed. Either way no
// name of it is seen and nothing is left behind.
//
// Thread safety: the file never changes once made; any thread may read it
// or send from it.
class FUNDUS_API CMemoryFile {
public:
    // The system's handle of the file, for the platform's send: a
    // descriptor where files are numbered, a handle where they are not.
    using NativeHandle = intptr_t;

    struct Part {
        const void* data = nullptr;
        size_t size = 0;
    };

    // A file holding the parts' bytes in order, sealed against any change;
    // null when the system gives no such file (out of descriptors or
    // memory, or a platform without one): callers then keep to their
    // buffers. name only labels the file for inspection.
    static std::shared_ptr<const CMemoryFile> create(const char* name, const Part* parts, size_t count);

    ~CMemoryFile();
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    uint64_t size() const { return m_size; }
    NativeHandle nativeHandle() const { return m_handle; }
    // Copies up to n bytes from offset into out: the bytes copied (0 at or
    // past the end, or when the read failed).
    size_t read(uint64_t offset, void* out, size_t n) const;

private:
    CMemoryFile(NativeHandle handle, uint64_t size) : m_handle(handle), m_size(size) {}

    NativeHandle m_handle;
    uint64_t m_size;
};

} // namespace Memory
