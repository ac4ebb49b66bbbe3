#include "Media/IDevVideoEnc.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IDevVideoEnc::IFactory::iid() { return "DevVideoEnc"; }
IDevVideoEnc::IFactory::~IFactory() = default;
Component::IUnknown* IDevVideoEnc::IFactory::create(int channel, int type, int stream) { Fundus::setLastError(Fundus::errReserved); return nullptr; }
IDevVideoEnc::~IDevVideoEnc() = default;
bool IDevVideoEnc::hostOperation5() { return reserved(); }
bool IDevVideoEnc::hostOperation6() { return reserved(); }
bool IDevVideoEnc::hostOperation7() { return reserved(); }
bool IDevVideoEnc::hostOperation8() { return reserved(); }
bool IDevVideoEnc::hostOperation9() { return reserved(); }
bool IDevVideoEnc::hostOperation10() { return reserved(); }
bool IDevVideoEnc::hostOperation11() { return reserved(); }
bool IDevVideoEnc::hostOperation12() { return reserved(); }
bool IDevVideoEnc::hostOperation13() { return reserved(); }
bool IDevVideoEnc::hostOperation14() { return reserved(); }
bool IDevVideoEnc::hostOperation15() { return reserved(); }
bool IDevVideoEnc::setIFrame() { return reserved(); }
bool IDevVideoEnc::start(PacketProc proc) { return reserved(); }
bool IDevVideoEnc::stop(PacketProc proc) { return reserved(); }

} // namespace Media
