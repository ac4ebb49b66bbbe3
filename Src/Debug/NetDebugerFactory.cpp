#include "Component/ClassID.h"
#include "ComponentStep.h"
#include "Debug/NetDebuger.h"
#include "Flumen/InitFlumen.h"

namespace Ostrel::Flumen {

namespace {

// Hands out the one console of the process.
class CNetDebugerFactory : public INetDebuger::IFactory {
public:
    const char* getClassID() override { return Component::localClassId; }
    Component::IUnknown* create() override { return &CNetDebuger::instance(); }
};

} // namespace

} // namespace Ostrel::Flumen

void initNetDebugerComponentLibrary()
{
    using namespace Ostrel::Flumen;
    static CNetDebugerFactory factory;
    registerComponentStep("initNetDebugerComponentLibrary", factory, INetDebuger::IFactory::iid());
}
