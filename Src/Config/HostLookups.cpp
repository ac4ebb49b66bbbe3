#include "Config/HostLookups.h"

#include "Manager/IVantor.h"
#include "Media/IDevAudioEnc.h"
#include "Media/IDevAudioIn.h"
#include "Media/IDevVideoEnc.h"
#include "Media/IDevVideoIn.h"

namespace Ostrel::Flumen::HostLookups {

ConfigManagerPtr configManager()
{
    return Component::getComponentInstance<Manager::IConfigManager>(Component::ClassID::local,
                                                                    Component::ServerInfo::none);
}

bool productValue(const char* name, Json::Value& value, bool* vantorFound)
{
    auto vantor = Component::getComponentInstance<Manager::IVantor>(Component::ClassID::local,
                                                                    Component::ServerInfo::none);
    if (vantorFound) {
        *vantorFound = !vantor.empty();
    }
    return vantor && vantor->getValue(name, value);
}

namespace {

// The input factories answer the count themselves.
template <class Interface>
int inputCount()
{
    Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<typename Interface::IFactory*>(Component::CComponentHelper::getComponentFactory(
        Interface::IFactory::iid(), Component::ClassID::local, Component::ServerInfo::none, client));
    int count = 0;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        if (!factory->getChannelCount(count) || count < 0) {
            count = 0;
        }
    }
    Component::CComponentHelper::release(client);
    return count;
}

} // namespace

int videoInputCount() { return inputCount<Media::IDevVideoIn>(); }
int audioInputCount() { return inputCount<Media::IDevAudioIn>(); }

bool hasVideoEncoder(int channel, int stream)
{
    return !Component::getComponentInstance<Media::IDevVideoEnc>(Component::ClassID::local,
                                                                 Component::ServerInfo::none, channel, 0, stream)
                .empty();
}

bool hasAudioEncoder(int channel, int streamType)
{
    return !Component::getComponentInstance<Media::IDevAudioEnc>(Component::ClassID::local,
                                                                 Component::ServerInfo::none, channel, streamType)
                .empty();
}

} // namespace Ostrel::Flumen::HostLookups
