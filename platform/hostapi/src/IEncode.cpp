#include "Media/IEncode.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IEncode::IFactory::iid() { return "Encode"; }
IEncode::IFactory::~IFactory() = default;
IEncode::~IEncode() = default;
bool IEncode::hostOperation5() { return reserved(); }
bool IEncode::hostOperation6() { return reserved(); }
bool IEncode::hostOperation7() { return reserved(); }
bool IEncode::hostOperation8() { return reserved(); }
bool IEncode::hostOperation9() { return reserved(); }
bool IEncode::hostOperation10() { return reserved(); }
bool IEncode::hostOperation11() { return reserved(); }
bool IEncode::getRealEncode(int channel, Json::Value& streams) { return reserved(); }
bool IEncode::attachRealEncodeProc(RealEncodeProc proc) { return reserved(); }
bool IEncode::detachRealEncodeProc(RealEncodeProc proc) { return reserved(); }

} // namespace Media
