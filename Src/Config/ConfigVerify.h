#pragma once

#include "Flumen/Export.h"

#include <json/value.h>

// Checks the host runs before it stores a changed table. A refused table gets
// resultRefused in the host's result word and the first bad entry is logged;
// an accepted one leaves the word untouched.
namespace Ostrel::Flumen {

inline constexpr int resultRefused = 0x20;

FLUMEN_INTERNAL void verifyRtspTable(const Json::Value& table, int& result, const void* owner);
// The "RTP" part is the product's only while it has no separate audio and
// video multicast.
FLUMEN_INTERNAL void verifyMulticastTable(const Json::Value& table, int& result, bool separateAudioVideo,
                                     const void* owner);
FLUMEN_INTERNAL void verifyMultiRtpAvTable(const Json::Value& table, int& result, const void* owner);
// "MultiRTPOX" and "MultiHPV".
FLUMEN_INTERNAL void verifyMultiRtpPvTable(const Json::Value& table, int& result, const void* owner);
FLUMEN_INTERNAL void verifyMultiPsTable(const Json::Value& table, int& result, const void* owner);

} // namespace Ostrel::Flumen
