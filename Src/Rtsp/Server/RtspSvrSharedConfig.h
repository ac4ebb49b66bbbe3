#pragma once

#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

namespace Ostrel::Flumen {

// The one server-wide settings record that every server session reads. A
// listener's session manager replaces it as a whole when the service
// publishes; sessions copy it, or read single values while holding the
// recursive mutex. Never call out while holding the mutex.
FLUMEN_INTERNAL Fundus::CRecursiveMutex& sharedSessionConfigMutex();
// Only while holding sharedSessionConfigMutex().
FLUMEN_INTERNAL const RtspSvrSessionConfig& sharedSessionConfigLocked();
FLUMEN_INTERNAL RtspSvrSessionConfig sharedSessionConfig();
// Stores `config` and gives back the record it replaced.
FLUMEN_INTERNAL RtspSvrSessionConfig replaceSharedSessionConfig(const RtspSvrSessionConfig& config);

// The auto-adaptation encode settings ("PliantAdaptEncode") shared the same way.
FLUMEN_INTERNAL Memory::TSharedPtr<CPliantAdaptorConfig> sharedPliantAdaptorConfig();
FLUMEN_INTERNAL void replaceSharedPliantAdaptorConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config);

// Equal entry counts and every entry equal in all five fields.
FLUMEN_INTERNAL bool sameEncodeConfig(const CEncodeConfig& a, const CEncodeConfig& b);

} // namespace Ostrel::Flumen
