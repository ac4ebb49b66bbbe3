#include "Memory/MemoryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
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

} // namespace

std::shared_ptr<const CMemoryFile> CMemoryFile::create(const char* name, const Part* parts, size_t count)
{
    if (!parts && count > 0)
        return nullptr;
    const int fd = ::memfd_create(name ? name : "memory-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    uint64_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].size == 0)
            continue;
        if (!parts[i].data || !writeAll(fd, static_cast<const uint8_t*>(parts[i].data), parts[i].size)) {
            ::close(fd);
            return nullptr;
        }
        size += parts[i].size;
    }
    // Sealed, the bytes a socket still holds pages of can never change
    // under it, whoever else gets hold of the descriptor.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return nullptr;
    }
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
