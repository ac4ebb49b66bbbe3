#pragma once
// One frame's hand-out to many peers spread over several threads. The
// peers (by their place in the caller's list) are cut into contiguous
// shares; the calling thread takes the first share and a small pool of
// sender threads the others, each share inside a send batch of the thread
// that runs it (its own ring, one submission per share). run returns once
// every share has returned, so the next frame's hand-out starts only when
// this one is over on every thread: a peer is never reached by two threads
// at once, and its frames keep their order whichever share it falls in the
// next time. A caller's share k runs on the same sender thread at every
// hand-out, so a peer's state stays with one thread (and its cache).
//
// The pool is made the first time a hand-out is cut into more than one
// share and lives as long as the process. Its size follows the machine
// (half its cores, at most maxThreads, the caller's thread counted), chosen
// once and logged the first time anyone asks ("fan-out send threads: N"),
// with the peers one share takes: defaultPeersPerShare, or the number in
// FLUMEN_FANOUT_SHARE (tests and benchmarks that share out a small fan-out).
// A part must not call run itself: the pool's threads never wait for one
// another.

#include <cstddef>
#include <functional>
#include <utility>

namespace Corsa {

class CSendShares {
public:
    // Peers one thread serves before a second one pays for its wake-up.
    static constexpr size_t defaultPeersPerShare = 1000;
    static constexpr size_t maxThreads = 8;

    // Threads one hand-out may use, the caller's included (at least 1).
    static size_t threads();
    // Peers a share takes, as chosen for this process.
    static size_t peersPerShare();
    // Shares for `peers` peers: one up to perShare of them, one more for
    // each further perShare begun, at most threads().
    static size_t shareCount(size_t peers, size_t perShare);
    // Share k of `shares` over `peers`: [first, second); the shares are as
    // even as they can be and follow one another.
    static std::pair<size_t, size_t> bounds(size_t peers, size_t shares, size_t k);

    using Part = std::function<void(size_t begin, size_t end)>;
    // part once for each share of [0, peers), concurrently, each inside a
    // CSendBatch::CScope of its thread; share 0 on the calling thread.
    // shares is clamped to [1, threads()] and to peers.
    static void run(size_t peers, size_t shares, const Part& part);
};

} // namespace Corsa
