#pragma once

#include "Flumen/Export.h"
#include "Flumen/HttpFlvSvr.h"
#include "Fundus/Mutex.h"
#include "MediaAdapter/MediaAdapterComponent.h"

#include <memory>

namespace Ostrel::Flumen {

class CHttpFlvSvrImpl;

// "Flumen.HttpFlvSvr": the process's one server object. It lives until the
// process ends, so the procedures it hands to listeners and to the host's
// web server stay valid; they reach whichever server is current and are
// refused while there is none.
class FLUMEN_INTERNAL CHttpFlvSvr : public IHttpFlvSvr {
public:
    class CHttpFlvSvrFactory : public IHttpFlvSvr::IFactory {
    public:
        ~CHttpFlvSvrFactory() override;
        const char* getClassID() override { return "Local"; }
        Component::IUnknown* create() override;
    };

    static CHttpFlvSvr& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool startSvr(unsigned short port) override;
    bool stopSvr(bool force) override;
    bool setConfig(httpflv_svr_config_t id, void* data, int len) override;
    bool getConfig(httpflv_svr_config_t id, void* data, int len) override;
    bool startServer(httpFlvSvrType type, unsigned short port, Json::Value options) override;
    bool stopServer(httpFlvSvrType type, bool force, bool wait) override;
    bool destroyServer() override;
    int getStatisticInfo(Json::Value& out) override;
    bool stopSession(int type, void* data, int len) override;
    int getStatisticInfoEx(FlvStatisticType type, void* data) override;

    int IsHttpFlvRequest(const char* buf, int len);
    int AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len);
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock);

private:
    CHttpFlvSvr();
    ~CHttpFlvSvr() override;
    std::shared_ptr<CHttpFlvSvrImpl> impl(bool create);
    void installPortReuse();

    Fundus::CMutex m_mutex;
    std::shared_ptr<CHttpFlvSvrImpl> m_impl;
    bool m_reuseInstalled = false;
};

// "Flumen.FlvSteamComponent": a new FLV transformat or media adapter on request.
class FLUMEN_INTERNAL IFlvSteamComponent : public IMediaAdapterComponent {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "Flumen.FlvSteamComponent"; }
        ~IFactory() override;
    };
    ~IFlvSteamComponent() override;
    Corsa::ITransformat* createTransformat(int src, int dst) override;
    Corsa::IMediaAdapter* createMediaAdapter() override;
};

} // namespace Ostrel::Flumen
