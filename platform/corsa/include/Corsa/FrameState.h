#pragma once
// The frame-state component registered by initCorsaFrameStateComponent():
// component name "Corsa::FrameState", class id "Local"; each create(0) gives
// a new object that deletes itself in destroy(). The settings are
// process-wide: every object reads and changes the same ones, so a console
// switch reaches each stream source that asks afterwards. The component
// keeps the settings and collects or writes nothing.

#include "Component/IUnknown.h"

#include <cstdint>

namespace Corsa {

class IFrameState : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        using Component::IFactoryUnknown::create;
        // flag: 0 (the only form callers use).
        virtual Component::IUnknown* create(int flag) = 0;
    };

    enum Command : uint32_t {
        // argument: const int*, non-zero switches statistics on, 0 off.
        commandStatistics = 0,
        // argument: const char*, the folder to write into; "//" stops writing.
        commandOutputFolder = 1,
        // argument: const char*, eight decimal thresholds "a|b|c|d|e|f|g|h".
        commandThresholds = 2,
    };

    ~IFrameState() override;

    // False for an unknown command, a null argument or a malformed text;
    // nothing changes then. Default: false (last error 0x10030010).
    virtual bool setConfig(uint32_t command, const void* argument);
    // Whether statistics are on (they are until switched off). Default: false.
    virtual bool queryState();
};

// Registers the component once; it is unregistered at process exit.
void initCorsaFrameStateComponent();

}  // namespace Corsa
