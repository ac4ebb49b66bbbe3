// The RTSP service's first-use initialisation and the host's configuration
// tables: what the service takes from them, when it republishes its
// settings, and the restart on a port change.
#include "Rtsp/Server/RtspServiceLoader.h"

#include "Config/ConfigSupplier.h"
#include "Config/OptionalComponents.h"
#include "Corsa/MediaRequests.h"
#include "Flumen/IMulticastService.h"
#include "FlumenLog.h"
#include "Rtsp/SSlServer/SslSvr.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/TransformatFactory.h"
#include "RtspServiceHostComponents.h"
#include "StreamSink/TalkStreamSinkBase.h"
#include "StreamSource/StreamSourceCreation.h"

#include "Component/Component.h"

namespace Ostrel::Flumen {

namespace {

// The tables the service observes, in the order they are registered.
const char* const observedTables[] = {"RTSP", "Encode", "Multicast", "NTP", "PliantAdaptEncode"};

using UrlMapProc = Fundus::TFunction3<char*, const char*, char*, unsigned>;
using TalkSinkCreateProc = Fundus::TFunction1<IStreamSink*, const char*>;

bool validPort(int port) { return port >= 1 && port <= 65535; }

} // namespace

bool CRtspServiceLoader::initialised()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_initialised;
}

int CRtspServiceLoader::initConfig()
{
    if (initialised()) {
        FLUMEN_LOG(logInfo, "config has been inited \n");
        return 0;
    }
    if (m_supplier != nullptr) {
        if (registerTables() != 0) {
            return -1;
        }
        CRtspConfig rtsp;
        CNtpConfig ntp;
        CEncodeConfig encode;
        CMulticastConfig multicast;
        {
            Fundus::CGuard guard(m_stateMutex);
            rtsp = m_rtspTable;
            ntp = m_ntpTable;
            encode = m_encodeTable;
            multicast = m_multicastTable;
        }
        m_settings.updateRecord(
            [&](RtspSvrSessionConfig& record) {
                record.rtpStartPort = rtsp.rtpStartPort;
                record.rtpEndPort = rtsp.rtpEndPort;
                if (record.maxConns == -1) {
                    record.maxConns = rtsp.maxConnections < 1 ? -1 : rtsp.maxConnections;
                    FLUMEN_LOG(logDebug, "maxConns is %d\n", record.maxConns);
                }
                record.timeZone = ntp.timeZone;
                record.encode = encode;
                record.multicast = multicast;
            },
            false);
    } else {
        FLUMEN_LOG(logWarn, "config supplier create failed\n");
    }
    bindDefaultProcedures();
    if ((m_settings.sessionConfig().lowLatency.configmask & 0x4) != 0) {
        startDataSourceBuffers();
    }
    registerConsoleCommand();
    OptionalComponents::reportAbsentOnce();
    Fundus::CGuard guard(m_stateMutex);
    m_initialised = true;
    return 0;
}

int CRtspServiceLoader::registerTables()
{
    using Observer = CConfigSupplier::Observer;
    for (const char* name : observedTables) {
        if (name == nullptr || name[0] == '\0') {
            FLUMEN_LOG(logError, "register config(%s) observe failed.\n", name != nullptr ? name : "");
            return -1;
        }
        m_supplier->registerConfigObserver(name, Observer(&CRtspServiceLoader::onConfigUpdate, this));
        if (m_supplier->registerConfigCallback(name) < 0) {
            FLUMEN_LOG(logError, "init config (%s) failed.\n", name);
            return -1;
        }
    }
    return 0;
}

void CRtspServiceLoader::bindDefaultProcedures()
{
    const SettingProc events = toSettingProc(sessionEventForwarder(m_eventHandler));
    const SettingProc urlMap = toSettingProc(UrlMapProc(&CRtspServiceLoader::mapUrl, this));
    const SettingProc vod = toSettingProc(Corsa::VodSourceCreateProc(&createVodStreamSource));
    const SettingProc live = toSettingProc(Corsa::LiveSourceCreateProc(&createLiveStreamSource));
    const SettingProc talk = toSettingProc(TalkSinkCreateProc(&COnvifTalkStreamSinkBase::create));
    const SettingProc trans = toSettingProc(Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat));
    m_settings.updateRecord(
        [&](RtspSvrSessionConfig& record) {
            auto bind = [](SettingProc& field, const SettingProc& proc) {
                if (field.empty()) {
                    field = proc;
                }
            };
            bind(record.sessionEventProc, events);
            bind(record.urlMapProc, urlMap);
            bind(record.vodSrcCreateProc, vod);
            bind(record.liveSrcCreateProc, live);
            bind(record.talkSinkCreateProc, talk);
            bind(record.transCreateProc, trans);
        },
        false);
}

void CRtspServiceLoader::startDataSourceBuffers()
{
    auto manager = Component::getComponentInstance<IDataSrcBufferManager>(Component::ClassID::local,
                                                                          Component::ServerInfo::none);
    if (manager.empty()) {
        FLUMEN_LOG(logWarn, "Component::getComponentInstance<IDataSrcBufferManager> failed!\n");
        return;
    }
    manager->startBuffering();
}

char* CRtspServiceLoader::mapUrl(const char* url, char* out, unsigned size)
{
    const SettingProc ext = m_settings.extUrlMapProc();
    if (!ext.empty()) {
        UrlMapProc proc;
        std::memcpy(static_cast<void*>(&proc), &ext, sizeof(proc));
        if (proc(url, out, size) != nullptr) {
            return out;
        }
    }
    return m_urlFilter.filter(url, out, size);
}

int CRtspServiceLoader::onConfigUpdate(const std::string& name, const Memory::TSharedPtr<IConfigItems>& record)
{
    if (name == "RTSP") {
        const auto* table = dynamic_cast<const CRtspConfig*>(record.get());
        return table != nullptr ? onRtspTable(*table) : 0;
    }
    if (name == "Encode") {
        const auto* table = dynamic_cast<const CEncodeConfig*>(record.get());
        if (table == nullptr) {
            return 0;
        }
        {
            Fundus::CGuard guard(m_stateMutex);
            if (sameEncodeConfig(m_encodeTable, *table)) {
                return 0;
            }
            m_encodeTable = *table;
        }
        m_settings.updateRecord([&](RtspSvrSessionConfig& c) { c.encode = *table; }, true);
        auto ts = Component::getComponentInstance<IMulticastService>(Component::ClassID("TsMulticast"),
                                                                     Component::ServerInfo::none);
        if (!ts.empty()) {
            ts->updateTransStrategy(*table);
        }
        return 0;
    }
    if (name == "Multicast") {
        const auto* table = dynamic_cast<const CMulticastConfig*>(record.get());
        if (table == nullptr) {
            FLUMEN_LOG(logError, "invalid multicast configuration\n");
            return 0;
        }
        {
            Fundus::CGuard guard(m_stateMutex);
            if (m_multicastTable == *table) {
                return 0;
            }
            m_multicastTable = *table;
        }
        m_settings.updateRecord([&](RtspSvrSessionConfig& c) { c.multicast = *table; }, true);
        static const struct {
            const char* classId;
            const char* missing;
        } services[] = {
            {"TsMulticast", "Component::getComponentInstance<ITsMulticastService> failed!\n"},
            {"UdpMulticast", "Component::getComponentInstance<IUdpMulticastService> failed!\n"},
            {"PsMulticast", "Component::getComponentInstance<IPsMulticastService> failed!\n"},
        };
        for (const auto& service : services) {
            auto multicastService = Component::getComponentInstance<IMulticastService>(
                Component::ClassID(service.classId), Component::ServerInfo::none);
            if (multicastService.empty()) {
                // A service a build may leave out is named once at start instead.
                FLUMEN_LOG(OptionalComponents::isOptionalMulticastService(service.classId) ? logDebug : logWarn, "%s",
                           service.missing);
                continue;
            }
            multicastService->updateConfig(*table);
        }
        return 0;
    }
    if (name == "NTP") {
        const auto* table = dynamic_cast<const CNtpConfig*>(record.get());
        if (table == nullptr) {
            return 0;
        }
        {
            Fundus::CGuard guard(m_stateMutex);
            m_ntpTable.timeZone = table->timeZone;
        }
        m_settings.updateRecord([&](RtspSvrSessionConfig& c) { c.timeZone = table->timeZone; }, true);
        return 0;
    }
    if (name == "PliantAdaptEncode") {
        const auto* table = dynamic_cast<const CPliantAdaptorConfig*>(record.get());
        if (table == nullptr) {
            FLUMEN_LOG(logError, "null para \n");
            return 0;
        }
        auto copy = std::make_shared<CPliantAdaptorConfig>(*table);
        {
            Fundus::CGuard guard(m_stateMutex);
            m_pliantTable = copy;
        }
        publishPliantConfig(copy);
        return 0;
    }
    return 0;
}

int CRtspServiceLoader::onRtspTable(const CRtspConfig& table)
{
    int oldPort = 0;
    bool wanted = false;
    bool started = false;
    bool initialisedNow = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        oldPort = m_rtspTable.port;
        initialisedNow = m_initialised;
        started = m_started;
        wanted = validPort(table.port) && table.port != oldPort && table.enable &&
                 (m_rtspSvr != nullptr || m_initialised);
    }
    if (wanted && started) {
        if (restartRtspSvr(table.port) != 0) {
            FLUMEN_LOG(logWarn, "rtspsvr_restart the port %d failed, oldport:%d\n", table.port, oldPort);
            restartRtspSvr(oldPort);
            return -1;
        }
    } else if (!wanted && initialisedNow) {
        return 0;
    }
    Fundus::CGuard guard(m_stateMutex);
    m_rtspTable.enable = table.enable;
    m_rtspTable.port = table.port;
    m_rtspTable.rtpStartPort = table.rtpStartPort;
    m_rtspTable.rtpEndPort = table.rtpEndPort;
    m_rtspTable.maxConnections = table.maxConnections;
    return 0;
}

void CRtspServiceLoader::publishPliantConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config)
{
    if (m_rtspSvr != nullptr) {
        m_rtspSvr->setCgiConfig(config);
    }
    if (ISslSvr* ssl = sslSvr()) {
        ssl->setCgiConfig(config);
    }
}

void CRtspServiceLoader::publish(const RtspSvrSessionConfig& config)
{
    if (m_rtspSvr != nullptr) {
        m_rtspSvr->setConfig(config);
    }
    if (ISslSvr* ssl = sslSvr()) {
        ssl->setConfig(config);
    }
}

} // namespace Ostrel::Flumen
