/*
 * Holds the server's settings with the defaults used until a host changes them; CRtcSvrImpl keeps
 * one under its config mutex and reaches the fields by id.
 */
#pragma once

#include "Flumen/IRtcSvr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// The RTC server's configuration (ids in RtcSvrConfigId).
struct RtcSvrConfig {
    bool useEcdsaCert = true;
    std::vector<std::string> iceListenAddrs;
    int iceListenPort = -1;
    std::string stunServerAddr;
    int32_t stunServerPort = 3478;
    int32_t iceMode = RtcIceMode::lite;
    RtcFlowStatConfig flowStat;
    int32_t transportMode = 0;
};

} // namespace Ostrel::Flumen
