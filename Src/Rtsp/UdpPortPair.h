#pragma once

#include "Flumen/Export.h"

#include "Tessel/SockAddr.h"

#include <cstdint>

namespace Tessel {
class CSockDgram;
}

namespace Ostrel::Flumen {

// One free (RTP, RTCP) port pair inside a range. Successive requests, also
// from different connections, start at different ports: the range's cursor
// is process-wide. The ports are only probed; the caller opens its own
// sockets on them.
class FLUMEN_INTERNAL CUdpPortRange {
public:
    CUdpPortRange();                                 // 10000..60000, default cursor
    CUdpPortRange(uint32_t minPort, uint32_t maxPort); // the user's range and cursor

    // 0 with (rtpPort, rtpPort + 1) free right now, -1 when the range is used up.
    int getPortPairInRange(uint32_t& rtpPort, uint32_t& rtcpPort);

private:
    uint32_t m_minPort;
    uint32_t m_maxPort;
    bool m_userRange;
};

// Opens a set of socket pairs at consecutive even ports from a randomised
// base, moving higher when a port is taken. Owns the two pointer arrays, not
// the sockets. Used by one owner at a time.
class FLUMEN_INTERNAL CUdpPortPairAllocator {
public:
    explicit CUdpPortPairAllocator(const Tessel::CSockAddrIPv4& localAddr);
    ~CUdpPortPairAllocator();
    CUdpPortPairAllocator(const CUdpPortPairAllocator&) = delete;
    CUdpPortPairAllocator& operator=(const CUdpPortPairAllocator&) = delete;

    void renewBasePort();
    // count, or -1 when count < 1 or the ports would reach 59000.
    int setPairCount(int count);
    // The new number of pairs, or -1 when full.
    int addSocketPair(Tessel::CSockDgram* rtp, Tessel::CSockDgram* rtcp);
    // RTP port of the first pair, or -1 when no base below 60000 works.
    int openPairs();
    // One attempt: the base on success; -1 after closing what was opened.
    int openPairsOnce();
    // Closes the first n pairs and moves the base past them; -1.
    int releasePairs(int n);
    void freeArrays();

    uint16_t getBasePort() const { return m_basePort; }
    int getPairCount() const { return m_pairCount; }
    int getAddedCount() const { return m_addedCount; }

    // The next base drawn from the process-wide cursor (exposed for tests of
    // the cursor's cycle).
    static uint16_t drawBasePort();

private:
    // -1 when every pair opened, else the index of the failing pair (its and
    // the earlier pairs' sockets are closed again).
    int tryOpen();
    void closePairs(int count);

    int m_pairCount;
    int m_addedCount;
    Tessel::CSockDgram** m_rtpSockets;
    Tessel::CSockDgram** m_rtcpSockets;
    Tessel::CSockAddrIPv4 m_rtpAddr;
    Tessel::CSockAddrIPv4 m_rtcpAddr;
    uint16_t m_basePort;
};

} // namespace Ostrel::Flumen
