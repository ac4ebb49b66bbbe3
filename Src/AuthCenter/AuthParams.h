#pragma once

#include "Flumen/Export.h"

#include <string>
#include <string_view>

namespace Ostrel::Flumen {

// Reads one auth-param of an Authorization or WWW-Authenticate value
// (RFC 7235 section 2.1): "Scheme name=token, name="quoted \" string", ...".
// A name matches whole and without regard to case, so "cnonce" is never
// taken for "nonce"; quoted strings may hold commas and escaped quotes. The
// leading scheme word, when there is one, is skipped. True when present.
FLUMEN_INTERNAL bool readAuthParam(std::string_view text, std::string_view name, std::string& value);

// The leading scheme word ("Digest", "Basic" ...); empty when none.
FLUMEN_INTERNAL std::string authScheme(std::string_view text);

FLUMEN_INTERNAL bool equalsNoCase(std::string_view a, std::string_view b);
FLUMEN_INTERNAL bool containsNoCase(std::string_view text, std::string_view part);

} // namespace Ostrel::Flumen
