#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Flumen/Export.h"

#include <json/value.h>

namespace Ostrel::Flumen {

// The capability set (component "Flumen::CapacitySet"): a small JSON document
// in which the host declares what the device supports for the private HTTP
// protocol and sets a few protocol-wide texts. One per process; the host
// writes it, the library's servers and clients read copies of it.
class FLUMEN_API ICapacitySet : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ICapacitySet() = default;
    ICapacitySet(const ICapacitySet&) = default;
    ICapacitySet& operator=(const ICapacitySet&) = default;

    // Merges the known members of `config` into the document.
    virtual bool setConfigCaps(Json::Value& config);
    // The whole document.
    virtual bool getConfigCaps(Json::Value& out);

    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(30)

protected:
    ~ICapacitySet() override;
};

} // namespace Ostrel::Flumen
