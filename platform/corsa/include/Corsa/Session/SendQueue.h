#pragma once
// The ordered output of one stream socket: units queue up while the kernel
// takes nothing and are written with as few vectored writes as possible.
// Not locked: the channel holds its send lock around every call.

#include "Corsa/Session/SendUnit.h"
#include "Corsa/Session/SpareDeque.h"

#include <cstddef>

namespace Tessel {
class CSock;
}

namespace Corsa::Detail {

// Writes the ranges in order without blocking: one vectored write on a TCP
// socket (at most 256 ranges), range by range on one with framing of its
// own. Bytes written (0 = the kernel takes nothing now); < 0 failed, with
// the errno value in `error`.
long writeRanges(Tessel::CSock& sock, const SendSegment* ranges, size_t count, int& error);

class CSendQueue {
public:
    enum FlushResult { flushDone = 0, flushPending = 1, flushError = -1 };

    void push(SendUnit&& unit);
    // A unit written in part elsewhere (`written` bytes gone) whose rest
    // goes before everything queued. Only while nothing queued has begun.
    void pushFront(SendUnit&& unit, size_t written);
    // With nothing queued: writes the unit straight from its ranges (one
    // vectored write) and queues only what the kernel did not take, so the
    // common case never touches the queue. On flushError nothing is queued.
    FlushResult writeFirst(Tessel::CSock& sock, SendUnit&& unit, int& error);
    // Writes as much as the socket takes now. flushError leaves the errno
    // value in `error`.
    FlushResult flush(Tessel::CSock& sock, int& error);
    bool empty() const { return m_units.empty(); }
    size_t bytes() const { return m_bytes; }
    // Whether the unit at the front has been written in part (it must be
    // finished before anything may be dropped or reordered).
    bool frontStarted() const { return m_frontOffset > 0; }
    // Whether a command (a reply, a request) waits in the queue.
    bool hasCommand() const;
    // Drops the media frames not yet begun, whole; commands, the rest of a
    // frame partly written and frames let in before packing are kept.
    void dropMedia();
    void clear();

private:
    FlushResult flushVectored(int fd, int& error);
    FlushResult flushPlain(Tessel::CSock& sock, int& error);
    void advance(size_t written);

    TSpareDeque<SendUnit> m_units; // nothing held while nothing waits
    size_t m_frontOffset = 0; // bytes of the front unit already written
    size_t m_bytes = 0;       // bytes still to write
};

} // namespace Corsa::Detail
