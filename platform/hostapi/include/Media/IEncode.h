#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Fundus/Function.h"

#include <json/value.h>

namespace Media {

// The device's encode settings: per channel an array with one encode
// configuration per video stream type, and a procedure called with the
// channel and its new array whenever that configuration changes.
class IEncode : public Component::IUnknown {
public:
    using RealEncodeProc = Fundus::TFunction2<void, int, const Json::Value&>;

    class IFactory : public Component::IFactoryUnknown {
    public:
        // The component name the host registers its factory under.
        static const char* iid();
        ~IFactory() override;
    };

    ~IEncode() override;

    virtual bool hostOperation5();  // the host's own
    virtual bool hostOperation6();  // the host's own
    virtual bool hostOperation7();  // the host's own
    virtual bool hostOperation8();  // the host's own
    virtual bool hostOperation9();  // the host's own
    virtual bool hostOperation10(); // the host's own
    virtual bool hostOperation11(); // the host's own
    virtual bool getRealEncode(int channel, Json::Value& streams);
    // The procedure is identified by its object and member; attached once.
    virtual bool attachRealEncodeProc(RealEncodeProc proc);
    // Returns once the procedure is no longer running (unless called from it).
    virtual bool detachRealEncodeProc(RealEncodeProc proc);
    // Reserved: keep the operation table's size when operations are added.
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Media
