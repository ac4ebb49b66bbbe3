#pragma once

#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

// A recording's file name taken from a request URL must stay inside the
// recordings: not empty, no absolute path, no "..", no backslash and no
// control bytes, neither as sent nor after percent-unescaping.
FLUMEN_INTERNAL bool isSafeFileName(const std::string& name);

} // namespace Ostrel::Flumen
