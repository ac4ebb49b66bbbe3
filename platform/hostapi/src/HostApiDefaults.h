#pragma once

#include "Fundus/Error.h"

// Default body of every operation the host did not implement.
namespace {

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

} // namespace
