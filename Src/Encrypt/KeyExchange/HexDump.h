#pragma once

// The key exchange logs key identifiers with the WebRTC code's hex dump: one
// implementation for every log line that shows raw bytes.
#include "WebRtc/Protocol/Utils/RtcHelpers.h"
