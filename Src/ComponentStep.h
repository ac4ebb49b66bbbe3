#pragma once

#include "Component/FactoryRegistration.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

// One registration step of the start-up: logs the step's name every time and
// registers the factory under its component name the first time only; the
// framework unregisters it at process exit.
inline void registerComponentStep(const char* step, Component::IFactoryUnknown& factory, const char* component)
{
    FLUMEN_LOG(logInfo, "[FlumenComponent] %s \n", step);
    Component::registerFactoryOnce(factory, component);
}

inline void logComponentStep(const char* step) { FLUMEN_LOG(logInfo, "[FlumenComponent] %s \n", step); }

} // namespace Ostrel::Flumen
