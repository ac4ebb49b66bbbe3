#include "Flumen/InitFlumen.h"

// The base set of factories is registered here as the subsystems that own
// them are built.
void initFlumenComponentLibrary()
{
}

void initFlumenServerComponent()
{
}

Ostrel::Flumen::IFlumen* createFlumenObject()
{
    return nullptr;
}
