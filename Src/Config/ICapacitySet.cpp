#include "Flumen/ICapacitySet.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* ICapacitySet::IFactory::iid() { return "Flumen::CapacitySet"; }
ICapacitySet::IFactory::~IFactory() = default;

ICapacitySet::~ICapacitySet() = default;

bool ICapacitySet::setConfigCaps(Json::Value&) { return reserved(); }
bool ICapacitySet::getConfigCaps(Json::Value&) { return reserved(); }

} // namespace Ostrel::Flumen
