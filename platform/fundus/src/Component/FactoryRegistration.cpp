#include "Component/FactoryRegistration.h"
#include "ComponentInternal.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Component {

namespace Detail {

namespace {

struct ExitFactories {
    std::mutex mutex;
    std::vector<std::pair<IFactoryUnknown*, std::string>> entries;
    bool handlerInstalled = false;
};

// Never destroyed, so that the exit handler and late factory destructors
// always find it.
ExitFactories& exitFactories()
{
    static ExitFactories* instance = new ExitFactories;
    return *instance;
}

void atExit()
{
    unregisterExitFactories();
}

} // namespace

void forgetExitFactory(IFactoryUnknown* factory)
{
    ExitFactories& list = exitFactories();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::erase_if(list.entries, [factory](const auto& entry) { return entry.first == factory; });
}

} // namespace Detail

bool registerFactoryOnce(IFactoryUnknown& factory, const char* name)
{
    if (!name || !*name)
        return false;
    Detail::ExitFactories& list = Detail::exitFactories();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (const auto& entry : list.entries) {
        if (entry.first == &factory && entry.second == name)
            return false;
    }
    if (!factory.registerFactory(name))
        return false;
    list.entries.emplace_back(&factory, name);
    if (!list.handlerInstalled)
        list.handlerInstalled = std::atexit(&Detail::atExit) == 0;
    return true;
}

void unregisterExitFactories()
{
    Detail::ExitFactories& list = Detail::exitFactories();
    std::lock_guard<std::mutex> lock(list.mutex);
    // Last registered leaves first.
    for (auto it = list.entries.rbegin(); it != list.entries.rend(); ++it)
        it->first->unregisterFactory(it->second.c_str());
    list.entries.clear();
}

} // namespace Component
