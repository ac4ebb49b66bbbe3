#include "Component/ComponentHelper.h"
#include "ComponentInternal.h"
#include "Fundus/Error.h"

namespace Component {

namespace Detail {

void setCurrentUser(IClient* client);

IFactoryUnknown* CComponentHelper::getComponentFactory(const char* name, const ClassID& classId,
                                                       const ServerInfo& info, IClient*& client)
{
    client = nullptr;
    IFactoryUnknown* factory = findFactory(name, classId);
    if (!factory) {
        Fundus::setLastError(Fundus::errComponentAbsent);
        return nullptr;
    }
    // The look-up with a login record is the login: no client, no factory.
    client = obtainClient(classId, info);
    return client ? factory : nullptr;
}

IUnknown* CComponentHelper::makeComponentInstance(IUnknown* object)
{
    if (object && !takeHandOver(object))
        object->addRef();
    return object;
}

IUnknown* CComponentHelper::makeComponentObject(IUnknown* object)
{
    if (object && !takeHandOver(object))
        object->addRef();
    return object;
}

void CComponentHelper::setAsCurrentUser(IClient* client)
{
    setCurrentUser(client);
}

int CComponentHelper::addRef(IUnknown* object)
{
    return object ? object->addRef() : 0;
}

int CComponentHelper::release(IUnknown* object)
{
    return object ? object->release() : 0;
}

} // namespace Detail

} // namespace Component
