// Many datagrams to one peer: a fan-out sends a frame's packets to each
// viewer, a system call each costs more than the copy of the packet.
#include "Tessel/SockDgram.h"

#include <atomic>
#include <cerrno>
#include <sys/socket.h>

namespace Tessel {

namespace {

std::atomic<bool> g_batchCall{true};

bool fullBuffer(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

} // namespace

void CSockDgram::SetBatchCall(bool on) { g_batchCall.store(on, std::memory_order_relaxed); }

bool CSockDgram::BatchCall() { return g_batchCall.load(std::memory_order_relaxed); }

int CSockDgram::SendBatch(const Datagram* datagrams, size_t count, const CSockAddr* to)
{
    if (m_fd < 0 || (!datagrams && count) || (to && !to->IsValid())) return -1;
    sockaddr* name = to ? const_cast<sockaddr*>(to->GetSockAddr()) : nullptr;
    const socklen_t nameLen = to ? to->GetSockAddrLen() : 0;
    size_t sent = 0;
    if (BatchCall()) {
        mmsghdr messages[batchLimit];
        iovec pieces[batchLimit];
        while (sent < count) {
            const size_t n = count - sent < batchLimit ? count - sent : batchLimit;
            for (size_t i = 0; i < n; ++i) {
                pieces[i].iov_base = const_cast<void*>(datagrams[sent + i].data);
                pieces[i].iov_len = datagrams[sent + i].size;
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = name;
                messages[i].msg_hdr.msg_namelen = nameLen;
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int r = ::sendmmsg(m_fd, messages, static_cast<unsigned>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno == ENOSYS) {
                SetBatchCall(false); // a kernel without it: one call a datagram from now on
                break;
            }
            if (r < 0) return fullBuffer(errno) || sent > 0 ? static_cast<int>(sent) : -1;
            sent += static_cast<size_t>(r);
            if (static_cast<size_t>(r) < n) return static_cast<int>(sent); // the buffer filled
        }
        if (sent == count) return static_cast<int>(sent);
    }
    for (; sent < count; ++sent) {
        const ssize_t r = ::sendto(m_fd, datagrams[sent].data, datagrams[sent].size, MSG_NOSIGNAL | MSG_DONTWAIT,
                                   name, nameLen);
        if (r < 0) return fullBuffer(errno) || sent > 0 ? static_cast<int>(sent) : -1;
    }
    return static_cast<int>(sent);
}

} // namespace Tessel
