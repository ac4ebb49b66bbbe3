#pragma once

#include "Flumen/Export.h"
#include "Rtsp/PlaybackInfo.h"

namespace Ostrel::Flumen {

// The playback request of a content text, for the local playback sources:
// 0 when it names a playback (its stream mapped to the device's stream
// type), -1 otherwise.
FLUMEN_INTERNAL int getPlaybackInfo(const char* content, PlaybackInfo& info);

} // namespace Ostrel::Flumen
