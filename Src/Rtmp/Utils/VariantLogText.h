#pragma once

#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

class Variant;

// A value's text dump as it may reach a log line: RTMP commands carry URLs,
// stream names and tokens from the peer, so the dump passes the redaction
// module and stays on one line.
FLUMEN_INTERNAL std::string variantLogText(const Variant& value);

} // namespace Ostrel::Flumen
