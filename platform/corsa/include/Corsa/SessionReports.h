#pragma once

#include <cstdint>

namespace Corsa {

// Frame-event setting (media-session option 2).
struct FrameEventConfig {
    uint32_t eventMask = 1;       // frameEvent* bits
    uint32_t lostReportMs = 60000;
    uint32_t delayReportMs = 60000;
    uint32_t videoThreshold = 1000;
    uint32_t audioThreshold = 200;
};
static_assert(sizeof(FrameEventConfig) == 20);

enum FrameEventBits : uint32_t {
    frameEventMediaNotify = 0x1,    // event 9
    frameEventSendStatistics = 0x2, // event 15
    frameEventLostFrames = 0x4,     // events 20/21 per lost-report period
    frameEventDelay = 0x8,          // event 22 per delay-report period
};

// Report settings (media-session options 9 and 10); option 10 uses only the
// first word.
struct ReportConfig {
    uint32_t flags = 0;    // flags / kind
    uint32_t periodMs = 0;
    uint32_t third = 0;    // count, or flags
    uint32_t fourth = 0;
    uint32_t reserved[14] = {};
};
static_assert(sizeof(ReportConfig) == 72);

} // namespace Corsa
