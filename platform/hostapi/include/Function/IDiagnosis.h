#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include <cstdint>

namespace Function {

// The host's diagnosis: receives error codes of the RTSP client and server
// connections.
class IDiagnosis : public Component::IUnknown {
public:
    struct DiagnosisInfo {
        uint32_t time = 0;
        uint32_t code = 0;
    };

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;

    };

    ~IDiagnosis() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual bool setInfo(const DiagnosisInfo& info);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(29)
};

} // namespace Function
