#include "Rtsp/TransformatFactory.h"

#include "Component/Component.h"
#include "Corsa/PacketForm.h"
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
    if ((src == Corsa::formPrivateFrame && dst == Corsa::formPrivateInterleaved) ||
        (src == Corsa::formPrivateInterleaved && dst == Corsa::formPrivateFrame) || dst == Corsa::formPrivateStamped ||
        (src == Corsa::formPrivateFrame && dst == Corsa::formXPrivate)) {
        FLUMEN_LOG(logDebug, "create transformat, src=%d, dst=%d\n", src, dst);
        return new (std::nothrow) COXTransformat(src, dst);
    }
    if (src == Corsa::formPrivateFrame && dst == Corsa::formRaw) {
        FLUMEN_LOG(logDebug, "create transformat, src=%d, dst=%d\n", src, dst);
        return new (std::nothrow) COX2RawTransformat(Corsa::formPrivateFrame, Corsa::formRaw);
    }
    if (src == Corsa::formPrivateFrame) {
        switch (dst) {
        case Corsa::formRtmp:
            return askComponent(rtmpComponent, Corsa::formPrivateFrame, Corsa::formRtmp);
        case Corsa::formFlv:
            return askComponent(flvComponent, Corsa::formPrivateFrame, Corsa::formFlv);
        case Corsa::formFmp4:
        case Corsa::formStreamedFmp4:
            return askComponent(fmp4Component, Corsa::formPrivateFrame, dst);
        case Corsa::formCflv:
            return askComponent(cflvComponent, Corsa::formPrivateFrame, Corsa::formCflv);
        default:
            break;
        }
    }
    if (src == Corsa::formFlv && dst == Corsa::formPrivateFrame)
        return askComponent(flvSourceComponent, Corsa::formFlv, Corsa::formPrivateFrame);
    if (src == Corsa::formCflv && dst == Corsa::formPrivateFrame)
        return askComponent(cflvComponent, Corsa::formCflv, Corsa::formPrivateFrame);
    FLUMEN_LOG(logError, "UNSUPPORTED!,src=%d, dst=%d\n", src, dst);
    return nullptr;
}

} // namespace Ostrel::Flumen
