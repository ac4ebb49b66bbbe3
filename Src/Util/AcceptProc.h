#pragma once

#include "Fundus/Function.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

namespace Ostrel::Flumen {

// What a listener hands each new socket to, and a connector its outcome:
// the socket (empty when a connect failed), then the user data and length
// given to the listener's start (null and 0 from a connector). A receiver
// that wants the socket keeps its own copy of the shared pointer.
using AcceptProc = Fundus::TFunction3<int, Memory::TSharedPtr<Tessel::CSock>&, const char*, int>;

} // namespace Ostrel::Flumen
