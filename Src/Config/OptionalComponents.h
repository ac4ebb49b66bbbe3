#pragma once

#include "Flumen/Export.h"

#include <string>
#include <vector>

// Parts of a device that a build may leave out: the library serves without
// them, so their absence is said once per process at info level rather than
// warned about wherever they are looked up.
namespace Ostrel::Flumen::OptionalComponents {

// The names as the log line gives them.
inline constexpr const char* psMulticast = "PsMulticast";             // "IMulticastService" for MPEG-PS
inline constexpr const char* pliantAdaptEncode = "PliantAdaptEncode"; // the adaptation component's table

// Whether a look-up of this multicast service class id may fail quietly.
FLUMEN_INTERNAL bool isOptionalMulticastService(const char* classId);

// The optional parts this process lacks, in the order above.
FLUMEN_INTERNAL std::vector<std::string> absentNow();

// Logs "optional components absent: ..." (info) the first time it is called
// in the process with something absent; later calls do nothing.
FLUMEN_INTERNAL void reportAbsentOnce();

} // namespace Ostrel::Flumen::OptionalComponents
