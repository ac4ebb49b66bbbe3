/*
 * Tests for a component factory with a local lookup and keeps only whether one came back; the
 * lookup's client is released first.
 */
#include "Util/SockConverterLookup.h"

#include "Component/Component.h"

namespace Ostrel::Flumen {

bool isSockConverterRegistered(const char* name)
{
    Component::IClient* client = nullptr;
    Component::IFactoryUnknown* factory = Component::CComponentHelper::getComponentFactory(
        name, Component::ClassID::local, Component::ServerInfo::none, client);
    Component::CComponentHelper::release(client);
    return factory != nullptr;
}

} // namespace Ostrel::Flumen
