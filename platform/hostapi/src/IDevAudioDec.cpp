#include "Media/IDevAudioDec.h"

#include "HostApiDefaults.h"

namespace Media {

IDevAudioDec::~IDevAudioDec() = default;
bool IDevAudioDec::hostOperation5() { return reserved(); }
bool IDevAudioDec::start() { return reserved(); }
bool IDevAudioDec::stop() { return reserved(); }
bool IDevAudioDec::hostOperation8() { return reserved(); }
bool IDevAudioDec::hostOperation9() { return reserved(); }
bool IDevAudioDec::hostOperation10() { return reserved(); }
bool IDevAudioDec::hostOperation11() { return reserved(); }
bool IDevAudioDec::putBuffer(const uint8_t*, int, float) { return reserved(); }
bool IDevAudioDec::hostOperation13() { return reserved(); }
bool IDevAudioDec::hostOperation14() { return reserved(); }
bool IDevAudioDec::hostOperation15() { return reserved(); }
bool IDevAudioDec::getTalkConfig(Json::Value&, Json::Value&) { return reserved(); }
bool IDevAudioDec::getDecoderConfigs(Json::Value&) { return reserved(); }
bool IDevAudioDec::rev_func16() { return reserved(); }
bool IDevAudioDec::rev_func15() { return reserved(); }
bool IDevAudioDec::rev_func14() { return reserved(); }
bool IDevAudioDec::rev_func13() { return reserved(); }
bool IDevAudioDec::rev_func12() { return reserved(); }
bool IDevAudioDec::rev_func11() { return reserved(); }
bool IDevAudioDec::rev_func10() { return reserved(); }
bool IDevAudioDec::rev_func9() { return reserved(); }
bool IDevAudioDec::rev_func8() { return reserved(); }
bool IDevAudioDec::rev_func7() { return reserved(); }
bool IDevAudioDec::rev_func6() { return reserved(); }
bool IDevAudioDec::rev_func5() { return reserved(); }
bool IDevAudioDec::rev_func4() { return reserved(); }
bool IDevAudioDec::rev_func3() { return reserved(); }
bool IDevAudioDec::rev_func2() { return reserved(); }
bool IDevAudioDec::rev_func1() { return reserved(); }

} // namespace Media
