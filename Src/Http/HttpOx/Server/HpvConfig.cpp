#include "Http/HttpOx/Server/HpvConfig.h"

#include "Config/ConfigSupplier.h"
#include "Config/SettingRows.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvConsoleOutput.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"

#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

const char* const multicastTable = "Multicast";

using SettingRows::Row;

#define HPV_FIELD(member) SETTING_FIELD(HttpOxSvrConfig, member)

// Every value is taken only at its exact size: a shorter buffer would be
// read past its end. The rows without a place (the encryption records, the
// ids whose stored form differs from the host's) are stored and read by
// CHttpOxConfig itself after the checks; the encryption records hold keys.
const Row settingRows[] = {
    SettingRows::objectRow<HttpOxUrlProc>(HttpOxSvrConfigUrlProc, "UrlProc", HPV_FIELD(m_url_pro)),
    SettingRows::uint32Row(HttpOxSvrConfigAuthType, "AuthType", nullptr, 0, 1),
    SettingRows::recordRow(HttpOxSvrConfigZLVEncrypt, "ZLVEncrypt", nullptr, sizeof(HttpOxZLVEncryptConfig),
                           SettingRows::secret),
    SettingRows::recordRow(HttpOxSvrConfigMaxConns, "MaxConns", HPV_FIELD(max_connects), sizeof(HttpOxMaxConnsConfig)),
    SettingRows::uint32Row(HttpOxSvrConfigTcpSendBuf, "TcpSendBuf", HPV_FIELD(tcp_send_buf_len)),
    SettingRows::uint32Row(HttpOxSvrConfigRtpMaxLen, "RtpMaxLen", HPV_FIELD(maxRtpLen), 500, 2000),
    SettingRows::recordRow(HttpOxSvrConfigPlaybackBlock, "PlaybackBlock", nullptr, 1),
    SettingRows::recordRow(HttpOxSvrConfigStreamDebug, "StreamDebug", HPV_FIELD(streamDebug),
                           sizeof(HttpOxStreamDebugConfig)),
    SettingRows::recordRow(HttpOxSvrConfigOXEncrypt3, "OXEncrypt3", nullptr, sizeof(HttpOxOXEncrypt3Config),
                           SettingRows::secret),
    SettingRows::recordRow(HttpOxSvrConfigOXEncrypt4, "OXEncrypt4", nullptr, sizeof(HttpOxOXEncrypt4Config),
                           SettingRows::secret),
    SettingRows::recordRow(HttpOxSvrConfigStreamControl, "StreamControl", HPV_FIELD(streamControl),
                           sizeof(HttpOxStreamControlStrategy)),
    SettingRows::uint32Row(HttpOxSvrConfigUdpSendBuf, "UdpSendBuf", HPV_FIELD(udp_send_buf_len), 0,
                           SettingRows::uint32Most, SettingRows::noGet),
    SettingRows::objectRow<HttpOxAuthHookProc>(HttpOxSvrConfigAuthHookProc, "AuthHookProc", HPV_FIELD(m_auth_hook_proc)),
    SettingRows::uint32Row(HttpOxSvrConfigKeepAlive, "KeepAlive", HPV_FIELD(keepAliveSeconds), 0,
                           SettingRows::uint32Most, SettingRows::noGet),
    SettingRows::uint32Row(HttpOxSvrConfigMediaCacheEnable, "MediaCacheEnable", HPV_FIELD(mediaCacheEnable)),
    SettingRows::recordRow(HttpOxSvrConfigDigestAuth, "DigestAuth", HPV_FIELD(digestAuth),
                           sizeof(HttpOxDigestAuthConfig)),
    SettingRows::uint32Row(HpvSvrConfigUdpSendStrategy, "UdpSendStrategy", HPV_FIELD(udpPolicy), 0, 1),
    SettingRows::objectRow<Corsa::VodSourceCreateProc>(HttpOxSvrConfigVodSourceProc, "VodSourceProc",
                                                       HPV_FIELD(vodSourceCreate), SettingRows::noGet),
    SettingRows::objectRow<Corsa::LiveSourceCreateProc>(HttpOxSvrConfigLiveSourceProc, "LiveSourceProc",
                                                        HPV_FIELD(liveSourceCreate), SettingRows::noGet),
    SettingRows::objectRow<HttpOxSinkCreateProc>(HttpOxSvrConfigSinkProc, "SinkProc", HPV_FIELD(sinkCreate),
                                                 SettingRows::noGet),
    SettingRows::objectRow<HttpOxAuthModuleProc>(HttpOxSvrConfigAuthModuleProc, "AuthModuleProc",
                                                 HPV_FIELD(authModuleCreate), SettingRows::noGet),
    SettingRows::recordRow(HpvSvrConfigMediaFlowCalc, "MediaFlowCalc", HPV_FIELD(mediaFlowCalc),
                           sizeof(HttpOxMediaFlowCalcConfig)),
    SettingRows::recordRow(HpvSvrConfigVRQSendStrategy, "VRQSendStrategy", HPV_FIELD(sendPolicy),
                           sizeof(HttpOxSendPolicyConfig)),
    SettingRows::recordRow(HttpOxSvrConfigTrace, "Trace", HPV_FIELD(traceEnable), 1),
    SettingRows::recordRow(HttpOxSvrConfigSyncStart, "SyncStart", HPV_FIELD(syncStart), 1, SettingRows::noGet),
    SettingRows::recordRow(HttpOxSvrConfigStreamPreemptionEnable, "StreamPreemptionEnable",
                           HPV_FIELD(streamPreemption), 1),
    SettingRows::uint32Row(HttpOxSvrConfigFirstRequestSeconds, "FirstRequestSeconds", HPV_FIELD(firstRequestSeconds),
                           1, PendingIntakeDefaults::maxSeconds),
    SettingRows::uint32Row(HttpOxSvrConfigMaxPendingPerAddress, "MaxPendingPerAddress",
                           HPV_FIELD(maxPendingPerAddress), 1, INT32_MAX),
};

#undef HPV_FIELD

// Replaces a stored record with a different one; true when it changed.
template <class T>
bool replaceChanged(T& target, const void* value)
{
    if (std::memcmp(&target, value, sizeof(T)) == 0) {
        return false;
    }
    std::memcpy(static_cast<void*>(&target), value, sizeof(T));
    return true;
}

} // namespace

CHttpOxConfig& CHttpOxConfig::instance()
{
    // Never destroyed: reactor threads may still use it while static objects
    // go away at exit.
    static CHttpOxConfig* const config = new CHttpOxConfig();
    return *config;
}

CHttpOxConfig::CHttpOxConfig() = default;

CHttpOxConfig::~CHttpOxConfig()
{
    if (m_config_supplier != nullptr) {
        CConfigSupplier::destroyConfigSupplier(m_config_supplier);
        m_config_supplier = nullptr;
    }
}

void CHttpOxConfig::resetForTest()
{
    Fundus::CGuard guard(m_mutex);
    const HttpOxUrlProc url = m_config.m_url_pro;
    const Corsa::VodSourceCreateProc vod = m_config.vodSourceCreate;
    const Corsa::LiveSourceCreateProc live = m_config.liveSourceCreate;
    m_config = HttpOxSvrConfig();
    m_config.m_url_pro = url;
    m_config.vodSourceCreate = vod;
    m_config.liveSourceCreate = live;
    m_zlv_config = HttpOxZLVEncryptConfig();
    m_ox3_config = HttpOxOXEncrypt3Config();
    m_ox4_config = HttpOxOXEncrypt4Config();
}

bool CHttpOxConfig::setConfig(int id, void* value, int len)
{
    void* self = this;
    if (value == nullptr || len < 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", self);
        return false;
    }
    if (id == HttpOxSvrConfigCorsOrigins) {
        // The text ends inside the buffer; its length is the buffer's.
        const char* text = static_cast<const char*>(value);
        const size_t n = strnlen(text, static_cast<size_t>(len));
        Fundus::CGuard guard(m_mutex);
        if (n == static_cast<size_t>(len) ||
            CCorsPolicy::parse(std::string_view(text, n), m_config.cors) != CorsSettingError::ok) {
            FLUMEN_LOG(logError, "[%p], cors origins refused \n", self);
            return false;
        }
        m_config.corsText.assign(text, n);
        return true;
    }
    const SettingRows::Reader reader{self, logError, false};
    const Row* row = SettingRows::find(settingRows, id);
    if (row == nullptr) {
        SettingRows::logUnknown(reader, id);
        return false;
    }
    if (SettingRows::check(reader, *row, value, len) != SettingRows::Verdict::stored) {
        return false;
    }
    const uint8_t byte = *static_cast<const uint8_t*>(value);
    uint32_t word = 0;
    if (row->kind != SettingRows::Kind::record) {
        std::memcpy(&word, value, sizeof(word));
    }
    bool changedZlv = false;
    bool changedOx3 = false;
    {
        Fundus::CGuard guard(m_mutex);
        switch (id) {
        case HttpOxSvrConfigAuthType:
            m_config.m_auth_type = word == 0 ? HttpOxAuthType::none : HttpOxAuthType::digest;
            break;
        case HttpOxSvrConfigZLVEncrypt: changedZlv = replaceChanged(m_zlv_config, value); break;
        case HttpOxSvrConfigOXEncrypt3: changedOx3 = replaceChanged(m_ox3_config, value); break;
        case HttpOxSvrConfigOXEncrypt4: replaceChanged(m_ox4_config, value); break;
        case HttpOxSvrConfigPlaybackBlock: m_config.playbackBlock = byte != 0; break;
        default: SettingRows::store(*row, &m_config, value); break;
        }
    }
    if (id == HpvSvrConfigUdpSendStrategy) {
        FLUMEN_LOG(logDebug, "[%p], set HpvSvrConfigUdpSendStrategy %d\n", self, static_cast<int>(word));
    }
    // Notices run without the store's lock: a procedure may read the store.
    if (changedZlv) {
        const HttpOxZLVEncryptConfig copy = zlvConfig();
        m_zlvNotice(static_cast<MonitorConfigType>(0), &copy, static_cast<int>(sizeof(copy)));
    }
    if (changedOx3) {
        const HttpOxOXEncrypt3Config copy = oxEncrypt3Config();
        m_ox3Notice(static_cast<MonitorConfigType>(0), &copy, static_cast<int>(sizeof(copy)));
    }
    return true;
}

bool CHttpOxConfig::getConfig(int id, void* value)
{
    void* self = this;
    if (value == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", self);
        return false;
    }
    if (id == HttpOxSvrConfigMulticast) {
        Fundus::CGuard guard(m_multicastMutex);
        *static_cast<CMulticastConfig*>(value) = m_multicast;
        return true;
    }
    Fundus::CGuard guard(m_mutex);
    switch (id) {
    case HttpOxSvrConfigAuthType: {
        uint32_t out = 0;
        if (m_config.m_auth_type == HttpOxAuthType::none) {
            out = 0;
        } else if (m_config.m_auth_type == HttpOxAuthType::digest) {
            out = 1;
        } else {
            FLUMEN_LOG(logError, "[%p], HttpPrivateSvrConfig auth_type invalid: %d \n", self,
                       static_cast<int>(m_config.m_auth_type));
            return false;
        }
        std::memcpy(value, &out, sizeof(out));
        return true;
    }
    case HttpOxSvrConfigZLVEncrypt: std::memcpy(value, &m_zlv_config, sizeof(m_zlv_config)); return true;
    case HttpOxSvrConfigOXEncrypt3: std::memcpy(value, &m_ox3_config, sizeof(m_ox3_config)); return true;
    case HttpOxSvrConfigOXEncrypt4: std::memcpy(value, &m_ox4_config, sizeof(m_ox4_config)); return true;
    case HttpOxSvrConfigPlaybackBlock: *static_cast<uint8_t*>(value) = m_config.playbackBlock ? 1 : 0; return true;
    case HttpOxSvrConfigCorsOrigins: *static_cast<std::string*>(value) = m_config.corsText; return true;
    default:
        return SettingRows::get({self, logError, false}, settingRows, id, &m_config, value, -1) ==
               SettingRows::Verdict::stored;
    }
}

HttpOxSvrConfig CHttpOxConfig::copySvrConfig() { return lockedCopy(m_config); }

HttpOxZLVEncryptConfig CHttpOxConfig::zlvConfig() { return lockedCopy(m_zlv_config); }

HttpOxOXEncrypt3Config CHttpOxConfig::oxEncrypt3Config() { return lockedCopy(m_ox3_config); }

HttpOxOXEncrypt4Config CHttpOxConfig::oxEncrypt4Config() { return lockedCopy(m_ox4_config); }

int CHttpOxConfig::attachConfig(MonitorConfigType type, const EncryptNoticeProc* proc)
{
    if (proc == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (type == monitorZLVEncrypt) return m_zlvNotice.attach(*proc);
    if (type == monitorOXEncrypt3) return m_ox3Notice.attach(*proc);
    FLUMEN_LOG(logError, "[%p], attachConfig unsupport config = %d \n", static_cast<void*>(this), static_cast<int>(type));
    return -1;
}

int CHttpOxConfig::detachConfig(MonitorConfigType type, const EncryptNoticeProc* proc)
{
    if (proc == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (type == monitorZLVEncrypt) return m_zlvNotice.detach(*proc, true);
    if (type == monitorOXEncrypt3) return m_ox3Notice.detach(*proc, true);
    FLUMEN_LOG(logError, "[%p], detachConfig unsupport config = %d \n", static_cast<void*>(this), static_cast<int>(type));
    return -1;
}

int CHttpOxConfig::attachConfig(MonitorConfigType type, const MulticastNoticeProc* proc)
{
    if (proc == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (type == monitorMulticast) return m_multicastNotice.attach(*proc);
    FLUMEN_LOG(logError, "[%p], attachConfig unsupport config = %d \n", static_cast<void*>(this), static_cast<int>(type));
    return -1;
}

int CHttpOxConfig::detachConfig(MonitorConfigType type, const MulticastNoticeProc* proc)
{
    if (proc == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (type == monitorMulticast) return m_multicastNotice.detach(*proc, true);
    FLUMEN_LOG(logError, "[%p], detachConfig unsupport config = %d \n", static_cast<void*>(this), static_cast<int>(type));
    return -1;
}

namespace {

// The supplier's observer form, bound to the store.
class CMulticastObserver {
public:
    int onTable(const std::string& name, const Memory::TSharedPtr<IConfigItems>& items)
    {
        return CHttpOxConfig::instance().configProc(name, items.get());
    }
};

CMulticastObserver g_multicastObserver;

} // namespace

int CHttpOxConfig::initConfig()
{
    void* self = this;
    {
        // The probe object goes with this scope on every path.
        Component::TComPtr<CMediaSessionCompt> probe =
            createMediaSessionCompt(httpOxMulticastClassId, httpOxMulticastProbeKey, nullptr);
        if (!probe) {
            FLUMEN_LOG(logInfo, "[%p], unsupport multicast\n", self);
            return 0;
        }
    }
    if (m_config_supplier == nullptr) {
        m_config_supplier = CConfigSupplier::createConfigSupplier();
    }
    if (m_config_supplier == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_config_supplier invalid \n", self);
        return -1;
    }
    const CConfigSupplier::Observer observer(&CMulticastObserver::onTable, &g_multicastObserver);
    if (m_config_supplier->registerConfigObserver(multicastTable, observer) < 0) {
        FLUMEN_LOG(logError, "[%p], register sm_Multicast failed.\n", self);
        return -1;
    }
    if (m_config_supplier->registerConfigCallback(multicastTable) < 0) {
        FLUMEN_LOG(logError, "[%p], init sm_Multicast config failed!\n", self);
        return -1;
    }
    return 0;
}

int CHttpOxConfig::configProc(const std::string& name, IConfigItems* items)
{
    if (name != multicastTable) {
        return 0;
    }
    if (auto* config = dynamic_cast<CMulticastConfig*>(items)) {
        onMulticastConfig(*config);
    }
    return 0;
}

int CHttpOxConfig::onMulticastConfig(CMulticastConfig& config)
{
    CMulticastConfig notice;
    {
        Fundus::CGuard guard(m_multicastMutex);
        const CMulticastConfig::Entries& incoming = config.m_hpv_multicast;
        CMulticastConfig::Entries& mirror = m_multicast.m_hpv_multicast;
        if (incoming.size() == mirror.size()) {
            if (incoming.empty() || incoming == mirror) {
                return 0;
            }
        }
        mirror = incoming;
        m_multicast.m_hpv_multicast_count = static_cast<int32_t>(mirror.size());
        notice = m_multicast;
    }
    m_multicastNotice(notice);
    return 0;
}

void CHttpOxConfig::dump(bool toStdout)
{
    HttpOxSvrConfig c;
    HttpOxZLVEncryptConfig zlv;
    HttpOxOXEncrypt3Config ox3;
    HttpOxOXEncrypt4Config ox4;
    {
        Fundus::CGuard guard(m_mutex);
        c = m_config;
        zlv = m_zlv_config;
        ox3 = m_ox3_config;
        ox4 = m_ox4_config;
    }
    CHttpOxConsoleOutput out(toStdout);
    out.print("----------------------HttpOxConfig-------------------------\n");
    out.print("m_url_pro.empty    :%d \n", c.m_url_pro.empty() ? 1 : 0);
    out.print("m_auth_hook_proc.empty   :%d \n", c.m_auth_hook_proc.empty() ? 1 : 0);
    out.print("m_auth_type        :%d ( Null-0, Digest-2, WSSE-4 )\n", static_cast<int>(c.m_auth_type));
    out.print("tcp_send_buf_len   :%d \n", static_cast<int>(c.tcp_send_buf_len));
    out.print("max_connects.sessions    :%d \n", c.max_connects.sessions);
    out.print("max_connects.p2p         :%d \n", c.max_connects.p2p);
    out.print("m_zlv_config.enctype     :%d ( AES-0, DES-1, 3DES-2, AES256_OFB-3)\n", static_cast<int>(zlv.enctype));
    out.print("m_zlv_config.mediatype   :%d ( No-0, I-1, IA-2, ALL-3, NotP-4) \n", static_cast<int>(zlv.mediatype));
    out.print("m_zlv_config.offset      :%d  \n", static_cast<int>(zlv.offset));
    out.print("m_zlv_config.encLen      :%d  \n", static_cast<int>(zlv.encLen));
    out.print("m_zlv_config.keyLen      :%d  \n", static_cast<int>(zlv.keyLen));
    out.print("m_zlv_config.checkpwd    :%s  \n", zlv.checkpwd ? "True" : "False");
    out.print("maxRtpLen   :%d \n", static_cast<int>(c.maxRtpLen));
    out.print("m_config.playbackBlock    :%s \n", c.playbackBlock ? "True" : "False");
    out.print("eventmask   :%#x (bit1-startsuccess, bit2-disconnect, bit3-startfail, bit4-lostframe, bit5-framedelay)\n",
              c.streamDebug.eventmask);
    out.print("lostduration:%u, delayduration:%u, delaythreshold:%u \n", c.streamDebug.lostFrameReportTime,
              c.streamDebug.delayReportTime, c.streamDebug.videoDelayThreshold);
    out.print("udpPolicy\t\t\t\t  :%d \n", static_cast<int>(c.udpPolicy));
    out.print("HttpOxSvrConfigOXEncrypt3 : enctype=%d ( AES-0, DES-1, 3DES-2, AES256_OFB-3)\n",
              static_cast<int>(ox3.enctype));
    out.print("HttpOxSvrConfigOXEncrypt3 : strategy=%d ( No-0, I-1, IA-2, ALL-3, NotP-4)\n",
              static_cast<int>(ox3.strategy));
    out.print("HttpOxSvrConfigOXEncrypt3 : offset=%u, encLen=%u, keyLen=%u \n", ox3.offset, ox3.encLen, ox3.keyLen);
    out.print("HttpOxSvrConfigOXEncrypt4 : enctype=%d ( AES-0, DES-1, 3DES-2, AES256_OFB-3, QZ_SMS4_OFB-4)\n",
              static_cast<int>(ox4.enctype));
    out.print("HttpOxSvrConfigOXEncrypt4 : strategy=%d ( No-0, I-1, IA-2, ALL-3, NotP-4)\n",
              static_cast<int>(ox4.strategy));
    out.print("HttpOxSvrConfigOXEncrypt4 : offset=%u, encLen=%u \n", ox4.offset, ox4.encLen);
    out.print("StreamControlStrategy : adapttype=%d, mask=0x%llx (bit1-QuickStart, bit2-Switch), quickduration=%u\n",
              static_cast<int>(c.streamControl.adapttype), static_cast<unsigned long long>(c.streamControl.mask),
              c.streamControl.quickduration);
    out.print("HttpOxSvrConfigMediaCacheEnable : %#x \n", c.mediaCacheEnable);
    out.print("HttpOxSvrConfigDigestAuth : getAuthorityCaps=%d \n", static_cast<int>(c.digestAuth.getAuthorityCaps));
    out.print("HttpOxSvrConfigMediaFlowCalc : live_enable=%d, vod_enable=%d, talk_enable=%d \n",
              static_cast<int>(c.mediaFlowCalc.live_enable), static_cast<int>(c.mediaFlowCalc.vod_enable),
              static_cast<int>(c.mediaFlowCalc.talk_enable));
    out.print("HttpOxSvrConfigStreamPreemptionEnable : %#x \n", static_cast<unsigned>(c.streamPreemption));
    out.print("----------------------------------------------------------\n");
}

} // namespace Ostrel::Flumen
