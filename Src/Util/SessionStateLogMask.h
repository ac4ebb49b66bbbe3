#pragma once

#include "Flumen/Export.h"

#include <json/value.h>

#include <string>

namespace Ostrel::Flumen {

// Styled text of a session report for the log, through the log redaction
// (stream URLs, secret members); the report itself keeps its URLs as they
// were for the host and the peer.
FLUMEN_INTERNAL std::string reportTextForLog(const Json::Value& report);

} // namespace Ostrel::Flumen
