#pragma once

#include <cstdint>

namespace Corsa {

// Cadence of flow reports (media-session option 26, event 25).
struct FlowNotifyStrategy {
    int32_t mode = 2;   // 2 = no strategy
    uint64_t value = 0;
};

static_assert(sizeof(FlowNotifyStrategy) == 16);

} // namespace Corsa
