/*
 * Holds send units in order and writes them to a socket, resuming inside a unit after a partial
 * write. m_frontOffset is the part of the front unit already written and m_bytes the total still
 * unsent, and the two must change together. writeFirst() tries a unit directly and queues what the
 * socket left, flush() carries on with the queue, and advance() books the progress. No method
 * takes a lock, so calls on one queue must not overlap.
 */
#include "Corsa/Session/SendQueue.h"

#include "Tessel/Sock.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Corsa::Detail {

namespace {
constexpr int maxIov = 256;

// One vectored write that neither blocks nor raises SIGPIPE: bytes
// written, 0 when the kernel takes nothing now, -1 with errno on failure.
ssize_t sendIov(int fd, iovec* iov, int n)
{
    ssize_t w;
    do {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(n);
        w = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return w;
}
} // namespace

// Returns the bytes taken, which may end inside a range or, on TCP, after the first 256 non-empty
// ones; the caller works out the rest from the count. Failure shows in the result, as error can
// also be set beside a positive count.
long writeRanges(Tessel::CSock& sock, const SendSegment* ranges, size_t count, int& error)
{
    error = 0;
    if (sock.GetType() == Tessel::CSock::SOCK_TYPE_TCP) {
        iovec iov[maxIov];
        int n = 0;
        for (size_t i = 0; i < count && n < maxIov; ++i)
            if (ranges[i].size) iov[n++] = {const_cast<uint8_t*>(ranges[i].data), ranges[i].size};
        if (n == 0) return 0;
        ssize_t w = sendIov(sock.GetHandle(), iov, n);
        if (w < 0) error = errno;
        return static_cast<long>(w);
    }
    // A socket with its own framing (TLS) takes the ranges one by one.
    long total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (ranges[i].size == 0) continue;
        int w = sock.Send(ranges[i].data, ranges[i].size);
        if (w < 0) {
            error = Tessel::CSock::GetLastError();
            if (error == 0) error = EPIPE;
            // What went before the failure still counts once.
            return total > 0 ? total : -1;
        }
        total += w;
        if (static_cast<size_t>(w) < ranges[i].size) break;
    }
    return total;
}

void CSendQueue::push(SendUnit&& unit)
{
    size_t n = unit.bytes();
    // Empty units stay out, so a queued front unit has at least one byte left to write.
    if (n == 0) return;
    m_bytes += n;
    m_units.push_back(std::move(unit));
}

void CSendQueue::pushFront(SendUnit&& unit, size_t written)
{
    size_t n = unit.bytes();
    // A fully written unit needs no place, and an offset already set belongs to the present front,
    // which nothing may displace.
    if (written >= n || m_frontOffset > 0) return;
    m_bytes += n - written;
    m_units.push_front(std::move(unit));
    m_frontOffset = written;
}

CSendQueue::FlushResult CSendQueue::writeFirst(Tessel::CSock& sock, SendUnit&& unit, int& error)
{
    error = 0;
    size_t total = unit.bytes();
    if (total == 0) return flushDone;
    // Units already waiting must go first to keep the byte order, and a socket with its own
    // framing cannot take the direct vectored write.
    if (!m_units.empty() || sock.GetType() != Tessel::CSock::SOCK_TYPE_TCP) {
        push(std::move(unit));
        return flush(sock, error);
    }
    iovec iov[maxIov];
    int n = 0;
    size_t offered = 0;
    if (unit.headLen) {
        iov[n++] = {unit.head, unit.headLen};
        offered += unit.headLen;
    }
    for (const auto& s : unit.segments) {
        if (s.size == 0) continue;
        if (n == maxIov) break; // the rest goes from the queue
        iov[n++] = {const_cast<uint8_t*>(s.data), s.size};
        offered += s.size;
    }
    ssize_t w = sendIov(sock.GetHandle(), iov, n);
    if (w < 0) {
        error = errno;
        return flushError;
    }
    if (static_cast<size_t>(w) == total) return flushDone;
    // push() counts the whole unit, then the part sent comes off: with 400 of 1000 bytes taken,
    // the offset is 400 and m_bytes 600. The queue was empty, so this unit is the front. iov
    // points into the moved unit and is not used again.
    push(std::move(unit));
    m_frontOffset = static_cast<size_t>(w);
    m_bytes -= static_cast<size_t>(w);
    // Everything offered went (more ranges than one write takes): go on.
    if (static_cast<size_t>(w) == offered) return flush(sock, error);
    return flushPending;
}

void CSendQueue::clear()
{
    m_units.clear();
    m_frontOffset = 0;
    m_bytes = 0;
}

bool CSendQueue::hasCommand() const
{
    bool found = false;
    m_units.forEach([&](const SendUnit& unit) { found = found || unit.kind == SendUnit::kindCommand; });
    return found;
}

void CSendQueue::dropMedia()
{
    TSpareDeque<SendUnit> kept;
    size_t bytes = 0;
    // Whole frames only: the rest of a frame begun on the wire stays (a
    // continuation at the front belongs to a frame partly written).
    bool inBegunFrame = false;
    for (size_t i = 0; i < m_units.size(); ++i) {
        SendUnit& u = m_units[i];
        bool begun = i == 0 && m_frontOffset > 0;
        // Example: a half-sent media unit, its continuation, a command, then a new frame in two
        // units. The first three stay and the last two go, unless admitted.
        if (u.kind == SendUnit::kindMedia && i == 0) inBegunFrame = begun || !u.frameStart;
        else if (u.kind == SendUnit::kindMedia && u.frameStart) inBegunFrame = false;
        if (begun || inBegunFrame || u.kind == SendUnit::kindCommand || u.admitted) {
            // The front unit's sent bytes have already left m_bytes, so they are not counted here
            // either. m_frontOffset stays valid because a begun unit is kept and remains first.
            bytes += u.bytes() - (begun ? m_frontOffset : 0);
            kept.push_back(std::move(u));
        }
    }
    m_units.swap(kept);
    m_bytes = bytes;
}

CSendQueue::FlushResult CSendQueue::flush(Tessel::CSock& sock, int& error)
{
    error = 0;
    if (m_units.empty()) return flushDone;
    if (sock.GetType() == Tessel::CSock::SOCK_TYPE_TCP) return flushVectored(sock.GetHandle(), error);
    return flushPlain(sock, error);
}

CSendQueue::FlushResult CSendQueue::flushVectored(int fd, int& error)
{
    iovec iov[maxIov];
    while (!m_units.empty()) {
        int n = 0;
        size_t skip = m_frontOffset;
        for (size_t u = 0; u < m_units.size() && n < maxIov; ++u) {
            const SendUnit& unit = m_units[u];
            auto add = [&](const uint8_t* p, size_t len) {
                if (n >= maxIov) return;
                // With an offset of 70, a 12-byte head is passed over and leaves 58, so a 100-byte
                // segment is offered from byte 58, 42 bytes long.
                if (skip >= len) {
                    skip -= len;
                    return;
                }
                iov[n].iov_base = const_cast<uint8_t*>(p + skip);
                iov[n].iov_len = len - skip;
                skip = 0;
                ++n;
            };
            if (unit.headLen) add(unit.head, unit.headLen);
            for (const auto& s : unit.segments)
                if (s.size) add(s.data, s.size);
        }
        ssize_t w = sendIov(fd, iov, n);
        if (w < 0) {
            error = errno;
            return flushError;
        }
        if (w == 0 && n > 0) return flushPending;
        size_t offered = 0;
        for (int i = 0; i < n; ++i) offered += iov[i].iov_len;
        advance(static_cast<size_t>(w));
        if (static_cast<size_t>(w) < offered) return flushPending;
    }
    return flushDone;
}

CSendQueue::FlushResult CSendQueue::flushPlain(Tessel::CSock& sock, int& error)
{
    while (!m_units.empty()) {
        const SendUnit& unit = m_units.front();
        // Find the range the front offset points into.
        size_t skip = m_frontOffset;
        const uint8_t* p = nullptr;
        size_t len = 0;
        auto pick = [&](const uint8_t* d, size_t l) {
            if (p || l == 0) return;
            if (skip >= l) {
                skip -= l;
                return;
            }
            p = d + skip;
            len = l - skip;
        };
        if (unit.headLen) pick(unit.head, unit.headLen);
        for (const auto& s : unit.segments) pick(s.data, s.size);
        if (!p) {
            advance(0);
            continue;
        }
        int w = sock.Send(p, len);
        if (w < 0) {
            error = Tessel::CSock::GetLastError();
            if (error == 0) error = EPIPE;
            return flushError;
        }
        if (w == 0) return flushPending;
        advance(static_cast<size_t>(w));
        if (static_cast<size_t>(w) < len) return flushPending;
    }
    return flushDone;
}

void CSendQueue::advance(size_t written)
{
    // With units of 100 and 50 bytes, offset 30 and 90 written, m_bytes goes from 120 to 30. The
    // old offset is added back because the walk starts at the front unit's first byte: left is
    // 120, the first unit is popped and the new offset is 20.
    m_bytes -= std::min(written, m_bytes);
    size_t left = written + m_frontOffset;
    m_frontOffset = 0;
    while (!m_units.empty()) {
        size_t n = m_units.front().bytes();
        if (left < n) {
            m_frontOffset = left;
            return;
        }
        left -= n;
        m_units.pop_front();
    }
}

} // namespace Corsa::Detail
