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

} // namespace Media
