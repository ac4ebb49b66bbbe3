// Many datagrams to one peer: a fan-out sends a frame's packets to each
// viewer, and a system call each costs more than the copy of the packet.
// Datagrams of one size that lie one after the other in memory go as one
// segmented send (UDP GSO) where the kernel takes it: the stack walks the
// route and the device once for the run instead of once a packet.
#include "Tessel/SockDgram.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

namespace Tessel {

namespace {

std::atomic<bool> g_batchCall{true};
std::atomic<bool> g_segmented{true};

// The kernel's own limits of one segmented send.
constexpr size_t maxSegments = 64;
constexpr size_t maxSegmentedBytes = 65000;

bool fullBuffer(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// What a kernel without segmentation offload (or a route that cannot take
// it) answers a segmented send with.
bool segmentationRefused(int error)
{
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

// How many datagrams from `at` one message carries: a run of one size,
// contiguous, the last one possibly shorter.
size_t runLength(const CSockDgram::Datagram* d, size_t at, size_t count)
{
    const size_t size = d[at].size;
    size_t n = 1, bytes = size;
    while (at + n < count && n < maxSegments) {
        const CSockDgram::Datagram& next = d[at + n];
        const auto* end = static_cast<const uint8_t*>(d[at + n - 1].data) + d[at + n - 1].size;
        if (next.data != end || next.size > size || next.size == 0 || bytes + next.size > maxSegmentedBytes) break;
        ++n;
        bytes += next.size;
        if (next.size < size) break; // a shorter one ends the run
    }
    return n;
}

} // namespace

void CSockDgram::SetBatchCall(bool on) { g_batchCall.store(on, std::memory_order_relaxed); }

bool CSockDgram::BatchCall() { return g_batchCall.load(std::memory_order_relaxed); }

void CSockDgram::SetSegmentedSend(bool on) { g_segmented.store(on, std::memory_order_relaxed); }

bool CSockDgram::SegmentedSend() { return g_segmented.load(std::memory_order_relaxed); }

int CSockDgram::SendBatch(const Datagram* datagrams, size_t count, const CSockAddr* to)
{
    if (m_fd < 0 || (!datagrams && count) || (to && !to->IsValid())) return -1;
    sockaddr* name = to ? const_cast<sockaddr*>(to->GetSockAddr()) : nullptr;
    const socklen_t nameLen = to ? to->GetSockAddrLen() : 0;
    size_t sent = 0;
    if (BatchCall()) {
        mmsghdr messages[batchLimit];
        iovec pieces[batchLimit];
        size_t carried[batchLimit];
        alignas(cmsghdr) char controls[batchLimit][CMSG_SPACE(sizeof(uint16_t))];
        while (sent < count) {
            const bool segmented = SegmentedSend();
            size_t n = 0, at = sent;
            bool anySegmented = false;
            for (; n < batchLimit && at < count; ++n) {
                carried[n] = segmented ? runLength(datagrams, at, count) : 1;
                size_t bytes = 0;
                for (size_t k = 0; k < carried[n]; ++k) bytes += datagrams[at + k].size;
                pieces[n].iov_base = const_cast<void*>(datagrams[at].data);
                pieces[n].iov_len = bytes;
                messages[n] = mmsghdr{};
                msghdr& h = messages[n].msg_hdr;
                h.msg_name = name;
                h.msg_namelen = nameLen;
                h.msg_iov = &pieces[n];
                h.msg_iovlen = 1;
                if (carried[n] > 1) {
                    anySegmented = true;
                    h.msg_control = controls[n];
                    h.msg_controllen = sizeof controls[n];
                    cmsghdr* c = CMSG_FIRSTHDR(&h);
                    c->cmsg_level = SOL_UDP;
                    c->cmsg_type = UDP_SEGMENT;
                    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                    const auto segment = static_cast<uint16_t>(datagrams[at].size);
                    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
                }
                at += carried[n];
            }
            const int r = ::sendmmsg(m_fd, messages, static_cast<unsigned>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno == ENOSYS) {
                SetBatchCall(false); // a kernel without it: one call a datagram from now on
                break;
            }
            if (r < 0 && anySegmented && segmentationRefused(errno)) {
                SetSegmentedSend(false); // the same batch again, a datagram a message
                continue;
            }
            if (r < 0) return fullBuffer(errno) || sent > 0 ? static_cast<int>(sent) : -1;
            for (int i = 0; i < r; ++i) sent += carried[i];
            // Fewer taken than given: the next call says why (a full
            // buffer ends the batch there).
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
