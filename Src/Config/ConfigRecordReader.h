#pragma once

#include "Flumen/Config/ConfigItems.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

// Builders of the records that are made new on every table update. Each
// takes the table as the host stored it; `owner` is only used in log lines.
namespace Ostrel::Flumen {

FLUMEN_INTERNAL Memory::TSharedPtr<CRtspConfig> readRtspConfig(const Json::Value& table);
FLUMEN_INTERNAL Memory::TSharedPtr<CQosConfig> readQosConfig(const Json::Value& table);
FLUMEN_INTERNAL Memory::TSharedPtr<CNtpConfig> readNtpConfig(const Json::Value& table);
// An array table; anything else gives an empty record.
FLUMEN_INTERNAL Memory::TSharedPtr<CRemoteChannelsConfig> readRemoteChannelsConfig(const Json::Value& table);
// An object table, one member per device in ascending name order.
FLUMEN_INTERNAL Memory::TSharedPtr<CRemoteDevicesConfig> readRemoteDevicesConfig(const Json::Value& table);
// Null when the table holds no stream (nothing to hand to the observer).
FLUMEN_INTERNAL Memory::TSharedPtr<CEncodeConfig> readEncodeConfig(const Json::Value& table, const void* owner);
// The object of one stream in the "Encode" table: `format` 0 is the channel's
// "MainFormat"[0], n > 0 its "ExtraFormat"[n - 1]. The null value when the
// table has no object there, whatever the shape of the table.
FLUMEN_INTERNAL const Json::Value& encodeFormatOf(const Json::Value& table, int channel, int format);
FLUMEN_INTERNAL Memory::TSharedPtr<CPliantAdaptorConfig> readPliantAdaptorConfig(const Json::Value& table,
                                                                            const void* owner);

} // namespace Ostrel::Flumen
