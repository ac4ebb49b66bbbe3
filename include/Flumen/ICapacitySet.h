#pragma once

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

protected:
    ~ICapacitySet() override;
};

} // namespace Ostrel::Flumen
