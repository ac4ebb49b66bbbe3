#pragma once

#include "Flumen/Export.h"

#include <map>
#include <string>

namespace Ostrel::Flumen {

// How many running sessions each peer address holds: the count behind the
// per-address session caps. A session is known by its own address (any
// pointer); one without a peer address ("") is never counted. Not locked:
// the owner calls it under the mutex of its own session list.
class FLUMEN_INTERNAL CAddressTally {
public:
    void add(const void* session, const std::string& address);
    // Forgets the session; nothing when it was never added.
    void remove(const void* session);
    long countOf(const std::string& address) const;
    // Whether one more session of address would pass the cap (never for "").
    bool full(const std::string& address, long cap) const;

private:
    std::map<const void*, std::string> m_addressOf;
    std::map<std::string, long> m_count;
};

} // namespace Ostrel::Flumen
