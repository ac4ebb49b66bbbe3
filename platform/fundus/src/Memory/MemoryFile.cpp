#include "Memory/MemoryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <new>

namespace Memory {

namespace {

bool writeAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool writeParts(int fd, const CMemoryFile::Part* parts, size_t count, uint64_t& size)
{
    size = 0;
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].size == 0)
            continue;
        if (!parts[i].data || !writeAll(fd, static_cast<const uint8_t*>(parts[i].data), parts[i].size))
            return false;
        size += parts[i].size;
    }
    return true;
}

// The system's temporary folder when it lies on a file system of its own
// pages (a disk's): there a socket takes a file's bytes in large pages, a
// page look-up each, where shared memory makes it look up every small page
// (the look-ups led the profile of sending segments to many players). In
// shared memory (tmpfs) a temporary file would be no cheaper than a memory
// file, which can also be sealed: null.
const char* pageCacheFolder()
{
    const char* folder = std::getenv("TMPDIR");
    if (!folder || folder[0] != '/')
        folder = "/tmp";
    struct statfs fs {};
    if (::statfs(folder, &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
        return nullptr;
    return folder;
}

// An unnamed file in folder, never linked anywhere, holding the parts;
// handed back through a read-only descriptor so that nothing holds a way
// to change the bytes a socket may still hold pages of. -1 when the
// folder takes no such file (the caller keeps to memory).
int temporaryFile(const char* folder, const CMemoryFile::Part* parts, size_t count, uint64_t& size)
{
    const int fd = ::open(folder, O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int readOnly = -1;
    if (writeParts(fd, parts, count, size)) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        readOnly = ::open(self, O_RDONLY | O_CLOEXEC);
    }
    ::close(fd);
    return readOnly;
}

int sealedMemory(const char* name, const CMemoryFile::Part* parts, size_t count, uint64_t& size)
{
    const int fd = ::memfd_create(name ? name : "memory-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // Sealed, the bytes a socket still holds pages of can never change
    // under it, whoever else gets hold of the descriptor.
    if (!writeParts(fd, parts, count, size) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::shared_ptr<const CMemoryFile> CMemoryFile::create(const char* name, const Part* parts, size_t count)
{
    if (!parts && count > 0)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (!parts[i].data && parts[i].size > 0)
            return nullptr;
    uint64_t size = 0;
    const char* folder = pageCacheFolder();
    int fd = folder ? temporaryFile(folder, parts, count, size) : -1;
    if (fd < 0)
        fd = sealedMemory(name, parts, count, size);
    if (fd < 0)
        return nullptr;
    std::shared_ptr<const CMemoryFile> file(new (std::nothrow) CMemoryFile(fd, size));
    if (!file)
        ::close(fd);
    return file;
}

CMemoryFile::~CMemoryFile()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

size_t CMemoryFile::read(uint64_t offset, void* out, size_t n) const
{
    if (!out || offset >= m_size)
        return 0;
    if (n > m_size - offset)
        n = static_cast<size_t>(m_size - offset);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(static_cast<int>(m_handle), static_cast<uint8_t*>(out) + done, n - done,
                                  static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done == n ? n : 0;
}

} // namespace Memory
