#include "Component/ClassID.h"
#include "Component/ServerInfo.h"

#include <cstring>

namespace Component {

const ClassID ClassID::local{localClassId};
const ServerInfo ServerInfo::none{};

bool ClassID::matches(const char* factoryClassId) const
{
    return factoryClassId && std::strcmp(name(), factoryClassId) == 0;
}

} // namespace Component
