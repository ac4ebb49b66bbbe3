#pragma once
// The video frames of one evaluation period, by sequence number, as every
// network estimator reads them.

#include "StreamAdaptive/StreamAnalyzer/AdaptationTypes.h"
#include "Stream/MediaFrame.h"

#include <map>
#include <memory>

namespace Ostrel::Flumen {

struct ReceivedFrameinfo {
    uint32_t sequence = 0;
    uint32_t size = 0;
    uint32_t type = 0;
    uint64_t previousReceiveTime = 0; // us
    uint64_t receiveTime = 0;         // us (time stamp kind 5)
};

struct FeedbackFrameinfo {
    std::shared_ptr<ReceivedFrameinfo> received;
    uint64_t streamTime = 0; // us (kind 0 ms × 1000); 0 none
};

using FrameFeedbackMap = std::map<uint32_t, std::shared_ptr<FeedbackFrameinfo>>;

class FLUMEN_INTERNAL CFeedbackFrameinfoParser {
public:
    int update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback);
    int collect();
    const FrameFeedbackMap& frames() const { return m_frames; }

private:
    FrameFeedbackMap m_frames;
};

} // namespace Ostrel::Flumen
