#include "Corsa/FrameState.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/Session/NackSender.h"
#include "Flumen/IMulticastService.h"
#include "Flumen/IUdpMediaSender.h"
#include "Flumen/InitFlumen.h"
#include "Flumen/ISessionState.h"
#include "Flumen/IStreamModifier.h"
#include "Flumen/MediaAdapterComponents.h"

#include "ComponentStep.h"
#include "Flumen.h"

namespace Ostrel::Flumen {

namespace {

struct StartupStep {
    const char* name;
    void (*run)();  // null while the feature is not part of the library
};

void registerFlumen()
{
    static CFlumen::CFactory factory;
    Component::registerFactoryOnce(factory, IFlumen::IFactory::iid());
}

// The order of the start-up is part of the interface with the host: the host
// relies on which factory of a shared name is registered first. Every feature
// has its step here; a feature's own init function (which logs its step and
// registers once) takes its place when the feature is built.
const StartupStep serverSteps[] = {
    {"Flumen", &registerFlumen},
    {"initCorsaFrameStateComponent", &Corsa::initCorsaFrameStateComponent}, // "Corsa::FrameState"
    {"initFlumenSvrStatComponent", &initFlumenSvrStatComponent}, // "SessionState", class "Flumen::CSvrSessState"
};

const StartupStep baseSet[] = {
    {"initFlumenServerComponent", &initFlumenServerComponent},       // "Flumen", "SessionState"
    {"initFlumenPrivateFrameEncryptComponent", &initFlumenOXEncryptComponent}, // "IStreamModifier" "Local.MikeyEncrypt"
    {"initFlumenRtspStreamSourceComponent", &initFlumenRtspStreamSourceComponent}, // "StreamSource" "Rtsp.*", "UserManager"
    {"initFlumenQuickMulticastComponent", &initFlumenQuickMulticastComponent}, // "Flumen.UdpMediaSender"
    {"initFlumenHttpTalkClientComponent", &initFlumenHttpTalkClientComponent},   // "Talkback"
    {"initFlumenTsMulticastServiceComponent", &initFlumenTsMulticastServiceComponent},   // "IMulticastService" "TsMulticast"
    {"initFlumenUdpMulticastServiceComponent", &initFlumenUdpMulticastServiceComponent}, // "IMulticastService" "UdpMulticast"
    {"initFlumenHttpTalkbackSvrComponent", &initFlumenHttpTalkbackSvrComponent}, // "HttpTalkbackSvrSession"
    {"initCorsaParseCreaterComponent", &Corsa::initCorsaParseCreaterComponent}, // stream-server library
    {"initCorsaNackSenderComponent", &Corsa::initCorsaNackSenderComponent},     // stream-server library
    {"initFlumenPVEncryptClientComponent", &initFlumenOXEncryptClientComponent}, // "IClientEncryptCreater"
};

void runSteps(const StartupStep* steps, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (steps[i].run) {
            steps[i].run();
        }
    }
}

} // namespace

} // namespace Ostrel::Flumen

using namespace Ostrel::Flumen;

void initFlumenComponentLibrary()
{
    logComponentStep("register all Component");
    runSteps(baseSet, sizeof(baseSet) / sizeof(baseSet[0]));
}

void initFlumenServerComponent()
{
    logComponentStep("initFlumenServerComponent");
    runSteps(serverSteps, sizeof(serverSteps) / sizeof(serverSteps[0]));
}

IFlumen* createFlumenObject() { return &CFlumen::instance(); }
