#pragma once

#include "Flumen/Config/ConfigItems.h"

#include <json/value.h>

// Fillers of the one multicast record from the five multicast tables. Arrays
// keep their storage when the number of entries stays the same (fields that a
// table does not carry then keep their earlier value) and are replaced with
// new entries otherwise. Each returns whether the observer is to be told.
namespace Ostrel::Flumen {

// "Multicast": the "RTP" part (only while the product has no separate audio
// and video multicast), "TS" and "UDP"; a missing or empty part leaves its
// array as it was. Always true.
FLUMEN_INTERNAL bool fillMulticastTable(const Json::Value& table, CMulticastConfig& record, bool separateAudioVideo,
                                   const void* owner);
// "MultiRTPAV": video and audio parts into the RTP array and its audio twin.
FLUMEN_INTERNAL bool fillMultiRtpAvTable(const Json::Value& table, CMulticastConfig& record, const void* owner);
// "MultiRTPOX" and "MultiHPV" share one layout; `entries`/`count` are
// m_ox_multicast or m_hpv_multicast.
FLUMEN_INTERNAL bool fillMultiRtpPvTable(const Json::Value& table, CMulticastConfig::Entries& entries, int32_t& count,
                                    const void* owner);
FLUMEN_INTERNAL bool fillMultiPsTable(const Json::Value& table, CMulticastConfig& record, const void* owner);

} // namespace Ostrel::Flumen
