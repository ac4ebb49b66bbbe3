#pragma once

#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

// Lower-case hexadecimal text of the first min(length, maximum) bytes for log
// lines: a blank after every byte but the last, a line break after the blank
// of every 128th byte; at most 16,384 characters; empty for null or length < 1.
FLUMEN_INTERNAL std::string hexDumpString(const unsigned char* data, int length, int maximum);

} // namespace Ostrel::Flumen
