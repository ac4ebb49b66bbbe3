#include "Rtsp/Server/RtspServiceLoader.h"

#include "FlumenLog.h"
#include "Rtsp/SSlServer/SslSvr.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

namespace Ostrel::Flumen {

namespace {

bool validPort(int port) { return port >= 1 && port <= 65535; }

constexpr uint32_t authNotConfigured = 5;

} // namespace

CRtspServiceLoader::CRtspServiceLoader()
{
    m_settings.setFirstUseHook([this] { initConfig(); });
    m_settings.setPublisher([this](const RtspSvrSessionConfig& config) { publish(config); });
    m_rtspSvr = CRtspSvr::create();
    if (m_rtspSvr == nullptr) {
        FLUMEN_LOG(logError, "create rtspsvr failed. \n");
    }
}

CRtspServiceLoader::~CRtspServiceLoader()
{
    if (m_rtspSvr != nullptr) {
        m_rtspSvr->stop(true, false);
        m_rtspSvr->Close(); // the reactor deletes it
        m_rtspSvr = nullptr;
    }
    if (m_sslSvr != nullptr) {
        m_sslSvr->stop(true, false);
        m_sslSvr->Close();
        m_sslSvr = nullptr;
    }
}

// The host's configuration tables are not read yet; what remains of the
// first-use work is marking the service initialised.
int CRtspServiceLoader::initConfig()
{
    Fundus::CGuard guard(m_stateMutex);
    if (m_initialised) {
        FLUMEN_LOG(logDebug, "config has been inited \n");
        return 0;
    }
    m_initialised = true;
    return 0;
}

int CRtspServiceLoader::port()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_port;
}

void CRtspServiceLoader::publish(const RtspSvrSessionConfig& config)
{
    if (m_rtspSvr != nullptr) {
        m_rtspSvr->setConfig(config);
    }
    CSslSvr* ssl = nullptr;
    {
        Fundus::CGuard guard(m_stateMutex);
        ssl = m_sslSvr;
    }
    if (ssl != nullptr) {
        ssl->setConfig(config);
    }
}

void CRtspServiceLoader::logAuthTypes(const RtspSvrSessionConfig& config)
{
    if (config.rtspAuthType == authNotConfigured || config.rtspOverHttpAuthType == authNotConfigured ||
        config.onvifAuthType == authNotConfigured) {
        FLUMEN_LOG(logError,
                   "CRtspServiceLoader::start error! please set rtsp, http and onvif auth_type! cur auth "
                   "config:rtsp=%u,http=%u,onvif=%u\n",
                   config.rtspAuthType, config.rtspOverHttpAuthType, config.onvifAuthType);
    }
    FLUMEN_LOG(logInfo,
               "CRtspServiceLoader::start, rtsp_authtype=%u, onvif_auth_type=%u, http_auth_type=%u, channel_auth = "
               "%u\n",
               config.rtspAuthType, config.onvifAuthType, config.rtspOverHttpAuthType,
               static_cast<unsigned>(config.channelAuth));
}

int CRtspServiceLoader::startRtspSvr(int port)
{
    {
        Fundus::CGuard guard(m_stateMutex);
        m_started = true;
    }
    if (initConfig() != 0) {
        FLUMEN_LOG(logError, "Init cfg failed\n");
        return -1;
    }
    return start(port);
}

int CRtspServiceLoader::start(int port)
{
    int used = 0;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (validPort(port)) {
            m_port = port;
        }
        used = m_port;
    }
    FLUMEN_LOG(logInfo, "start rtsp service , port=%d, defalut port=%d\n", used, used);
    const RtspSvrSessionConfig config = m_settings.sessionConfig();
    if (m_rtspSvr == nullptr) {
        FLUMEN_LOG(logError, "create rtspsvr failed. \n");
        return -1;
    }
    m_rtspSvr->setConfig(config);
    const char* v6 = config.listenAddr.addrv6;
    const char* v4 = config.listenAddr.addrv4;
    const auto port16 = static_cast<unsigned short>(used);
    bool listening = false;
    if (v6[0] != '\0') {
        listening = m_rtspSvr->start(Tessel::CSockAddrStorage(v6, port16)) == 0;
    }
    if (!listening && v4[0] != '\0') {
        listening = m_rtspSvr->start(Tessel::CSockAddrStorage(v4, port16)) == 0;
    }
    if (!listening && (v6[0] != '\0' || v4[0] != '\0')) {
        FLUMEN_LOG(logError, "start rtspsvr failed, the port is %d .\n", used);
        m_rtspSvr->stop(false, false);
        return -1;
    }
    logAuthTypes(config);
    return 0;
}

void CRtspServiceLoader::stopRtspSvr(bool force, bool wait)
{
    {
        Fundus::CGuard guard(m_stateMutex);
        m_started = false;
    }
    FLUMEN_LOG(logInfo, "stop rtsp svr now...force:%d, wait:%d\n", force, wait);
    stop(force, wait);
}

void CRtspServiceLoader::stop(bool force, bool wait)
{
    if (m_rtspSvr != nullptr) {
        FLUMEN_LOG(logInfo, "rtsp svr will stop...force:%d, wait:%d\n", force, wait);
        m_rtspSvr->stop(force, wait);
    }
}

int CRtspServiceLoader::restartRtspSvr(int port)
{
    FLUMEN_LOG(logInfo, "restart rtsp service now,rtsp_port=%d\n", port);
    stop(false, false);
    return start(port);
}

// The RTSP probe and the descriptor hand-over come with the host hand-over.
int CRtspServiceLoader::isRtspRequest(const char*, int) { return -1; }

int CRtspServiceLoader::addNewConnect(int, const char*, int, Corsa::AddSessionOption*) { return -1; }

int CRtspServiceLoader::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length,
                                      Corsa::AddSessionOption* option)
{
    auto stream = std::dynamic_pointer_cast<Tessel::CSockStream>(socket);
    if (!stream || m_rtspSvr == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    const std::string text = data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string();
    return m_rtspSvr->addNewConnect(stream, data != nullptr ? text.c_str() : nullptr, option);
}

int CRtspServiceLoader::setConfig(Corsa::rtsp_svr_config_t id, void* record) { return m_settings.setConfig(id, record); }

int CRtspServiceLoader::getConfig(Corsa::rtsp_svr_config_t id, void* record) { return m_settings.getConfig(id, record); }

int CRtspServiceLoader::startSslSvr(SslSvrConfig& options)
{
    if (initConfig() != 0) {
        FLUMEN_LOG(logError, "Init cfg failed\n");
        return -1;
    }
    const int port = options.listenPort;
    if (!validPort(port)) {
        FLUMEN_LOG(logError, "ssl svr port:%d is invalid! \n", port);
        return -1;
    }
    const RtspSvrSessionConfig config = m_settings.sessionConfig();
    CSslSvr* ssl = nullptr;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_sslSvr == nullptr) {
            m_sslSvr = CSslSvr::create();
        }
        ssl = m_sslSvr;
    }
    if (ssl == nullptr) {
        FLUMEN_LOG(logError, "create SSLSvr failed\n");
        return -1;
    }
    const char* v6 = config.listenAddr.sslAddrV6;
    const char* v4 = config.listenAddr.sslAddrV4;
    const auto port16 = static_cast<unsigned short>(port);
    bool listening = false;
    if (v6[0] != '\0') {
        listening = ssl->start(options, Tessel::CSockAddrStorage(v6, port16)) == 0;
    }
    if (!listening && v4[0] != '\0') {
        listening = ssl->start(options, Tessel::CSockAddrStorage(v4, port16)) == 0;
    }
    if (!listening && (v6[0] != '\0' || v4[0] != '\0')) {
        FLUMEN_LOG(logError, "start ssl svr failed, port is %d. \n", port);
        return -1;
    }
    ssl->setConfig(config);
    logAuthTypes(config);
    return 0;
}

// The UDT and QUIC listeners are host components this service does not
// drive yet.
bool CRtspServiceLoader::startOxtsSvr(int) { return false; }

bool CRtspServiceLoader::startQuicSvr(int, const Json::Value&) { return false; }

int CRtspServiceLoader::addUrlAlias(int channel, int subtype, const char* url)
{
    return m_urlFilter.addUrl(channel, subtype, url);
}

int CRtspServiceLoader::dataSourceReferences(const char*) { return -1; }

bool CRtspServiceLoader::hasListener(Listener listener)
{
    if (listener == listenerTls) {
        Fundus::CGuard guard(m_stateMutex);
        return m_sslSvr != nullptr;
    }
    return listener == listenerRtsp && m_rtspSvr != nullptr && m_rtspSvr->sessionManager() != nullptr;
}

// Session statistics, stop and update come with the session table.
int CRtspServiceLoader::statistics(Listener, Json::Value&, bool) { return -1; }

bool CRtspServiceLoader::stopSessions(Listener, int, const void*, int) { return false; }

void CRtspServiceLoader::stopListener(Listener listener, bool force, bool wait)
{
    if (listener == listenerRtsp) {
        stop(force, wait);
        return;
    }
    if (listener == listenerTls) {
        CSslSvr* ssl = nullptr;
        {
            Fundus::CGuard guard(m_stateMutex);
            ssl = m_sslSvr;
        }
        if (ssl != nullptr) {
            FLUMEN_LOG(logInfo, "ssl rtsp svr will stop, force:%d\n", force);
            ssl->stop(force, false);
        }
    }
}

void CRtspServiceLoader::updateSession(Listener, const Json::Value&, const Json::Value&) {}

} // namespace Ostrel::Flumen
