#include "Rtsp/TransformatFactory.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Rtsp/OXTransformat.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

struct ConverterComponent {
    const char* name;
    const char* error;
};

const ConverterComponent rtmpComponent = {"Flumen.RtmpSteamComponent",
                                          "Component::createComponentObject<IRtmpSteamComponent> fail! \n"};
const ConverterComponent flvComponent = {"Flumen.FlvSteamComponent",
                                         "Component::createComponentObject<IFlvSteamComponent> fail! \n"};
const ConverterComponent flvSourceComponent = {"Flumen.FlvSteamSrcComponent",
                                               "Component::createComponentObject<IFlvSteamSrcComponent> fail! \n"};
const ConverterComponent fmp4Component = {"Flumen.Fmp4StreamComponent",
                                          "Component::createComponentObject<IFmp4StreamComponent> fail! \n"};
const ConverterComponent cflvComponent = {"Flumen.CflvComponent",
                                          "Component::createComponentObject<ICflvComponent> fail! \n"};

// A component instance lives only for this one request; the transformat it
// returns belongs to the caller.
Corsa::ITransformat* askComponent(const ConverterComponent& component, int sourceType, int destinationType)
{
    Component::IClient* client = nullptr;
    Component::IFactoryUnknown* factory = Component::CComponentHelper::getComponentFactory(
        component.name, Component::ClassID::local, Component::ServerInfo::none, client);
    ITransformatComponent* instance = nullptr;
    Component::IUnknown* unknown = nullptr;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        unknown = Component::CComponentHelper::makeComponentObject(factory->create());
        instance = dynamic_cast<ITransformatComponent*>(unknown);
    }
    if (!instance) {
        FLUMEN_LOG(logError, "%s", component.error);
        Component::CComponentHelper::release(unknown);
        Component::CComponentHelper::release(client);
        return nullptr;
    }
    Component::CComponentHelper::setAsCurrentUser(client);
    Corsa::ITransformat* transformat = instance->createTransformat(sourceType, destinationType);
    Component::CComponentHelper::release(unknown);
    Component::CComponentHelper::release(client);
    return transformat;
}

} // namespace

Corsa::ITransformat* CTransformatFactory::createTransformat(int src, int dst)
{
    if ((src == 0 && dst == 1) || (src == 1 && dst == 0) || dst == 20 || (src == 0 && dst == 21)) {
        FLUMEN_LOG(logDebug, "create transformat, src=%d, dst=%d\n", src, dst);
        return new (std::nothrow) COXTransformat(src, dst);
    }
    if (src == 0 && dst == 8) {
        FLUMEN_LOG(logDebug, "create transformat, src=%d, dst=%d\n", src, dst);
        return new (std::nothrow) COX2RawTransformat(0, 8);
    }
    if (src == 0) {
        switch (dst) {
        case 10:
            return askComponent(rtmpComponent, 0, 10);
        case 11:
            return askComponent(flvComponent, 0, 11);
        case 12:
        case 14:
            return askComponent(fmp4Component, 0, dst);
        case 19:
            return askComponent(cflvComponent, 0, 19);
        default:
            break;
        }
    }
    if (src == 11 && dst == 0)
        return askComponent(flvSourceComponent, 11, 0);
    if (src == 19 && dst == 0)
        return askComponent(cflvComponent, 19, 0);
    FLUMEN_LOG(logError, "UNSUPPORTED!,src=%d, dst=%d\n", src, dst);
    return nullptr;
}

} // namespace Ostrel::Flumen
