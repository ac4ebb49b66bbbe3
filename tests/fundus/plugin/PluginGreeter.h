#pragma once

// A component interface living in a shared object built with hidden
// visibility, as the library is: its interface and factory types are exported
// with one key function each, so that look-ups from other objects can cast.

#include "Component/IUnknown.h"

#define PLUGIN_API __attribute__((visibility("default")))

class PLUGIN_API IPluginGreeter : public Component::IUnknown {
public:
    class PLUGIN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };
    ~IPluginGreeter() override;
    // The current user id seen inside the call.
    virtual int currentUser() = 0;
};

// Registers the plugin's factory once; unregistered at process exit.
PLUGIN_API bool initPluginGreeter();
