// The stream adaptation's update results, rate-control decisions and the
// smoothness and bandwidth judgements its estimators make.
#include "StreamAdaptive/StreamAnalyzer/AdaptationTypes.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, StreamAdaptationCodes)
{
    const NamedCode table[] = {
        {AdaptUpdate::failed, -1},           {AdaptUpdate::nothing, 0},        {AdaptUpdate::done, 1},
        {AdaptUpdate::notMeasured, -2},      {RateControlState::noDecision, -1}, {RateControlState::wait, 0},
        {RateControlState::hold, 1},         {RateControlState::increase, 2},  {RateControlState::decrease, 3},
        {SmoothState::unknown, -1},          {SmoothState::normal, 0},         {SmoothState::fluency, 1},
        {SmoothState::buffering, 2},         {BandwidthUsage::unknown, -1},    {BandwidthUsage::normal, 0},
        {BandwidthUsage::underusing, 1},     {BandwidthUsage::overusing, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
