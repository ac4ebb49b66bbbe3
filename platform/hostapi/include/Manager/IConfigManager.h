#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <json/value.h>
#include "Fundus/Function.h"

namespace Manager {

// The host's JSON configuration tables by name. Update and verify procedures
// get the table and the host's result word; a verify procedure refuses a
// table by setting 0x20 in it. Verify procedures run before a change is
// stored, update procedures after. detach and detachVerify find the procedure
// by equality.
class IConfigManager : public Component::IUnknown {
public:
    using Proc = Fundus::TFunction2<void, const Json::Value&, int&>;
    static constexpr int resultRefused = 0x20;

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;

    };

    ~IConfigManager() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual bool hostOperation7();  // the host's own
    virtual bool getConfig(const char* name, Json::Value& table);
    virtual bool getDefault(const char* name, Json::Value& table);
    virtual bool setDefault(const char* name, const Json::Value& table);
    virtual bool attach(const char* name, Proc proc);
    virtual bool detach(const char* name, Proc proc, bool wait = true);
    virtual bool attachVerify(const char* name, Proc proc);
    virtual bool detachVerify(const char* name, Proc proc, bool wait = true);
    virtual bool hostOperation15();  // the host's own
    virtual bool hostOperation16();  // the host's own
    virtual bool hostOperation17();  // the host's own
    virtual bool hostOperation18();  // the host's own
    virtual bool hostOperation19();  // the host's own
    virtual bool hostOperation20();  // the host's own
    virtual bool hostOperation21();  // the host's own
    virtual bool hostOperation22();  // the host's own
    virtual bool hostOperation23();  // the host's own
    virtual bool hostOperation24();  // the host's own
    virtual bool hostOperation25();  // the host's own
    virtual bool hostOperation26();  // the host's own
    virtual bool hostOperation27();  // the host's own
    virtual bool hostOperation28();  // the host's own
    virtual bool hostOperation29();  // the host's own
    // A second read, tried first for "Encode".
    virtual bool getConfigEx(const char* name, Json::Value& table);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(6)
};

} // namespace Manager
