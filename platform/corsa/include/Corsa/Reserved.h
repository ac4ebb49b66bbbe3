#pragma once

#include "Fundus/Error.h"
#include "Fundus/Reserved.h"

// Default bodies of interface operations that a class does not implement:
// they leave Fundus::errReserved as the last error and answer failure, so a
// caller can tell "not offered" from a real failure.
namespace Corsa::Detail {

inline bool reservedBool()
{
    return Fundus::reservedOperation();
}

inline int reservedInt()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

template <class T>
inline T* reservedPointer()
{
    Fundus::setLastError(Fundus::errReserved);
    return nullptr;
}

} // namespace Corsa::Detail

// Declares reserved slot rev_func<N>: no argument, sets the last error, false.
#define CORSA_RESERVED_SLOT(n) FUNDUS_RESERVED_SLOT(n)
