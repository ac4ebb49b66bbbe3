#pragma once

#include <string>

namespace Host {

// Why a TCP port cannot be listened on right now ("port 8555 is in use by
// another program", ...), empty when it can. Said to the operator after a
// listener failed to start, so that the message names the cause.
std::string whyPortUnusable(int port);
// The same for binding a UDP port ("port 8000 (UDP) is in use by another program").
std::string whyUdpPortUnusable(int port);
// Why no (even RTP, next RTCP) UDP port pair of first..last can be bound
// right now, empty when one can (the probe stops at the first free pair).
std::string whyUdpPairRangeUnusable(int first, int last);

} // namespace Host
