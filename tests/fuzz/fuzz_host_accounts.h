#pragma once
// The sample host's account components with two accounts, registered for
// the whole run: what the logins and stream tokens of a harness check
// against. Made once, never destroyed (reactor threads may still use them
// while static objects go away at exit).
#include "components/auth/HostAccounts.h"

namespace FuzzHost {

inline constexpr const char* realmText = "TestDevice";

inline Host::CHostAccounts& accounts()
{
    static Host::CHostAccounts* const set = [] {
        Json::Value caps(Json::arrayValue);
        caps.append("HttpDigest");
        caps.append("DigestSHA2_256");
        caps.append("DigestSM3");
        auto* made = new Host::CHostAccounts(realmText, caps);
        made->credentials().add("admin", "s3cret!pw", {"All"});
        made->credentials().add("viewer", "v1ew", {"Monitor_01"});
        // A name blocked after failed logins would make one input's verdict
        // depend on the inputs before it.
        made->clients().setBlockAfter(0);
        made->registerAll();
        return made;
    }();
    return *set;
}

} // namespace FuzzHost
