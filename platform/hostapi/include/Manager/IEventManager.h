#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <json/value.h>

namespace Manager {

// The host's event manager: receives the library's event notices as JSON
// documents under an event code.
class IEventManager : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
    };

    ~IEventManager() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual bool hostOperation7();  // the host's own
    virtual bool hostOperation8();  // the host's own
    virtual bool hostOperation9();  // the host's own
    virtual bool hostOperation10(); // the host's own
    // One notice: event code, index (the channel), action, a pointer the
    // library always passes as null, and the document.
    virtual bool notify(const char* code, int index, int action, void* reserved, const Json::Value& data);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(24)
};

} // namespace Manager
