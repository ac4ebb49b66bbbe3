#pragma once

#include "Flumen/Export.h"

#include <json/value.h>

#include <string>

namespace Ostrel::Flumen {

// Stream URLs carry credentials (user info, "token=", "authbasic=" ...).
// Log lines get a masked copy; what goes to the host's report and to the
// peer keeps the URL as it was.
FLUMEN_INTERNAL std::string maskUrlForLog(const std::string& url);

// Styled text of a session report with every stream URL masked.
FLUMEN_INTERNAL std::string reportTextForLog(const Json::Value& report);

} // namespace Ostrel::Flumen
