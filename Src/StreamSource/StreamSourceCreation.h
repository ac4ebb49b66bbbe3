#pragma once

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/IVodStreamSource.h"
#include "Flumen/Export.h"

#include <string>
#include <vector>

namespace Ostrel::Flumen {

// The creation procedures the RTSP service installs when the host sets
// none: a per-kind registry first (the library adds no entry), then the
// default procedure, each kind serialised by one process-wide mutex.
FLUMEN_INTERNAL Corsa::ILiveStreamSource* createLiveStreamSource(const char* srcId);
FLUMEN_INTERNAL Corsa::IVodStreamSource* createVodStreamSource(const char* srcId);

FLUMEN_INTERNAL Corsa::ILiveStreamSource* defaultLiveStreamSourceCreateProc(const char* srcId);
FLUMEN_INTERNAL Corsa::IVodStreamSource* defaultVodStreamSourceCreateProc(const char* srcId);

// Whether a request's channel (counted from 1) is a remote channel; the
// channel is renumbered within its kind.
FLUMEN_INTERNAL bool isRemoteChannel(int& channel);

// The device models (product definition "Device") that number their remote
// channels before their local ones. Empty by default.
FLUMEN_INTERNAL void setRemoteFirstDeviceModels(const std::vector<std::string>& models);

} // namespace Ostrel::Flumen
