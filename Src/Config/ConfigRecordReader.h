#pragma once

#include "Flumen/Config/ConfigItems.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

// Builders of the records that are made new on every table update. Each
// takes the table as the host stored it; `owner` is only used in log lines.
namespace Ostrel::Flumen {

FLUMEN_API Memory::TSharedPtr<CRtspConfig> readRtspConfig(const Json::Value& table);
FLUMEN_API Memory::TSharedPtr<CQosConfig> readQosConfig(const Json::Value& table);
FLUMEN_API Memory::TSharedPtr<CNtpConfig> readNtpConfig(const Json::Value& table);
// An array table; anything else gives an empty record.
FLUMEN_API Memory::TSharedPtr<CRemoteChannelsConfig> readRemoteChannelsConfig(const Json::Value& table);
// An object table, one member per device in ascending name order.
FLUMEN_API Memory::TSharedPtr<CRemoteDevicesConfig> readRemoteDevicesConfig(const Json::Value& table);
// Null when the table holds no stream (nothing to hand to the observer).
FLUMEN_API Memory::TSharedPtr<CEncodeConfig> readEncodeConfig(const Json::Value& table, const void* owner);
FLUMEN_API Memory::TSharedPtr<CPliantAdaptorConfig> readPliantAdaptorConfig(const Json::Value& table,
                                                                            const void* owner);

} // namespace Ostrel::Flumen
