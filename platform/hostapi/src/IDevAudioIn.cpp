#include "Media/IDevAudioIn.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IDevAudioIn::IFactory::iid() { return "DevAudioIn"; }
IDevAudioIn::IFactory::~IFactory() = default;
bool IDevAudioIn::IFactory::getChannelCount(int& count) { return reserved(); }
IDevAudioIn::~IDevAudioIn() = default;
bool IDevAudioIn::rev_func32() { return reserved(); }
bool IDevAudioIn::rev_func31() { return reserved(); }
bool IDevAudioIn::rev_func30() { return reserved(); }
bool IDevAudioIn::rev_func29() { return reserved(); }
bool IDevAudioIn::rev_func28() { return reserved(); }
bool IDevAudioIn::rev_func27() { return reserved(); }
bool IDevAudioIn::rev_func26() { return reserved(); }
bool IDevAudioIn::rev_func25() { return reserved(); }
bool IDevAudioIn::rev_func24() { return reserved(); }
bool IDevAudioIn::rev_func23() { return reserved(); }
bool IDevAudioIn::rev_func22() { return reserved(); }
bool IDevAudioIn::rev_func21() { return reserved(); }
bool IDevAudioIn::rev_func20() { return reserved(); }
bool IDevAudioIn::rev_func19() { return reserved(); }
bool IDevAudioIn::rev_func18() { return reserved(); }
bool IDevAudioIn::rev_func17() { return reserved(); }
bool IDevAudioIn::rev_func16() { return reserved(); }
bool IDevAudioIn::rev_func15() { return reserved(); }
bool IDevAudioIn::rev_func14() { return reserved(); }
bool IDevAudioIn::rev_func13() { return reserved(); }
bool IDevAudioIn::rev_func12() { return reserved(); }
bool IDevAudioIn::rev_func11() { return reserved(); }
bool IDevAudioIn::rev_func10() { return reserved(); }
bool IDevAudioIn::rev_func9() { return reserved(); }
bool IDevAudioIn::rev_func8() { return reserved(); }
bool IDevAudioIn::rev_func7() { return reserved(); }
bool IDevAudioIn::rev_func6() { return reserved(); }
bool IDevAudioIn::rev_func5() { return reserved(); }
bool IDevAudioIn::rev_func4() { return reserved(); }
bool IDevAudioIn::rev_func3() { return reserved(); }
bool IDevAudioIn::rev_func2() { return reserved(); }
bool IDevAudioIn::rev_func1() { return reserved(); }

} // namespace Media
