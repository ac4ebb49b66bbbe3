/*
 * Turns the adaptation state numbers into words for log lines, sorts frame types, and holds the
 * transition by which a network judgement moves a rate-control state.
 */
#include "StreamAdaptive/StreamAnalyzer/AdaptationTypes.h"

#include "Corsa/MediaFrame.h"

namespace Ostrel::Flumen {

const char* rateControlStateName(int state)
{
    switch (state) {
    case RateControlState::wait: return "Wait";
    case RateControlState::hold: return "Hold";
    case RateControlState::increase: return "Increase";
    case RateControlState::decrease: return "Decrease";
    // noDecision (-1) has no case of its own, so a log line shows it as "Unknown".
    default: return "Unknown";
    }
}

const char* smoothStateName(int state)
{
    switch (state) {
    case SmoothState::normal: return "Normal";
    case SmoothState::fluency: return "Fluency";
    case SmoothState::buffering: return "Buffering";
    default: return "Unknown";
    }
}

const char* bandwidthUsageName(int usage)
{
    switch (usage) {
    case BandwidthUsage::normal: return "Normal";
    case BandwidthUsage::underusing: return "Underusing";
    case BandwidthUsage::overusing: return "Overusing";
    default: return "Unknown";
    }
}

bool isAdaptVideoType(int type) { return Corsa::FrameType::isVideo(type); }
bool isAdaptKeyType(int type) { return Corsa::FrameType::isKey(type); }

// Going up again takes two normal judgements: from decrease the first gives hold and the second
// increase, where further ones leave it. Overusing drops to decrease from whatever state in one
// step.
int nextRateControlState(int usage, int state)
{
    switch (usage) {
    case BandwidthUsage::normal:
        if (state == RateControlState::decrease)
            return RateControlState::hold;
        if (state == RateControlState::hold)
            return RateControlState::increase;
        // From wait or noDecision a normal judgement changes nothing; it takes underusing or
        // overusing to leave them.
        return state;
    case BandwidthUsage::underusing: return RateControlState::hold;
    case BandwidthUsage::overusing: return RateControlState::decrease;
    default: return state;
    }
}

} // namespace Ostrel::Flumen
