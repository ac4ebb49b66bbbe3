#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

// A slow attacker on connected sockets: sends the next byte of `bytes` on
// each socket every 100 ms (then nothing once they are used up), reads away
// whatever the server answers, until the server has closed every socket or
// limitMs passed. How long each socket lasted in ms (-1: still open).
std::vector<long> trickleUntilClosed(const std::vector<int>& fds, const std::vector<uint8_t>& bytes, int limitMs);

} // namespace TestSupport
