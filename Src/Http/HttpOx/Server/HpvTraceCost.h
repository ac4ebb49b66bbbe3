#pragma once
// The start-up cost of a pushing client, as the stream sink's trace record
// reports it: the client's own figures (its total cost, of which the
// connect part went on connecting) against the times this side saw (the
// push's start or, without it, its request, and the first I frame).

#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

struct HpvTraceCost {
    uint32_t cost = 0; // the whole start-up (ms)
    uint32_t peer = 0; // the client's part after connecting
    uint32_t net = 0;  // the network's part
};

// False when neither the push start nor the push request time is known.
FLUMEN_INTERNAL bool hpvStartUpCost(uint32_t clientCost, uint32_t clientConnect, uint64_t firstIFrameMs,
                                    uint64_t pushStartMs, uint64_t pushReqMs, HpvTraceCost& out);

} // namespace Ostrel::Flumen
