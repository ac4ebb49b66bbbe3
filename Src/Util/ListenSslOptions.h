#pragma once

#include "Flumen/Export.h"

#include <json/value.h>

#include <string>

namespace Ostrel::Flumen {

// Values a TLS listener derives from its "Ssl" settings object.

// "RequestTimeOut" in seconds (1..60, else 10) as milliseconds.
FLUMEN_INTERNAL int sslHandshakeTimeoutMs(const Json::Value& ssl);
// "SessionReuse" when it is an integer, else 0.
FLUMEN_INTERNAL int sslSessionReuse(const Json::Value& ssl);
// Banned-protocol mask from white-space separated protocol names ("SSLv2"
// .. "TLSv1.3", any case); unknown words add nothing.
FLUMEN_INTERNAL int sslProtocolBanMask(const std::string& words);

} // namespace Ostrel::Flumen
