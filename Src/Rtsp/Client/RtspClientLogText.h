#pragma once

#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

// A copy of an RTSP message for the client's log lines: credential headers
// (also the extra "X-Authorization") and stream-key lines blanked.
FLUMEN_INTERNAL std::string clientLogText(const char* text);

} // namespace Ostrel::Flumen
