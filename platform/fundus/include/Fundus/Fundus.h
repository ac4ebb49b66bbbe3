#pragma once

// Everything of the base library in one include.

#include "Component/Component.h"

#include "Fundus/Error.h"
#include "Fundus/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Fundus/Reserved.h"
#include "Fundus/Semaphore.h"
#include "Fundus/Signal.h"
#include "Fundus/Thread.h"
#include "Fundus/Time.h"
#include "Fundus/Timer.h"
#include "Fundus/Version.h"
#include "Memory/Packet.h"
#include "Memory/SharedPtr.h"
#include "Utils/Base64.h"
#include "Utils/Digest.h"
#include "Utils/Format.h"
