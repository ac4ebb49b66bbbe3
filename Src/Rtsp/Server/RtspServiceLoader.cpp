#include "Rtsp/Server/RtspServiceLoader.h"

#include "Rtsp/Server/ITransportSvr.h"

#include "Component/Component.h"
#include "Config/ConfigSupplier.h"
#include "Config/HostLookups.h"
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Session/MediaSession.h"
#include "Flumen/InitFlumen.h"
#include "FlumenLog.h"
#include "Util/ListenAddress.h"
#include "Rtsp/SSlServer/SslSvr.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManager.h"
#include "StreamSource/StreamEncryptSettings.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

bool validPort(int port) { return port >= 1 && port <= 65535; }


} // namespace

CRtspServiceLoader::CRtspServiceLoader()
{
    m_rtspTable.enable = true;
    m_settings.setSessionEventHandler(&m_eventHandler);
    m_settings.setFirstUseHook([this] {
        if (!initialised()) {
            initConfig();
        }
    });
    m_settings.setLowLatencyHook([this](uint32_t mask) {
        if ((mask & 0x4) != 0 && initialised()) {
            startDataSourceBuffers();
        }
    });
    m_settings.setPublisher([this](const RtspSvrSessionConfig& config) { publish(config); });
    // Without the host's configuration manager the tables cannot be read;
    // the service then runs on its own settings (as when the defaults could
    // not be installed), also when an earlier service of the process tried.
    if (HostLookups::configManager()) {
        m_supplier = CConfigSupplier::createConfigSupplier();
    }
    if (m_supplier == nullptr) {
        FLUMEN_LOG(logError, "set default config failed\n");
    }
    m_rtspSvr = CRtspSvr::create();
    if (m_rtspSvr == nullptr) {
        FLUMEN_LOG(logError, "create rtspsvr failed. \n");
    }
    initFlumenSSlSvrComponent();
    m_sslComponent =
        Component::getComponentInstance<ISslSvr>(Component::ClassID::local, Component::ServerInfo::none);
    if (m_sslComponent.empty()) {
        FLUMEN_LOG(logWarn, "create SSLSvr failed\n");
    }
    // Most hosts have no UDT or QUIC listener: their absence is only noted
    // here, and warned about when a start asks for one.
    m_udtComponent = Component::getComponentInstance<IOxtsSvr>(Component::ClassID::local, Component::ServerInfo::none);
    if (m_udtComponent.empty()) {
        FLUMEN_LOG(logInfo, "create udtsvr failed. \n");
    }
    m_quicComponent =
        Component::getComponentInstance<IQuicSvr>(Component::ClassID::local, Component::ServerInfo::none);
    if (m_quicComponent.empty()) {
        FLUMEN_LOG(logInfo, "create quicsvr failed. \n");
    }

    // The service's own starting point for version 4 of the private
    // encryption (SM4, frames selected by strategy 4, 256 bytes from the start).
    OXEncrypt4Config ox4{};
    ox4.enctype = Corsa::cipherSm4Ofb;
    ox4.strategy = Corsa::selectAllButInterFrames;
    ox4.offset = 0;
    ox4.encLen = 256;
    CStreamEncryptSettings::instance().set(ox4);
}

CRtspServiceLoader::~CRtspServiceLoader()
{
    if (m_supplier != nullptr) {
        CConfigSupplier::destroyConfigSupplier(m_supplier);
        m_supplier = nullptr;
    }
    forgetBoundProcedures();
    if (m_rtspSvr != nullptr) {
        m_rtspSvr->stop(true, false);
        m_rtspSvr->Close(); // the reactor deletes it
        m_rtspSvr = nullptr;
    }
    ISslSvr* ssl = m_sslComponent.get();
    if (ssl != nullptr) {
        ssl->stop(true, false);
        // Our own listener is a reactor handler: it goes once our reference is gone.
        auto* own = dynamic_cast<CSslSvr*>(ssl);
        m_sslComponent.reset();
        if (own != nullptr) {
            own->Close();
        }
    }
}

int CRtspServiceLoader::port()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_port;
}

void CRtspServiceLoader::logAuthTypes(const RtspSvrSessionConfig& config, const char* what)
{
    if (config.rtspAuthType == Corsa::authTypeUnset || config.rtspOverHttpAuthType == Corsa::authTypeUnset ||
        config.onvifAuthType == Corsa::authTypeUnset) {
        FLUMEN_LOG(logError,
                   "CRtspServiceLoader::%s error! please set rtsp, http and onvif auth_type! cur auth "
                   "config:rtsp=%u,http=%u,onvif=%u\n",
                   what, config.rtspAuthType, config.rtspOverHttpAuthType, config.onvifAuthType);
    }
    FLUMEN_LOG(logInfo,
               "CRtspServiceLoader::%s, rtsp_authtype=%u, onvif_auth_type=%u, http_auth_type=%u, channel_auth = "
               "%u\n",
               what, config.rtspAuthType, config.onvifAuthType, config.rtspOverHttpAuthType,
               static_cast<unsigned>(config.channelAuth));
}

ISslSvr* CRtspServiceLoader::sslSvr()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_sslComponent.get();
}

// The published settings may still hold procedures bound to this service
// (its event handler, its URL mapping); they must not outlive it.
void CRtspServiceLoader::forgetBoundProcedures()
{
    using UrlMapProc = Fundus::TFunction3<char*, const char*, char*, unsigned>;
    const SessionEventProc events = sessionEventForwarder(m_eventHandler);
    const UrlMapProc urlMap(&CRtspServiceLoader::mapUrl, this);
    Fundus::CGuard guard(sharedSessionConfigMutex());
    RtspSvrSessionConfig shared = sharedSessionConfigLocked();
    SessionEventProc storedEvents;
    UrlMapProc storedUrlMap;
    std::memcpy(static_cast<void*>(&storedEvents), &shared.sessionEventProc, sizeof(SettingProc));
    std::memcpy(static_cast<void*>(&storedUrlMap), &shared.urlMapProc, sizeof(SettingProc));
    bool changed = false;
    if (!storedEvents.empty() && storedEvents == events) {
        shared.sessionEventProc = SettingProc{};
        changed = true;
    }
    if (!storedUrlMap.empty() && storedUrlMap == urlMap) {
        shared.urlMapProc = SettingProc{};
        changed = true;
    }
    if (changed) {
        replaceSharedSessionConfig(shared);
    }
}

CRtspConfig CRtspServiceLoader::rtspTableCopy()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_rtspTable;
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
    int configured = 0;
    {
        Fundus::CGuard guard(m_stateMutex);
        configured = m_rtspTable.port;
    }
    return start(validPort(configured) ? configured : port);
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
    m_rtspSvr->setCgiConfig(sharedPliantAdaptorConfig());
    // The host's one listen address stands in for the wildcards (tried once).
    const std::string v6Address = listenAddressFor(config.listenAddr.addrv6);
    const std::string v4Address = listenAddressFor(config.listenAddr.addrv4);
    const char* v6 = v6Address.c_str();
    const char* v4 = v4Address == v6Address ? "" : v4Address.c_str();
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
    logAuthTypes(config, "start");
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
    const Memory::TSharedPtr<CPliantAdaptorConfig> sharedPliant = sharedPliantAdaptorConfig();
    ISslSvr* ssl = nullptr;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_sslComponent.empty()) {
            m_sslComponent = Component::getComponentInstance<ISslSvr>(Component::ClassID::local,
                                                                      Component::ServerInfo::none);
        }
        ssl = m_sslComponent.get();
    }
    if (ssl == nullptr) {
        FLUMEN_LOG(logError, "create SSLSvr failed\n");
        return -1;
    }
    const std::string v6Address = listenAddressFor(config.listenAddr.sslAddrV6);
    const std::string v4Address = listenAddressFor(config.listenAddr.sslAddrV4);
    const char* v6 = v6Address.c_str();
    const char* v4 = v4Address == v6Address ? "" : v4Address.c_str();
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
    ssl->setCgiConfig(sharedPliant);
    logAuthTypes(config, "Start SSLSvr");
    return 0;
}

// The UDT and QUIC listeners are host components: the service looks them
// up (again, while missing), hands them the settings and starts them.
bool CRtspServiceLoader::startOxtsSvr(int port)
{
    if (initConfig() != 0) {
        FLUMEN_LOG(logError, "Init cfg failed\n");
        return false;
    }
    if (port <= 0 || port > 65535) {
        FLUMEN_LOG(logError, "udt svr port:%d is invalid! \n", port);
        return false;
    }
    IOxtsSvr* udt = nullptr;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_udtComponent.empty())
            m_udtComponent =
                Component::getComponentInstance<IOxtsSvr>(Component::ClassID::local, Component::ServerInfo::none);
        udt = m_udtComponent.empty() ? nullptr : m_udtComponent.operator->();
    }
    if (udt == nullptr) {
        FLUMEN_LOG(logWarn, "create udtsvr failed. \n");
        return false;
    }
    const RtspSvrSessionConfig config = m_settings.sessionConfig();
    const Memory::TSharedPtr<CPliantAdaptorConfig> sharedPliant = sharedPliantAdaptorConfig();
    udt->setConfig(config);
    udt->setCgiConfig(sharedPliant);
    const auto port16 = static_cast<unsigned short>(port);
    if (!udt->start(Tessel::CSockAddrStorage("::", port16)) &&
        !udt->start(Tessel::CSockAddrStorage("0.0.0.0", port16))) {
        FLUMEN_LOG(logError, "start udt svr failed, port is %d. \n", port);
        return false;
    }
    logAuthTypes(config, "Start UdtSvr");
    return true;
}

bool CRtspServiceLoader::startQuicSvr(int port, const Json::Value& options)
{
    if (initConfig() != 0) {
        FLUMEN_LOG(logError, "Init cfg failed\n");
        return false;
    }
    if (!validPort(port)) {
        FLUMEN_LOG(logError, "quic svr port:%d is invalid! \n", port);
        return false;
    }
    IQuicSvr* quic = nullptr;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_quicComponent.empty())
            m_quicComponent =
                Component::getComponentInstance<IQuicSvr>(Component::ClassID::local, Component::ServerInfo::none);
        quic = m_quicComponent.empty() ? nullptr : m_quicComponent.operator->();
    }
    if (quic == nullptr) {
        FLUMEN_LOG(logWarn, "create quicsvr failed. \n");
        return false;
    }
    const RtspSvrSessionConfig config = m_settings.sessionConfig();
    const Memory::TSharedPtr<CPliantAdaptorConfig> sharedPliant = sharedPliantAdaptorConfig();
    quic->setConfig(config);
    quic->setCgiConfig(sharedPliant);
    if (!quic->start(port, options)) {
        FLUMEN_LOG(logError, "start quic svr failed.port:%d\n", port);
        return false;
    }
    logAuthTypes(config, "Start QuicSvr");
    return true;
}

IOxtsSvr* CRtspServiceLoader::udtSvr()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_udtComponent.empty() ? nullptr : m_udtComponent.operator->();
}

IQuicSvr* CRtspServiceLoader::quicSvr()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_quicComponent.empty() ? nullptr : m_quicComponent.operator->();
}

int CRtspServiceLoader::addUrlAlias(int channel, int subtype, const char* url)
{
    return m_urlFilter.addUrl(channel, subtype, url);
}

int CRtspServiceLoader::dataSourceReferences(const char* sourceId)
{
    if (sourceId == nullptr) {
        return -1;
    }
    return Corsa::CMediaSession::GetDataSrcRef(sourceId);
}

bool CRtspServiceLoader::hasListener(Listener listener)
{
    if (listener == listenerTls) {
        Fundus::CGuard guard(m_stateMutex);
        return !m_sslComponent.empty();
    }
    if (listener == listenerUdt)
        return udtSvr() != nullptr;
    if (listener == listenerQuic)
        return quicSvr() != nullptr;
    return listener == listenerRtsp && m_rtspSvr != nullptr && m_rtspSvr->sessionManager() != nullptr;
}

int CRtspServiceLoader::statistics(Listener listener, Json::Value& out, bool detail)
{
    if (listener == listenerRtsp) {
        CSessionManager* manager = m_rtspSvr != nullptr ? m_rtspSvr->sessionManager() : nullptr;
        return manager != nullptr ? manager->GetStatisticInfo(out, detail) : -1;
    }
    if (listener == listenerTls) {
        ISslSvr* ssl = sslSvr();
        return ssl != nullptr ? ssl->GetStatisticInfo(out, detail) : -1;
    }
    if (listener == listenerUdt) {
        IOxtsSvr* udt = udtSvr();
        return udt != nullptr ? udt->GetStatisticInfo(out, detail) : -1;
    }
    if (listener == listenerQuic) {
        IQuicSvr* quic = quicSvr();
        return quic != nullptr ? quic->GetStatisticInfo(out, detail) : -1;
    }
    return -1;
}

bool CRtspServiceLoader::stopSessions(Listener listener, int type, const void* key, int keyLength)
{
    if (listener == listenerTls) {
        ISslSvr* ssl = sslSvr();
        return ssl != nullptr && ssl->StopSession(type, key, keyLength);
    }
    if (listener == listenerUdt) {
        IOxtsSvr* udt = udtSvr();
        return udt != nullptr && udt->StopSession(type, key, keyLength);
    }
    if (listener == listenerQuic) {
        IQuicSvr* quic = quicSvr();
        return quic != nullptr && quic->StopSession(type, key, keyLength);
    }
    CSessionManager* manager = nullptr;
    if (listener == listenerRtsp) {
        manager = m_rtspSvr != nullptr ? m_rtspSvr->sessionManager() : nullptr;
    }
    return manager != nullptr && manager->StopSession(type, key, keyLength);
}

void CRtspServiceLoader::stopListener(Listener listener, bool force, bool wait)
{
    if (listener == listenerRtsp) {
        stop(force, wait);
        return;
    }
    if (listener == listenerTls) {
        ISslSvr* ssl = sslSvr();
        if (ssl != nullptr) {
            FLUMEN_LOG(logInfo, "ssl rtsp svr will stop, force:%d\n", force);
            ssl->stop(force, false);
        }
    }
    if (listener == listenerUdt) {
        if (IOxtsSvr* udt = udtSvr())
            udt->stop(force, false);
    }
    if (listener == listenerQuic) {
        if (IQuicSvr* quic = quicSvr())
            quic->stop(force, false);
    }
}

void CRtspServiceLoader::updateSession(Listener listener, const Json::Value& match, const Json::Value& update)
{
    if (listener == listenerTls) {
        if (ISslSvr* ssl = sslSvr()) {
            ssl->updateSession(match, update);
        }
        return;
    }
    CSessionManager* manager = listener == listenerRtsp && m_rtspSvr != nullptr ? m_rtspSvr->sessionManager() : nullptr;
    if (manager != nullptr) {
        manager->updateSession(match, update);
    }
}

} // namespace Ostrel::Flumen
