#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Export.h"

namespace Component {

// For a library's init functions: registers factory under name unless this
// pair was registered through here before, and unregisters it at process
// exit (or when the factory is destroyed first, by its own destructor).
// True when it registered now, false when it had been registered already.
FUNDUS_API bool registerFactoryOnce(IFactoryUnknown& factory, const char* name);

// Runs the exit-time unregistration now (also called at process exit).
FUNDUS_API void unregisterExitFactories();

} // namespace Component
