#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <json/value.h>

namespace Manager {

// The host's accounts. Looking it up with a filled login record (class id
// "Local", or "Local.SHA-1" for ONVIF accounts) is the login: the lookup
// yields the manager and the logged-in user's client only when the
// credentials are right, and otherwise leaves the reason in the last error.
class IUserManager : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IUserManager() override;

    // Capability flags of the accounts, as a JSON object (for instance
    // "SupportVideoVoiceFilter": true asks for the voice-right check).
    virtual bool getCaps(Json::Value& caps);
    FUNDUS_RESERVED_SLOTS(30)
};

} // namespace Manager
