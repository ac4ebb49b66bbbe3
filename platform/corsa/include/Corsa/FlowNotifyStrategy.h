#pragma once

#include <cstdint>

namespace Corsa {

// Modes of FlowNotifyStrategy: a report every `value` milliseconds, every
// `value` bytes, or the engine's own period.
enum FlowNotifyMode : int32_t {
    flowByPeriod = 0,
    flowByBytes = 1,
    flowNoStrategy = 2,
};

// Cadence of flow reports (media-session option 26, event 25).
struct FlowNotifyStrategy {
    int32_t mode = flowNoStrategy;
    uint64_t value = 0;
};

static_assert(sizeof(FlowNotifyStrategy) == 16);

} // namespace Corsa
