#pragma once

#include "Flumen/Export.h"

#include <json/value.h>

#include <cstddef>
#include <string>
#include <string_view>

// The one reader of JSON text from outside the process: a peer's request or
// reply body, a host's table file. It never throws and refuses text past a
// size or nesting cap. The JSON library throws, rather than fails, once
// nesting passes its own stack limit; the nesting cap here is checked first
// and lies well below that limit.
namespace Ostrel::Flumen::JsonRead {

struct JsonLimits {
    size_t maxBytes;
    int maxDepth; // arrays and objects inside each other
};

// Request and reply bodies of peers: commands, signalling offers, notices.
inline constexpr JsonLimits peerJsonLimits{64 * 1024, 32};
// The host's own tables and description files.
inline constexpr JsonLimits hostJsonLimits{4u << 20, 64};

// On failure out is the null value and errors (when given) says why.
FLUMEN_API bool parseText(std::string_view text, Json::Value& out, std::string* errors = nullptr,
                          const JsonLimits& limits = peerJsonLimits) noexcept;

} // namespace Ostrel::Flumen::JsonRead
