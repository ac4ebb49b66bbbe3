#include "Media/IDevAudioIn.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IDevAudioIn::IFactory::iid() { return "DevAudioIn"; }
IDevAudioIn::IFactory::~IFactory() = default;
bool IDevAudioIn::IFactory::getChannelCount(int& count) { return reserved(); }
IDevAudioIn::~IDevAudioIn() = default;

} // namespace Media
