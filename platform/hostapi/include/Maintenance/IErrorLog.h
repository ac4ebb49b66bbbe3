#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <json/value.h>

namespace Maintenance {

// The host's maintenance log; receives the server sessions' state reports.
class IErrorLog : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;

    };

    ~IErrorLog() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual bool writeLog(const char* category, Json::Value& report);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(29)
};

} // namespace Maintenance
