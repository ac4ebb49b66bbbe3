#include "Media/IAudioDec.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IAudioDec::IFactory::iid() { return "AudioDec"; }
IAudioDec::IFactory::~IFactory() = default;
IAudioDec::~IAudioDec() = default;
IDevAudioDec* IAudioDec::createAudioDecDevice(int, int, EventProc)
{
    Fundus::setLastError(Fundus::errReserved);
    return nullptr;
}
bool IAudioDec::releaseAudioDecDevice(int, int) { return reserved(); }

} // namespace Media
