/*
 * Keeps size, type and times of each video frame under its sequence number, so that a whole
 * evaluation period can be read at once, until collect empties the map for the next one.
 */
#include "StreamAdaptive/StreamAnalyzer/FeedbackFrameinfoParser.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {
constexpr int receiveTimeKind = 5;
}

int CFeedbackFrameinfoParser::update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback)
{
    if (!isAdaptVideoType(frame.getType())) {
        FLUMEN_LOG(logDebug, "[%p], frameinfo_parser can't add non-videoframe\n", static_cast<void*>(this));
        return 0;
    }
    auto received = std::make_shared<ReceivedFrameinfo>();
    received->sequence = frame.getSequence();
    received->size = static_cast<uint32_t>(frame.size());
    received->type = static_cast<uint32_t>(frame.getType());
    received->previousReceiveTime = feedback.previousReceiveTime;
    received->receiveTime = frame.getPts(receiveTimeKind);
    auto info = std::make_shared<FeedbackFrameinfo>();
    info->received = received;
    // Milliseconds become microseconds, 40 giving 40000; 0 stays 0 and so still means no time.
    info->streamTime = frame.getPts(0) * 1000;
    // A sequence number seen again replaces the earlier record, and readers walk the frames in
    // sequence order, not in order of arrival.
    m_frames[received->sequence] = info;
    return 0;
}

int CFeedbackFrameinfoParser::collect()
{
    m_frames.clear();
    FLUMEN_LOG(logDebug, "[%p], feedback band width clear\n", static_cast<void*>(this));
    return 0;
}

} // namespace Ostrel::Flumen
