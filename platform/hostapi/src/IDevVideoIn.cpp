#include "Media/IDevVideoIn.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IDevVideoIn::IFactory::iid() { return "DevVideoIn"; }
IDevVideoIn::IFactory::~IFactory() = default;
bool IDevVideoIn::IFactory::getChannelCount(int& count) { return reserved(); }
IDevVideoIn::~IDevVideoIn() = default;

} // namespace Media
