#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// For a connection the intake drops to make room for a newer one: reads
// what it sent and nobody read yet, without waiting, onto received (what
// was read of it before; cap bounds the whole). True when received then
// holds a whole request head: the caller answers it with the protocol's
// refusal before the close, so that a client whose request was whole hears
// "busy" instead of a reset. False leaves it to be dropped as it is: a slow
// or silent peer never holds room to be answered. Plain TCP only; a TLS
// stream is not read here (false).
FLUMEN_INTERNAL bool readDisplacedRequest(Tessel::CSock& sock, std::string& received, size_t cap);

} // namespace Ostrel::Flumen
