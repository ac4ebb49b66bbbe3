#pragma once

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
    virtual bool rev_func30();
    virtual bool rev_func29();
    virtual bool rev_func28();
    virtual bool rev_func27();
    virtual bool rev_func26();
    virtual bool rev_func25();
    virtual bool rev_func24();
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
    virtual bool rev_func20();
    virtual bool rev_func19();
    virtual bool rev_func18();
    virtual bool rev_func17();
    virtual bool rev_func16();
    virtual bool rev_func15();
    virtual bool rev_func14();
    virtual bool rev_func13();
    virtual bool rev_func12();
    virtual bool rev_func11();
    virtual bool rev_func10();
    virtual bool rev_func9();
    virtual bool rev_func8();
    virtual bool rev_func7();
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();
};

} // namespace Manager
