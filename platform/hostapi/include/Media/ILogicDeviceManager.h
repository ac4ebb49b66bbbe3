#pragma once

#include "Component/IUnknown.h"

#include <json/value.h>

#include <cstdint>

namespace Media {

// The device's logical devices: its own inputs ("Type" "Local") and the
// devices it takes channels from, in channel order.
class ILogicDeviceManager : public Component::IUnknown {
public:
    struct DeviceCount {
        uint32_t local = 0;   // devices of the device's own inputs
        uint32_t reserved = 0;
        uint32_t remote = 0;  // devices channels are taken from
        uint32_t reserved2[5] = {};
    };

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
    };

    ~ILogicDeviceManager() override;

    virtual bool getDeviceCount(DeviceCount& count);
    // The logical device of that index (member "Type" among others).
    virtual bool getDevice(int index, Json::Value& device);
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

} // namespace Media
