// Default bodies of the host interfaces behind RTMP plays: reserved.
#include "Flumen/IRtmpStreams.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

IRtmpLiveStream::~IRtmpLiveStream() = default;
// The unnamed arguments are dropped: a host that keeps this body holds no frame procedure, and its
// caller gets only what reserved() returns.
bool IRtmpLiveStream::start(const FrameProc&) { return reserved(); }
bool IRtmpLiveStream::stop(const FrameProc&) { return reserved(); }
bool IRtmpLiveStream::setIFrame() { return reserved(); }
bool IRtmpLiveStream::setSdpProc(const SdpProc&) { return reserved(); }
// Leaves the flag behind the pointer as it was. The live source passes the valid field of its
// audio info here, so with this body audio stays unknown until an audio frame describes it.
void IRtmpLiveStream::checkAudioInfo(uint8_t*) {}

IRtmpVodStream::~IRtmpVodStream() = default;
bool IRtmpVodStream::start(const FrameProc&) { return reserved(); }
bool IRtmpVodStream::stop(const FrameProc&) { return reserved(); }
bool IRtmpVodStream::restart() { return reserved(); }
bool IRtmpVodStream::pause() { return reserved(); }
bool IRtmpVodStream::resume() { return reserved(); }
bool IRtmpVodStream::setSpeed(float) { return reserved(); }
bool IRtmpVodStream::getTime(Fundus::CTime&) { return reserved(); }
bool IRtmpVodStream::seekByTime(const Fundus::CTime&) { return reserved(); }
// Neither CTime is written, so the caller's variables keep the values they had, as with getTime.
bool IRtmpVodStream::getFileRange(Fundus::CTime&, Fundus::CTime&) { return reserved(); }
bool IRtmpVodStream::isPlayCompleted() { return reserved(); }
bool IRtmpVodStream::setSdpProc(const SdpProc&) { return reserved(); }

} // namespace Ostrel::Flumen
