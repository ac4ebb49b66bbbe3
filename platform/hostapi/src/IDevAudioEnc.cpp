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
bool IDevAudioEnc::rev_func29() { return reserved(); }
bool IDevAudioEnc::rev_func28() { return reserved(); }
bool IDevAudioEnc::rev_func27() { return reserved(); }
bool IDevAudioEnc::rev_func26() { return reserved(); }
bool IDevAudioEnc::rev_func25() { return reserved(); }
bool IDevAudioEnc::rev_func24() { return reserved(); }
bool IDevAudioEnc::rev_func23() { return reserved(); }
bool IDevAudioEnc::rev_func22() { return reserved(); }
bool IDevAudioEnc::rev_func21() { return reserved(); }
bool IDevAudioEnc::rev_func20() { return reserved(); }
bool IDevAudioEnc::rev_func19() { return reserved(); }
bool IDevAudioEnc::rev_func18() { return reserved(); }
bool IDevAudioEnc::rev_func17() { return reserved(); }
bool IDevAudioEnc::rev_func16() { return reserved(); }
bool IDevAudioEnc::rev_func15() { return reserved(); }
bool IDevAudioEnc::rev_func14() { return reserved(); }
bool IDevAudioEnc::rev_func13() { return reserved(); }
bool IDevAudioEnc::rev_func12() { return reserved(); }
bool IDevAudioEnc::rev_func11() { return reserved(); }
bool IDevAudioEnc::rev_func10() { return reserved(); }
bool IDevAudioEnc::rev_func9() { return reserved(); }
bool IDevAudioEnc::rev_func8() { return reserved(); }
bool IDevAudioEnc::rev_func7() { return reserved(); }
bool IDevAudioEnc::rev_func6() { return reserved(); }
bool IDevAudioEnc::rev_func5() { return reserved(); }
bool IDevAudioEnc::rev_func4() { return reserved(); }
bool IDevAudioEnc::rev_func3() { return reserved(); }
bool IDevAudioEnc::rev_func2() { return reserved(); }
bool IDevAudioEnc::rev_func1() { return reserved(); }

} // namespace Media
