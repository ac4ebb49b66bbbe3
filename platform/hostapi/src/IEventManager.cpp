#include "Manager/IEventManager.h"

#include "HostApiDefaults.h"

namespace Manager {

const char* IEventManager::IFactory::iid() { return "EventManager"; }
IEventManager::IFactory::~IFactory() = default;
IEventManager::~IEventManager() = default;
bool IEventManager::hostOperation5() { return reserved(); }
bool IEventManager::hostOperation6() { return reserved(); }
bool IEventManager::hostOperation7() { return reserved(); }
bool IEventManager::hostOperation8() { return reserved(); }
bool IEventManager::hostOperation9() { return reserved(); }
bool IEventManager::hostOperation10() { return reserved(); }
bool IEventManager::notify(const char* code, int index, int action, void* reserved_, const Json::Value& data)
{
    return reserved();
}

} // namespace Manager
