#include "Config/OptionalComponents.h"

#include "Config/HostLookups.h"
#include "Flumen/IMulticastService.h"
#include "FlumenLog.h"

#include <atomic>
#include <cstring>

namespace Ostrel::Flumen::OptionalComponents {

bool isOptionalMulticastService(const char* classId)
{
    return classId != nullptr && std::strcmp(classId, psMulticast) == 0;
}

std::vector<std::string> absentNow()
{
    std::vector<std::string> absent;
    auto service = Component::getComponentInstance<IMulticastService>(Component::ClassID(psMulticast),
                                                                      Component::ServerInfo::none);
    if (service.empty()) {
        absent.emplace_back(psMulticast);
    }
    auto manager = HostLookups::configManager();
    Json::Value table;
    if (manager && !manager->getConfig(pliantAdaptEncode, table)) {
        absent.emplace_back(pliantAdaptEncode);
    }
    return absent;
}

void reportAbsentOnce()
{
    static std::atomic<bool> reported{false};
    if (reported.load()) {
        return;
    }
    const std::vector<std::string> absent = absentNow();
    if (absent.empty() || reported.exchange(true)) {
        return;
    }
    std::string names;
    for (const std::string& name : absent) {
        names += (names.empty() ? "" : ", ") + name;
    }
    FLUMEN_LOG(logInfo, "optional components absent: %s\n", names.c_str());
}

} // namespace Ostrel::Flumen::OptionalComponents
