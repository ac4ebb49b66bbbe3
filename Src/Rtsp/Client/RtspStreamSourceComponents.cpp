// The RTSP stream sources as components: "StreamSource" factories for live
// channels ("Rtsp.MediaRealStream", shared per URL and credentials) and
// recordings ("Rtsp.MediaFileStream"), the "Rtsp" client identity that
// carries the remote device's address and credentials to them, and a
// "UserManager" of that identity that refuses everything.
#include "Rtsp/Client/RtspStreamSource.h"

#include "Flumen/InitFlumen.h"
#include "FlumenLog.h"
#include "Rtsp/Client/RtspUrlBuilder.h"
#include "Util/LogRedact.h"

#include "Component/Component.h"
#include "Fundus/Error.h"
#include "Manager/IUserManager.h"

#include <atomic>
#include <new>

namespace Ostrel::Flumen {

namespace {

const char* const rtspClassId = "Rtsp";

// The remote device as the component framework gave it to the factory.
struct RemoteServer {
    std::string address;
    int32_t port = 0;
    std::string user;
    std::string password;
    uint8_t loginType = 0;
    uint8_t transport = Component::ServerTransport::tcp;

    Component::ServerInfo record() const
    {
        Component::ServerInfo info = Component::ServerInfo::none;
        info.address = address.c_str();
        info.port = port;
        info.loginType = loginType;
        return info;
    }
};

std::string textOf(const char* text) { return text ? text : ""; }

// The server information of the current user's "Rtsp" client identity;
// failure texts are given with and without the factory's address.
bool currentServer(RemoteServer& out, const char* clientFailure, const char* infoFailure, void* self)
{
    Component::IClient* holder = nullptr;
    Component::IFactoryUnknown* factory = Component::CComponentHelper::getComponentFactory(
        Component::IClient::IFactory::iid(), Component::ClassID(rtspClassId), Component::ServerInfo::none, holder);
    Component::IClient* client = factory ? Component::IClient::IFactory::instance(Component::IClient::getCurrentUserID())
                                         : nullptr;
    Component::CComponentHelper::release(holder);
    if (!client) {
        if (self)
            FLUMEN_LOG(logError, clientFailure, self, Fundus::getLastError());
        else
            FLUMEN_LOG(logError, clientFailure, Fundus::getLastError());
        return false;
    }
    Component::CComponentHelper::setAsCurrentUser(client);
    Component::ServerInfo info = Component::ServerInfo::none;
    const bool got = client->getServerInfo(info);
    if (got) {
        out.address = textOf(info.address);
        out.port = info.port;
        out.user = textOf(info.userName);
        out.password = textOf(info.password);
        out.loginType = info.loginType;
        out.transport = info.transport;
    }
    Component::CComponentHelper::release(client);
    if (!got) {
        if (self)
            FLUMEN_LOG(logError, infoFailure, self, Fundus::getLastError());
        else
            FLUMEN_LOG(logError, infoFailure, Fundus::getLastError());
    }
    return got;
}

// The driver's name of the transport a remote device's record asks for.
const char* transportName(uint8_t transport)
{
    switch (transport) {
    case Component::ServerTransport::udp: return "RtpOverUdp";
    case Component::ServerTransport::automatic: return "Auto";
    default: return "RtpOverRtsp";
    }
}

// Live sources shared by key for the process's life.
Component::Detail::CObjectTable& sharedLiveSources()
{
    static Component::Detail::CObjectTable* table = new Component::Detail::CObjectTable();
    return *table;
}

class CRtspRealStreamFactory : public Stream::IStreamSource::IFactory {
public:
    ~CRtspRealStreamFactory() override { unregisterFactory(Stream::IStreamSource::IFactory::iid()); }
    const char* getClassID() override { return "Rtsp.MediaRealStream"; }

    Component::IUnknown* instance(uint32_t channel, int stream, const std::string& protocol) override
    {
        RemoteServer server;
        if (!currentServer(server, "CRtspRealStreamFactory: get rtsp component client failed!!! errer(0x%X)\n",
                           "CRtspRealStreamFactory: get server info failed!!! errer(0x%X)\n", nullptr))
            return nullptr;
        const std::string url = getRtspRealUrl(protocol, server.record(), channel, static_cast<uint32_t>(stream));
        FLUMEN_LOG(logDebug, "CRtspRealStreamFactory::instance, channe=%d, stream=%d, url is:%s\n",
                   static_cast<int>(channel), stream, redactUrlForLog(url).c_str());
        if (url.empty()) {
            FLUMEN_LOG(logError, "CRtspRealStreamFactory: get rtsp url failed!!! errer(0x%X)\n", Fundus::getLastError());
            return nullptr;
        }
        const RtspRealStreamKey key{url, server.user, server.password};
        Component::Detail::CObjectTable& table = sharedLiveSources();
        table.lock();
        Component::IUnknown* source = table.find(Component::Detail::key_wrapper<CRtspRealStream, RtspRealStreamKey>(key));
        if (!source) {
            CRtspRealStream* made = new (std::nothrow) CRtspRealStream(key);
            if (made)
                made->setTransport(transportName(server.transport));
            if (made && table.insert(made))
                source = made;
            else if (made)
                made->destroy();
        }
        table.unlock();
        return source;
    }
};

class CRtspFileStreamFactory : public Stream::IStreamSource::IFactory {
public:
    ~CRtspFileStreamFactory() override { unregisterFactory(Stream::IStreamSource::IFactory::iid()); }
    const char* getClassID() override { return "Rtsp.MediaFileStream"; }

    using Stream::IStreamSource::IFactory::create;

    Component::IUnknown* create(const Json::Value& params, const std::string& protocol) override
    {
        void* self = static_cast<void*>(this);
        RemoteServer server;
        if (!server_info(server))
            return nullptr;
        const Json::Value& p = params.isObject() ? params : Json::Value::nullSingleton();
        const std::string start = p["StartTime"].isString() ? p["StartTime"].asString() : std::string();
        const std::string end = p["EndTime"].isString() ? p["EndTime"].asString() : std::string();
        const int channel = p["Channel"].isIntegral() ? p["Channel"].asInt() : 0;
        const std::string stream = p["VideoStream"].isString() ? p["VideoStream"].asString() : std::string();
        const int subtype = getVideoType(stream);
        if (subtype < 0) {
            FLUMEN_LOG(logError, "[%p], getVideoType failed\n", self);
            return nullptr;
        }
        if (channel < 0) {
            FLUMEN_LOG(logError, "[%p], invalid channel %d\n", self, channel);
            return nullptr;
        }
        return makeSource(server, getRtspUrl(protocol, server.record(), static_cast<uint32_t>(channel),
                                             static_cast<uint32_t>(subtype), start, end));
    }

    Component::IUnknown* create(const std::string& file, const std::string& protocol) override
    {
        RemoteServer server;
        if (!server_info(server))
            return nullptr;
        return makeSource(server, getRtspPathUrl(protocol, server.record(), file));
    }

private:
    bool server_info(RemoteServer& server)
    {
        return currentServer(server, "[%p], CRtspFileStreamFactory: get rtsp component client failed!!! errer(0x%X)\n",
                             "[%p], CRtspFileStreamFactory: get server info failed!!! errer(0x%X)\n",
                             static_cast<void*>(this));
    }

    Component::IUnknown* makeSource(const RemoteServer& server, const std::string& url)
    {
        if (url.empty()) {
            FLUMEN_LOG(logError, "[%p], CRtspFileStreamFactory: get rtsp url failed!!! errer(0x%X)\n",
                       static_cast<void*>(this), Fundus::getLastError());
            return nullptr;
        }
        return new (std::nothrow) CRtspFileStream(url, server.user, server.password);
    }
};

// The identity under which the RTSP sources are looked up; the framework
// keeps the remote device's record with it.
class CRtspComponentClient : public Component::IClient {
public:
    explicit CRtspComponentClient(int id) : m_id(id) {}
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CRtspComponentClient", 1, 0, 0, "$Rev$", __DATE__);
    }
    bool isAdminUser() override { return false; }
    bool isValid() override { return true; }
    bool isLoggedIn() override { return true; }
    bool getClientID(int& id) override
    {
        id = m_id;
        return true;
    }

private:
    int m_id;
};

std::atomic<uint64_t> clientCounter{0};

class CRtspComponentClientFactory : public Component::IClient::IFactory {
public:
    ~CRtspComponentClientFactory() override { unregisterFactory(Component::IClient::IFactory::iid()); }
    const char* getClassID() override { return rtspClassId; }
    Component::IUnknown* create() override
    {
        const uint64_t id = ++clientCounter;
        return new (std::nothrow) CRtspComponentClient(static_cast<int>(id));
    }
};

// The identity's accounts: there are none, every question is refused.
class CRtspComponentClientManager : public Manager::IUserManager {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CRtspComponentClientManager", 1, 0, 0, "$Rev$", __DATE__);
    }
    bool getCaps(Json::Value&) override { return Fundus::reservedOperation(); }
};

class CRtspComponentClientManagerFactory : public Manager::IUserManager::IFactory {
public:
    ~CRtspComponentClientManagerFactory() override { unregisterFactory(Manager::IUserManager::IFactory::iid()); }
    const char* getClassID() override { return rtspClassId; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* instance()
    {
        static CRtspComponentClientManager manager;
        return &manager;
    }
};

} // namespace

} // namespace Ostrel::Flumen

void initFlumenRtspStreamSourceComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenRtspStreamSourceComponent \n");
    static CRtspComponentClientFactory clientFactory;
    static CRtspRealStreamFactory realFactory;
    static CRtspFileStreamFactory fileFactory;
    static CRtspComponentClientManagerFactory managerFactory;
    Component::registerFactoryOnce(clientFactory, Component::IClient::IFactory::iid());
    Component::registerFactoryOnce(realFactory, Stream::IStreamSource::IFactory::iid());
    Component::registerFactoryOnce(fileFactory, Stream::IStreamSource::IFactory::iid());
    Component::registerFactoryOnce(managerFactory, Manager::IUserManager::IFactory::iid());
}
