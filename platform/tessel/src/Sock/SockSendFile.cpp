#include "Tessel/Sock.h"

#include "../Ssl/NoSigpipe.h"
#include "Memory/MemoryFile.h"

#include <cerrno>
#include <sys/sendfile.h>

namespace Tessel {

namespace {
// What one call of the system's sendfile moves at most.
constexpr size_t mostPerCall = 0x7ffff000;
} // namespace

long CSock::SendFile(const Memory::CMemoryFile& file, uint64_t offset, size_t count)
{
    if (!CanSendFile()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (offset > file.size() || count > file.size() - offset) {
        errno = EINVAL;
        return -1;
    }
    if (count == 0)
        return 0;
    if (count > mostPerCall)
        count = mostPerCall;
    ssize_t n;
    int error = 0;
    {
        // sendfile has no MSG_NOSIGNAL: a peer gone must not end the host.
        Detail::CNoSigpipe guard;
        off_t at = static_cast<off_t>(offset);
        do {
            n = ::sendfile(m_fd, static_cast<int>(file.nativeHandle()), &at, count);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            error = errno;
    }
    if (n >= 0)
        return static_cast<long>(n);
    if (error == EAGAIN || error == EWOULDBLOCK)
        return 0;
    errno = error; // the signal mask's restore may have changed it
    return -1;
}

} // namespace Tessel
