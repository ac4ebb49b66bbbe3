#pragma once

#include "Flumen/RtspClientApi.h"

namespace Ostrel::Flumen {
class CRtspClientWrapper;
}

// The handle of the function interface. Only `client` is read by the
// functions; the rest are copies the host's parameters leave behind.
struct StreamClientHandle {
    Ostrel::Flumen::CRtspClientWrapper* client = nullptr; // none after stream_close
    StreamFrameProc frameProc = nullptr;
    StreamStateProc stateProc = nullptr;
    int32_t mode = -1;
    char url[1024] = {};
    int32_t transport = -1;
    int32_t socket = -1;
    StreamPlayParam play{};
};
