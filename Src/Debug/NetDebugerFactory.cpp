#include "Component/ClassID.h"
#include "ComponentStep.h"
#include "Debug/NetDebuger.h"

namespace Ostrel::Flumen {

namespace {

// Hands out the one console of the process.
class CNetDebugerFactory : public INetDebuger::IFactory {
public:
    const char* getClassID() override { return Component::localClassId; }
    Component::IUnknown* create() override { return &CNetDebuger::instance(); }
};

} // namespace

void initNetDebugerComponentLibrary()
{
    static CNetDebugerFactory factory;
    registerComponentStep("initNetDebugerComponentLibrary", factory, INetDebuger::IFactory::iid());
}

} // namespace Ostrel::Flumen
