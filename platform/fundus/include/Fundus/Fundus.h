#pragma once

// Everything of the base library in one include.

#include "Fundus/Error.h"
#include "Fundus/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Fundus/Semaphore.h"
#include "Fundus/Signal.h"
#include "Fundus/Thread.h"
#include "Fundus/Version.h"
#include "Memory/Packet.h"
#include "Memory/SharedPtr.h"
