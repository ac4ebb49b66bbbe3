#pragma once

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
