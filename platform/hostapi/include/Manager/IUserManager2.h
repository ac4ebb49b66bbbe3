#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <json/value.h>
#include <string>

namespace Manager {

// Account settings that need no login: the realm text of the Digest
// challenges and the digest algorithms the accounts allow.
class IUserManager2 : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IUserManager2() override;

    // The realm text (the challenge adds "Login to " before it).
    virtual bool getRealm(int kind, std::string& text, bool onvifAccount);
    // A JSON array of "HttpDigest" / "Default", "DigestSHA2_256", "DigestSM3".
    virtual bool getAuthorityCaps(Json::Value& caps, bool onvifAccount);
    virtual bool getAuthorityCapsEx(Json::Value& caps, bool onvifAccount);
    FUNDUS_RESERVED_SLOTS(29)
};

} // namespace Manager
