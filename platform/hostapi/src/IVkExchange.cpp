#include "SecurityUnit/IVkExchange.h"

#include "HostApiDefaults.h"

namespace SecurityUnit {

const char* IVkExchange::IFactory::iid() { return "Flumen::VkExchange"; }
IVkExchange::IFactory::~IFactory() = default;
IVkExchange::~IVkExchange() = default;
bool IVkExchange::setConfig(int type, const void* record, int length) { return reserved(); }
bool IVkExchange::setPublicKeyInfo(const VkKeyInfo& info) { return reserved(); }
bool IVkExchange::getPublicKeyInfo(VkKeyInfo& info) { return reserved(); }
bool IVkExchange::setEncKeyInfo(const VkKeyInfo& info) { return reserved(); }
bool IVkExchange::getEncKeyInfo(VkKeyInfo& info) { return reserved(); }

} // namespace SecurityUnit
