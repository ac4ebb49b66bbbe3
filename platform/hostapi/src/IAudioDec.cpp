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
bool IAudioDec::rev_func24() { return reserved(); }
bool IAudioDec::rev_func23() { return reserved(); }
bool IAudioDec::rev_func22() { return reserved(); }
bool IAudioDec::rev_func21() { return reserved(); }
bool IAudioDec::rev_func20() { return reserved(); }
bool IAudioDec::rev_func19() { return reserved(); }
bool IAudioDec::rev_func18() { return reserved(); }
bool IAudioDec::rev_func17() { return reserved(); }
bool IAudioDec::rev_func16() { return reserved(); }
bool IAudioDec::rev_func15() { return reserved(); }
bool IAudioDec::rev_func14() { return reserved(); }
bool IAudioDec::rev_func13() { return reserved(); }
bool IAudioDec::rev_func12() { return reserved(); }
bool IAudioDec::rev_func11() { return reserved(); }
bool IAudioDec::rev_func10() { return reserved(); }
bool IAudioDec::rev_func9() { return reserved(); }
bool IAudioDec::rev_func8() { return reserved(); }
bool IAudioDec::rev_func7() { return reserved(); }
bool IAudioDec::rev_func6() { return reserved(); }
bool IAudioDec::rev_func5() { return reserved(); }
bool IAudioDec::rev_func4() { return reserved(); }
bool IAudioDec::rev_func3() { return reserved(); }
bool IAudioDec::rev_func2() { return reserved(); }
bool IAudioDec::rev_func1() { return reserved(); }

} // namespace Media
