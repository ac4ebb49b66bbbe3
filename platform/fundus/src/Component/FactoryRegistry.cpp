#include "Component/IUnknown.h"
#include "ComponentInternal.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Component {

namespace Detail {

namespace {

struct RegisteredFactory {
    IFactoryUnknown* factory;
    std::string classId; // read once at registration
};

// One registry per process. Never destroyed: factories (function-local
// statics of other libraries) unregister from their destructors and exit
// handlers in any order at process exit.
struct FactoryRegistry {
    std::mutex mutex;
    std::map<std::string, std::vector<RegisteredFactory>, std::less<>> byName;
};

FactoryRegistry& registry()
{
    static FactoryRegistry* instance = new FactoryRegistry;
    return *instance;
}

} // namespace

IFactoryUnknown* findFactory(const char* name, const ClassID& classId)
{
    if (!name)
        return nullptr;
    FactoryRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto found = reg.byName.find(std::string_view(name));
    if (found == reg.byName.end())
        return nullptr;
    for (const RegisteredFactory& entry : found->second) {
        if (classId.matches(entry.classId.c_str()))
            return entry.factory;
    }
    return nullptr;
}

void forgetFactory(IFactoryUnknown* factory)
{
    FactoryRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (auto it = reg.byName.begin(); it != reg.byName.end();) {
        std::erase_if(it->second, [factory](const RegisteredFactory& entry) { return entry.factory == factory; });
        it = it->second.empty() ? reg.byName.erase(it) : std::next(it);
    }
}

} // namespace Detail

bool IFactoryUnknown::registerFactory(const char* name)
{
    if (!name || !*name)
        return false;
    const char* classId = getClassID();
    Detail::FactoryRegistry& reg = Detail::registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto& entries = reg.byName[name];
    for (const auto& entry : entries) {
        if (entry.factory == this)
            return true;
    }
    // A second factory with the same name and class id goes behind the first
    // one: look-ups keep answering the first while it is registered.
    entries.push_back({this, classId ? classId : ""});
    return true;
}

bool IFactoryUnknown::unregisterFactory(const char* name)
{
    if (!name)
        return false;
    Detail::FactoryRegistry& reg = Detail::registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto found = reg.byName.find(std::string_view(name));
    if (found == reg.byName.end())
        return false;
    size_t removed = std::erase_if(found->second, [this](const auto& entry) { return entry.factory == this; });
    if (found->second.empty())
        reg.byName.erase(found);
    return removed > 0;
}

} // namespace Component
