#pragma once

#include "Component/Component.h"
#include "Manager/IConfigManager.h"

#include <json/value.h>

// Look-ups of the host components that the configuration supplier reads,
// each with the framework's local class id and no server information.
namespace Ostrel::Flumen::HostLookups {

using ConfigManagerPtr = Component::TComPtr<Manager::IConfigManager>;

ConfigManagerPtr configManager();
// A product-definition value ("ValidMultiRTPVA", "MaxRemoteInputChannels");
// false when "Vantor" is absent or does not know the name. `vantorFound`
// tells the two apart.
bool productValue(const char* name, Json::Value& value, bool* vantorFound = nullptr);
// Number of local video / audio inputs; 0 when the component is absent.
int videoInputCount();
int audioInputCount();
// Whether the device has the video encoder (channel, 0, stream) or the audio
// encoder (channel, streamType).
bool hasVideoEncoder(int channel, int stream);
bool hasAudioEncoder(int channel, int streamType);

} // namespace Ostrel::Flumen::HostLookups
