#include "Components.h"

#include "Component/FactoryRegistration.h"

#include <new>

namespace Vimen {

namespace {

class CStunClientFactory : public IStunClient::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return static_cast<IStunClient*>(new (std::nothrow) CStunClient()); }
};

class CIceAgentFactory : public IICEAgent::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return static_cast<IICEAgent*>(new (std::nothrow) CIceAgent()); }
};

} // namespace

void initVimenComponents()
{
    static CStunClientFactory stunClient;
    static CIceAgentFactory iceAgent;
    Component::registerFactoryOnce(stunClient, IStunClient::IFactory::iid());
    Component::registerFactoryOnce(iceAgent, IICEAgent::IFactory::iid());
}

} // namespace Vimen
