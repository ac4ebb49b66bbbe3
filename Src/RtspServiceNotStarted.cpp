// Until the RTSP service and its listeners are part of the library, the top
// level talks to a service that has nothing running: every start fails,
// nothing is claimed and no listener exists.
#include "RtspService.h"

#include "Fundus/Mutex.h"

#include <map>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

namespace {

class CRtspServiceNotStarted : public IRtspService {
public:
    int startRtspSvr(int) override { return -1; }
    void stopRtspSvr(bool, bool) override {}
    int isRtspRequest(const char*, int) override { return -1; }
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>&, const char*, int, Corsa::AddSessionOption*) override
    {
        return -1;
    }
    int addNewConnect(int, const char*, int, Corsa::AddSessionOption*) override { return -1; }
    int setConfig(Corsa::rtsp_svr_config_t, void*) override { return -1; }
    int getConfig(Corsa::rtsp_svr_config_t, void*) override { return -1; }
    int startSslSvr(SslSvrConfig&) override { return -1; }
    bool startOxtsSvr(int) override { return false; }
    bool startQuicSvr(int, const Json::Value&) override { return false; }
    int addUrlAlias(int channel, int subtype, const char* url) override
    {
        Fundus::CGuard guard(m_aliasMutex);
        m_aliases[url] = {channel, subtype};
        return 0;
    }
    int dataSourceReferences(const char*) override { return -1; }
    bool hasListener(Listener) override { return false; }
    int statistics(Listener, Json::Value&, bool) override { return -1; }
    bool stopSessions(Listener, int, const void*, int) override { return false; }
    void stopListener(Listener, bool, bool) override {}
    void updateSession(Listener, const Json::Value&, const Json::Value&) override {}
    const void* logAddress() const override { return this; }

private:
    Fundus::CMutex m_aliasMutex;
    std::map<std::string, std::pair<int, int>> m_aliases;
};

} // namespace

IRtspService& rtspService()
{
    static CRtspServiceNotStarted service;
    return service;
}

} // namespace Ostrel::Flumen
