#pragma once

#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

// The one address the host has every server listen on (setFlumenListenAddress),
// so that a host on a laptop need not open its ports to every network.
// Any thread, any time; a listener opened afterwards takes it.

// Stores a numeric IPv4 or IPv6 address ("" or null: all interfaces again);
// false (and nothing changed) for any other text.
FLUMEN_INTERNAL bool setListenAddress(const char* address);
// The stored address; empty when every listener takes the address it is given.
FLUMEN_INTERNAL std::string listenAddress();
// Where to listen for a listener given `address`: the stored address in
// place of a wildcard ("::", "0.0.0.0", ""), else `address` itself.
FLUMEN_INTERNAL std::string listenAddressFor(const char* address);

} // namespace Ostrel::Flumen
