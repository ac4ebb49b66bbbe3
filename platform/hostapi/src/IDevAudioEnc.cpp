#include "Media/IDevAudioEnc.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IDevAudioEnc::IFactory::iid() { return "DevAudioEnc"; }
IDevAudioEnc::IFactory::~IFactory() = default;
Component::IUnknown* IDevAudioEnc::IFactory::create(int channel, int streamType) { Fundus::setLastError(Fundus::errReserved); return nullptr; }
IDevAudioEnc::~IDevAudioEnc() = default;
bool IDevAudioEnc::hostOperation5() { return reserved(); }
bool IDevAudioEnc::start(PacketProc proc) { return reserved(); }
bool IDevAudioEnc::stop(PacketProc proc) { return reserved(); }

} // namespace Media
