#include "Http/HttpOx/Server/HpvTraceCost.h"

namespace Ostrel::Flumen {

bool hpvStartUpCost(uint32_t clientCost, uint32_t clientConnect, uint64_t firstIFrameMs, uint64_t pushStartMs,
                    uint64_t pushReqMs, HpvTraceCost& out)
{
    const uint32_t peer = clientCost > clientConnect ? clientCost - clientConnect : 0;
    if (pushStartMs != 0) {
        // The push start covers the whole road: what the client does not
        // account for is the network's.
        const uint32_t total = firstIFrameMs > pushStartMs ? static_cast<uint32_t>(firstIFrameMs - pushStartMs) : 0;
        out.cost = total;
        out.peer = peer;
        out.net = total > clientCost ? total - clientCost : 0;
        return true;
    }
    if (pushReqMs == 0) {
        return false;
    }
    // From the request on only: the client's cost comes on top.
    const uint32_t net = firstIFrameMs > pushReqMs ? static_cast<uint32_t>(firstIFrameMs - pushReqMs) : 0;
    out.peer = peer;
    out.net = net > peer ? net - peer : 0;
    out.cost = out.net + clientCost;
    return true;
}

} // namespace Ostrel::Flumen
