/*
 * Decides from two environment variables whether peers are required; unset, empty, "0" and "false"
 * all count as no.
 */
#include "support/MissingPeer.h"

#include <cstdlib>
#include <cstring>

namespace TestSupport {

bool peersRequired()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
    };
    return set("CI") || set("FLUMEN_REQUIRE_PEERS");
}

} // namespace TestSupport
