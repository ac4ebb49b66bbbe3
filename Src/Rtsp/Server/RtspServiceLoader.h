#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Rtsp/Server/RtspServiceSettings.h"
#include "Rtsp/Server/UrlFilter.h"
#include "RtspService.h"


namespace Ostrel::Flumen {

class CRtspSvr;
class CSslSvr;

// The process's RTSP service: the settings, the plain RTSP listener (kept
// for the whole life of the service, reused by every start and restart) and
// the URL aliases. Starts and stops come from the host's threads; the
// settings lock is only taken to copy values, never across a listener call.
class FLUMEN_INTERNAL CRtspServiceLoader : public IRtspService {
public:
    static constexpr int defaultPort = 554;

    CRtspServiceLoader();
    ~CRtspServiceLoader() override;
    CRtspServiceLoader(const CRtspServiceLoader&) = delete;
    CRtspServiceLoader& operator=(const CRtspServiceLoader&) = delete;

    int startRtspSvr(int port) override;
    void stopRtspSvr(bool force, bool wait) override;
    // A port in 1..65535 is kept for later starts; another uses the kept one.
    int start(int port);
    void stop(bool force, bool wait);
    int restartRtspSvr(int port);

    int isRtspRequest(const char* data, int length) override;
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length,
                      Corsa::AddSessionOption* option) override;
    int addNewConnect(int socketHandle, const char* data, int length, Corsa::AddSessionOption* option) override;
    int setConfig(Corsa::rtsp_svr_config_t id, void* record) override;
    int getConfig(Corsa::rtsp_svr_config_t id, void* record) override;
    int startSslSvr(SslSvrConfig& config) override;
    bool startOxtsSvr(int port) override;
    bool startQuicSvr(int port, const Json::Value& config) override;
    int addUrlAlias(int channel, int subtype, const char* url) override;
    int dataSourceReferences(const char* sourceId) override;
    bool hasListener(Listener listener) override;
    int statistics(Listener listener, Json::Value& out, bool detail) override;
    bool stopSessions(Listener listener, int type, const void* key, int keyLength) override;
    void stopListener(Listener listener, bool force, bool wait) override;
    void updateSession(Listener listener, const Json::Value& match, const Json::Value& update) override;
    const void* logAddress() const override { return this; }

    CRtspServiceSettings& settings() { return m_settings; }
    CRtspSvr* rtspSvr() { return m_rtspSvr; }
    CUrlFilter& urlFilter() { return m_urlFilter; }
    CSslSvr* sslSvr() { return m_sslSvr; }
    int port();

private:
    int initConfig();
    void publish(const RtspSvrSessionConfig& config);
    void logAuthTypes(const RtspSvrSessionConfig& config);

    CRtspServiceSettings m_settings;
    Fundus::CMutex m_stateMutex;
    int m_port = defaultPort;
    bool m_started = false;
    bool m_initialised = false;
    CRtspSvr* m_rtspSvr = nullptr;
    CSslSvr* m_sslSvr = nullptr; // made by the first TLS start
    CUrlFilter m_urlFilter;
};

} // namespace Ostrel::Flumen
