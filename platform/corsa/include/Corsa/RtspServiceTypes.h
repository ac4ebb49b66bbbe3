#pragma once

#include "Memory/SharedPtr.h"

#include <cstdint>

namespace Tessel {
class CSock;
}

// Records with which a connection accepted elsewhere is handed to the RTSP
// service, and the ids of the service's settings.
namespace Corsa {

struct AddSessionOption {
    int32_t originKind = 2;                    // where the connection comes from
    Memory::TSharedPtr<Tessel::CSock> socket;  // a second socket of the session, when one goes with it
    int32_t words[8] = {};                     // words[6] is the session flag
};

struct ReuseSessionOption {
    int32_t originKind = 0;
    int32_t reserved[7] = {};
};

// Setting ids of the RTSP service (setConfig / getConfig); the service names
// its ids 1..81.
enum rtsp_svr_config_t : int {};

// Ids of the stream-server library's read-only figures.
enum rtsp_static_config_t : int {
    RtspStaticConfigDataSrcRef = 0,  // users of a data source, by source id
};

} // namespace Corsa
