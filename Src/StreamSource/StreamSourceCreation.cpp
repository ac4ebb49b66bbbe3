#include "StreamSource/StreamSourceCreation.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Fundus/Mutex.h"
#include "Manager/IVantor.h"
#include "Media/IDevVideoIn.h"
#include "Media/ILogicDeviceManager.h"
#include "Rtsp/RtspUrlParser.h"
#include "StreamSource/LocalLiveStreamSource.h"
#include "StreamSource/LocalVodStreamSource.h"
#include "StreamSource/OnvifFileStreamSource.h"
#include "StreamSource/RemoteLiveStreamSource.h"
#include "StreamSource/SourceSettings.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Ostrel::Flumen {

namespace {

template <class Source>
struct Registry {
    Fundus::CMutex mutex;
    std::map<std::string, Source*> sources;
};

Registry<Corsa::ILiveStreamSource>& liveRegistry()
{
    static Registry<Corsa::ILiveStreamSource> r;
    return r;
}

Registry<Corsa::IVodStreamSource>& vodRegistry()
{
    static Registry<Corsa::IVodStreamSource> r;
    return r;
}

std::mutex& modelsMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& remoteFirstModels()
{
    static std::vector<std::string> models;
    return models;
}

// Local video inputs: "DevVideoIn", else the product definition; false
// when only the product definition was there and it could not answer.
bool localChannelCount(int& count, Component::TComPtr<Manager::IVantor>& vantor)
{
    count = 0;
    Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<Media::IDevVideoIn::IFactory*>(Component::CComponentHelper::getComponentFactory(
        Media::IDevVideoIn::IFactory::iid(), Component::ClassID::local, Component::ServerInfo::none, client));
    bool answered = false;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        answered = factory->getChannelCount(count);
    }
    Component::CComponentHelper::release(client);
    if (answered)
        return true;
    count = 0;
    if (!vantor)
        return true;
    Json::Value value;
    if (!vantor->getProductDefinition("VideoInputChannels", value) || !value.isInt()) {
        FLUMEN_LOG(logError, "getProductDefinition failed \n");
        return false;
    }
    count = value.asInt();
    return true;
}

} // namespace

void setRemoteFirstDeviceModels(const std::vector<std::string>& models)
{
    std::lock_guard<std::mutex> lock(modelsMutex());
    remoteFirstModels() = models;
}

bool isRemoteChannel(int& channel)
{
    auto vantor = Component::getComponentInstance<Manager::IVantor>(Component::ClassID::local, Component::ServerInfo::none);
    int local = 0;
    if (!localChannelCount(local, vantor))
        return false;
    std::string model;
    if (vantor) {
        Json::Value device;
        if (vantor->getProductDefinition("Device", device) && device.isString())
            model = device.asString();
    }
    bool remoteFirst = getStreamSourceSettings().remoteChannelAhead == 1;
    {
        std::lock_guard<std::mutex> lock(modelsMutex());
        const auto& models = remoteFirstModels();
        remoteFirst = remoteFirst || (!model.empty() && std::find(models.begin(), models.end(), model) != models.end());
    }
    if (!remoteFirst) {
        FLUMEN_LOG(logDebug, "local_channel_num:%d, req_channel:%d\n", local, channel);
        if (channel > local) {
            channel -= local;
            return true;
        }
        return false;
    }
    auto manager =
        Component::getComponentInstance<Media::ILogicDeviceManager>(Component::ClassID::local, Component::ServerInfo::none);
    if (!manager) {
        FLUMEN_LOG(logError, "Get Logic Device Manager Failed\n");
        return false;
    }
    Media::ILogicDeviceManager::DeviceCount count;
    if (!manager->getDeviceCount(count))
        return false;
    const uint64_t total = static_cast<uint64_t>(count.local) + count.remote;
    int firstLocal = 0;
    for (uint64_t i = 0; i < total && i < 4096; ++i) {
        Json::Value device;
        if (manager->getDevice(static_cast<int>(i), device) && device.isObject() && device["Type"].isString() &&
            device["Type"].asString() == "Local") {
            firstLocal = static_cast<int>(i);
            break;
        }
    }
    if (channel <= firstLocal)
        return true;
    channel -= firstLocal;
    return false;
}

Corsa::ILiveStreamSource* defaultLiveStreamSourceCreateProc(const char* srcId)
{
    if (!srcId) {
        FLUMEN_LOG(logError, "invalid parameter\n");
        return nullptr;
    }
    CRtspUrlParser parser;
    if (!parser.parseContent(srcId)) {
        FLUMEN_LOG(logWarn, "parse srcId(%s) failed\n", redactUrlForLog(srcId).c_str());
        return nullptr;
    }
    UrlKeyInfo key;
    if (parser.getKeyInfo(key) < 0) {
        FLUMEN_LOG(logError, "get key info from srcId(%s) failed\n", redactUrlForLog(srcId).c_str());
        return nullptr;
    }
    int channel = key.channel;
    if (isRemoteChannel(channel)) {
        FLUMEN_LOG(logInfo, "create remote live stream source ,channel=%d, stream=%d\n", channel, key.subtype);
        CRemoteLiveStreamSource* remote = CRemoteLiveStreamSource::create(channel, key.subtype, srcId);
        if (remote)
            remote->SetChannelNo(key.channel);
        return remote;
    }
    FLUMEN_LOG(logInfo, "create local live stream source, channel=%d, stream=%d\n", channel, key.subtype);
    CLocalLiveStreamSource* source = CLocalLiveStreamSource::create(channel, key.subtype, srcId);
    if (source)
        source->SetChannelNo(key.channel);
    return source;
}

Corsa::IVodStreamSource* defaultVodStreamSourceCreateProc(const char* srcId)
{
    if (!srcId) {
        FLUMEN_LOG(logError, "invalid parameter\n");
        return nullptr;
    }
    if (std::string(srcId).find("token=") != std::string::npos) {
        FLUMEN_LOG(logInfo, "create onvif file stream source, srcId=%s\n", redactUrlForLog(srcId).c_str());
        return COnvifFileStreamSource::create(srcId);
    }
    FLUMEN_LOG(logInfo, "create local vod stream source, srcId=%s\n", redactUrlForLog(srcId).c_str());
    return CLocalVodStreamSource::create(srcId);
}

Corsa::ILiveStreamSource* createLiveStreamSource(const char* srcId)
{
    if (!srcId)
        return nullptr;
    auto& r = liveRegistry();
    Fundus::CGuard guard(r.mutex);
    auto it = r.sources.find(srcId);
    if (it != r.sources.end())
        return it->second;
    return defaultLiveStreamSourceCreateProc(srcId);
}

Corsa::IVodStreamSource* createVodStreamSource(const char* srcId)
{
    if (!srcId)
        return nullptr;
    auto& r = vodRegistry();
    Fundus::CGuard guard(r.mutex);
    auto it = r.sources.find(srcId);
    if (it != r.sources.end())
        return it->second;
    return defaultVodStreamSourceCreateProc(srcId);
}

} // namespace Ostrel::Flumen
