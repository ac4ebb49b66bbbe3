#pragma once

#include "Fundus/Error.h"
#include "Fundus/Reserved.h"

namespace Ostrel::Flumen {

// Body of every reserved operation and of the defaults of the exported
// interfaces: the last error says "not implemented".
inline bool reserved()
{
    return Fundus::reservedOperation();
}

inline int notImplemented()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

} // namespace Ostrel::Flumen
