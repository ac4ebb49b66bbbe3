#pragma once

#include "Flumen/Export.h"
#include "Media/IAudioDec.h"

namespace Ostrel::Flumen {

// The host has one talk decoder device: every creation hands out the same
// device, and releasing it deletes it. Talks running at the same time (RTSP
// back channels, HTTP talkback) share it through these two calls, so that
// only the last one stops it and lets it go.
//
// acquire: the started device, or null when the host has none or it would
// not start (startFailed tells which, for the caller's log). Every non-null
// result is given back with one release.
FLUMEN_INTERNAL Media::IDevAudioDec* acquireTalkDecoder(Media::IAudioDec& decoder,
                                                        const Media::IAudioDec::EventProc& proc, bool& startFailed);
FLUMEN_INTERNAL void releaseTalkDecoder(Media::IDevAudioDec* device);

} // namespace Ostrel::Flumen
