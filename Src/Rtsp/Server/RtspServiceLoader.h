#pragma once

#include "Component/ComPtr.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/RtspServiceSettings.h"
#include "Rtsp/Server/SessionEventHandler.h"
#include "Rtsp/Server/UrlFilter.h"
#include "RtspService.h"

#include <string>

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

class CConfigSupplier;

// The numbers the "rtsp" console command takes after "-d" (which stream-event
// report to switch on; 0 or an unknown number shows the settings) and after
// "-l" (a log switch; the numbers from logLevelLowest to logLevelHighest are
// the log levels themselves, below them console printing opens, above
// logFundusPrint it closes).
namespace RtspConsole {
inline constexpr int eventShow = 0;
inline constexpr int eventStartOk = 1;
inline constexpr int eventStreamEnd = 2;
inline constexpr int eventLostFrames = 3;
inline constexpr int eventDelay = 4;
inline constexpr int eventResumeTimeout = 5;
inline constexpr int eventAllOff = 6;

inline constexpr int logOpenPrint = 1;
inline constexpr int logLevelLowest = 2;  // Corsa::logDebug
inline constexpr int logLevelHighest = 6; // Corsa::logError
inline constexpr int logStreamPrint = 7;
inline constexpr int logFundusPrint = 8;
inline constexpr int logClosePrint = 9;
} // namespace RtspConsole
class CRtspSvr;
class ISslSvr;
class IOxtsSvr;
class IQuicSvr;
class IDebugCmdParser;

// The process's RTSP service: the settings, the plain RTSP listener (kept
// for the whole life of the service, reused by every start and restart),
// the TLS listener, the URL aliases, the session-event handler and the
// host's configuration tables. Starts and stops come from the host's
// threads, table changes from the configuration supplier's; the settings
// lock is only taken to copy values, never across a listener call.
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

    // The first-use initialisation: the host's tables, the default
    // procedures, the console command. 0, or -1 when a table could not be
    // registered (the next call tries again).
    int initConfig();
    bool initialised();
    // The configuration supplier's observer of the five tables.
    int onConfigUpdate(const std::string& name, const Memory::TSharedPtr<IConfigItems>& record);
    // The settings' URL mapping: the host's extension first, else the URL filter.
    char* mapUrl(const char* url, char* out, unsigned size);

    // The "rtsp" console command (parser over the option and its arguments).
    int debugRtsp(IDebugCmdParser* parser, int argc, bool toStdout);
    void dumpConfig(bool toStdout);

    CRtspServiceSettings& settings() { return m_settings; }
    CSessionEventHandler& eventHandler() { return m_eventHandler; }
    CRtspSvr* rtspSvr() { return m_rtspSvr; }
    CUrlFilter& urlFilter() { return m_urlFilter; }
    // The TLS listener component, or null.
    ISslSvr* sslSvr();
    IOxtsSvr* udtSvr();
    IQuicSvr* quicSvr();
    int port();
    CRtspConfig rtspTableCopy();

private:
    void publish(const RtspSvrSessionConfig& config);
    void forgetBoundProcedures();
    void logAuthTypes(const RtspSvrSessionConfig& config, const char* what);
    int registerTables();
    void bindDefaultProcedures();
    void registerConsoleCommand();
    void startDataSourceBuffers();
    int onRtspTable(const CRtspConfig& table);
    void publishPliantConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config);
    bool sslListening();
    int talkbackHandOver(Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data, int length,
                         int sockType);

    CRtspServiceSettings m_settings;
    CSessionEventHandler m_eventHandler;
    Fundus::CMutex m_stateMutex;
    int m_port = defaultPort;
    bool m_started = false;
    bool m_initialised = false;
    CRtspSvr* m_rtspSvr = nullptr;
    Component::TComPtr<ISslSvr> m_sslComponent; // "ISslSvr", looked up again by a start while missing
    // The host's UDT and QUIC listeners, looked up again by a start while missing.
    Component::TComPtr<IOxtsSvr> m_udtComponent;
    Component::TComPtr<IQuicSvr> m_quicComponent;
    CUrlFilter m_urlFilter;
    CConfigSupplier* m_supplier = nullptr;
    // The host's tables as last taken (under m_stateMutex).
    CRtspConfig m_rtspTable;
    CEncodeConfig m_encodeTable;
    CMulticastConfig m_multicastTable;
    CNtpConfig m_ntpTable;
    Memory::TSharedPtr<CPliantAdaptorConfig> m_pliantTable;
};

// The process's RTSP service (the one behind rtspService()).
FLUMEN_INTERNAL CRtspServiceLoader& rtspServiceLoader();

} // namespace Ostrel::Flumen
