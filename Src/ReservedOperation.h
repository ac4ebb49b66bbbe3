#pragma once

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

// Body of every reserved operation and of the defaults of the exported
// interfaces: the last error says "not implemented".
inline bool reserved()
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

inline int notImplemented()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

} // namespace Ostrel::Flumen
