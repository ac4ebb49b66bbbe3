#include "Http/HttpOx/Server/HpvConfig.h"

#include "Config/ConfigSupplier.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvConsoleOutput.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"

#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

const char* const multicastTable = "Multicast";

template <class T>
bool storeExact(void* self, T& target, const void* value, int len, const char* text)
{
    if (len != static_cast<int>(sizeof(T))) {
        FLUMEN_LOG(logError, text, self, len, static_cast<unsigned>(sizeof(T)));
        return false;
    }
    std::memcpy(static_cast<void*>(&target), value, sizeof(T));
    return true;
}

const char* const lengthText = "[%p], arg invalid. len[%d] need to be[%u]!\n";

template <class Proc>
void copyProc(Proc& target, const void* value)
{
    const Proc* source = static_cast<const Proc*>(value);
    if (source != &target) {
        target = *source;
    }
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
    if (id < httpOxConfigFirst || id > httpOxConfigLast || id == HttpOxSvrConfigMulticast) {
        FLUMEN_LOG(logError, "[%p], unsupport config: %d \n", self, id);
        return false;
    }
    // Every record is taken only at its exact size: a shorter buffer would be
    // read past its end.
    const int needed = [id]() -> int {
        switch (id) {
        case HttpOxSvrConfigUrlProc: return sizeof(HttpOxUrlProc);
        case HttpOxSvrConfigAuthHookProc: return sizeof(HttpOxAuthHookProc);
        case HttpOxSvrConfigVodSourceProc: return sizeof(Corsa::VodSourceCreateProc);
        case HttpOxSvrConfigLiveSourceProc: return sizeof(Corsa::LiveSourceCreateProc);
        case HttpOxSvrConfigSinkProc: return sizeof(HttpOxSinkCreateProc);
        case HttpOxSvrConfigAuthModuleProc: return sizeof(HttpOxAuthModuleProc);
        case HttpOxSvrConfigAuthType:
        case HttpOxSvrConfigTcpSendBuf:
        case HttpOxSvrConfigRtpMaxLen:
        case HttpOxSvrConfigUdpSendBuf:
        case HttpOxSvrConfigKeepAlive:
        case HttpOxSvrConfigMediaCacheEnable:
        case HpvSvrConfigUdpSendStrategy:
        case HttpOxSvrConfigFirstRequestSeconds:
        case HttpOxSvrConfigMaxPendingPerAddress: return sizeof(uint32_t);
        case HttpOxSvrConfigPlaybackBlock:
        case HttpOxSvrConfigTrace:
        case HttpOxSvrConfigSyncStart:
        case HttpOxSvrConfigStreamPreemptionEnable: return 1;
        default: return -1; // records below check their own sizes
        }
    }();
    if (needed > 0 && len != needed) {
        FLUMEN_LOG(logError, lengthText, self, len, static_cast<unsigned>(needed));
        return false;
    }
    uint32_t word = 0;
    if (needed == static_cast<int>(sizeof(uint32_t))) {
        std::memcpy(&word, value, sizeof(word));
    }
    const uint8_t byte = *static_cast<const uint8_t*>(value);

    bool changedZlv = false;
    bool changedOx3 = false;
    {
        Fundus::CGuard guard(m_mutex);
        switch (id) {
        case HttpOxSvrConfigUrlProc: copyProc(m_config.m_url_pro, value); break;
        case HttpOxSvrConfigAuthHookProc: copyProc(m_config.m_auth_hook_proc, value); break;
        case HttpOxSvrConfigVodSourceProc: copyProc(m_config.vodSourceCreate, value); break;
        case HttpOxSvrConfigLiveSourceProc: copyProc(m_config.liveSourceCreate, value); break;
        case HttpOxSvrConfigSinkProc: copyProc(m_config.sinkCreate, value); break;
        case HttpOxSvrConfigAuthModuleProc: copyProc(m_config.authModuleCreate, value); break;
        case HttpOxSvrConfigAuthType:
            if (word > 1) {
                FLUMEN_LOG(logError, "[%p], unsupport HttpPrivateSvrConfigRtspAuthType = %d \n", self,
                           static_cast<int>(word));
                return false;
            }
            m_config.m_auth_type = word == 0 ? HttpOxAuthType::none : HttpOxAuthType::digest;
            break;
        case HttpOxSvrConfigZLVEncrypt:
            if (len != static_cast<int>(sizeof(m_zlv_config))) {
                FLUMEN_LOG(logError, lengthText, self, len, static_cast<unsigned>(sizeof(m_zlv_config)));
                return false;
            }
            if (std::memcmp(&m_zlv_config, value, sizeof(m_zlv_config)) != 0) {
                std::memcpy(static_cast<void*>(&m_zlv_config), value, sizeof(m_zlv_config));
                changedZlv = true;
            }
            break;
        case HttpOxSvrConfigMaxConns:
            if (len != static_cast<int>(sizeof(m_config.max_connects))) {
                FLUMEN_LOG(logError, "[%p], set HttpPrivateSvrConfigMaxConns falid. len[%d] is vaild\n", self, len);
                return false;
            }
            std::memcpy(static_cast<void*>(&m_config.max_connects), value, sizeof(m_config.max_connects));
            break;
        case HttpOxSvrConfigTcpSendBuf: m_config.tcp_send_buf_len = word; break;
        case HttpOxSvrConfigUdpSendBuf: m_config.udp_send_buf_len = word; break;
        case HttpOxSvrConfigKeepAlive: m_config.keepAliveSeconds = word; break;
        case HttpOxSvrConfigMediaCacheEnable: m_config.mediaCacheEnable = word; break;
        case HttpOxSvrConfigRtpMaxLen:
            if (word < 500 || word > 2000) {
                FLUMEN_LOG(logError, "[%p], set RtpMaxLen:%d failed, interval[500, 2000]\n", self,
                           static_cast<int>(word));
                return false;
            }
            m_config.maxRtpLen = word;
            break;
        case HttpOxSvrConfigPlaybackBlock: m_config.playbackBlock = byte != 0; break;
        case HttpOxSvrConfigTrace: m_config.traceEnable = byte; break;
        case HttpOxSvrConfigSyncStart: m_config.syncStart = byte; break;
        case HttpOxSvrConfigStreamPreemptionEnable: m_config.streamPreemption = byte; break;
        case HttpOxSvrConfigFirstRequestSeconds:
        case HttpOxSvrConfigMaxPendingPerAddress: {
            const uint32_t most = id == HttpOxSvrConfigFirstRequestSeconds
                                      ? static_cast<uint32_t>(PendingIntakeDefaults::maxSeconds)
                                      : static_cast<uint32_t>(INT32_MAX);
            if (word < 1 || word > most) {
                FLUMEN_LOG(logError, "[%p], config %d: %u out of range [1, %u]\n", self, id, word, most);
                return false;
            }
            (id == HttpOxSvrConfigFirstRequestSeconds ? m_config.firstRequestSeconds : m_config.maxPendingPerAddress) =
                word;
            break;
        }
        case HttpOxSvrConfigCorsOrigins: {
            const char* text = static_cast<const char*>(value);
            const size_t n = strnlen(text, static_cast<size_t>(len));
            if (n == static_cast<size_t>(len) ||
                CCorsPolicy::parse(std::string_view(text, n), m_config.cors) != CorsSettingError::ok) {
                FLUMEN_LOG(logError, "[%p], cors origins refused \n", self);
                return false;
            }
            m_config.corsText.assign(text, n);
            break;
        }
        case HttpOxSvrConfigStreamDebug:
            if (!storeExact(self, m_config.streamDebug, value, len, lengthText)) return false;
            break;
        case HttpOxSvrConfigOXEncrypt3:
            if (len != static_cast<int>(sizeof(m_ox3_config))) {
                FLUMEN_LOG(logError, lengthText, self, len, static_cast<unsigned>(sizeof(m_ox3_config)));
                return false;
            }
            if (std::memcmp(&m_ox3_config, value, sizeof(m_ox3_config)) != 0) {
                std::memcpy(static_cast<void*>(&m_ox3_config), value, sizeof(m_ox3_config));
                changedOx3 = true;
            }
            break;
        case HttpOxSvrConfigOXEncrypt4:
            if (!storeExact(self, m_ox4_config, value, len, lengthText)) return false;
            break;
        case HttpOxSvrConfigStreamControl:
            if (!storeExact(self, m_config.streamControl, value, len, lengthText)) return false;
            break;
        case HttpOxSvrConfigDigestAuth:
            if (!storeExact(self, m_config.digestAuth, value, len, lengthText)) return false;
            break;
        case HpvSvrConfigUdpSendStrategy:
            if (word > 1) {
                FLUMEN_LOG(logError, "[%p], unsupported HpvSvrConfigUdpSendStrategy = %d \n", self,
                           static_cast<int>(word));
                return false;
            }
            m_config.udpPolicy = word;
            FLUMEN_LOG(logDebug, "[%p], set HpvSvrConfigUdpSendStrategy %d\n", self, static_cast<int>(word));
            break;
        case HpvSvrConfigMediaFlowCalc:
            if (len != static_cast<int>(sizeof(m_config.mediaFlowCalc))) {
                FLUMEN_LOG(logError, "[%p], set HpvSvrConfigMediaFlowCalc falid. len[%d] is vaild\n", self, len);
                return false;
            }
            std::memcpy(static_cast<void*>(&m_config.mediaFlowCalc), value, sizeof(m_config.mediaFlowCalc));
            break;
        case HpvSvrConfigVRQSendStrategy:
            if (len != static_cast<int>(sizeof(m_config.sendPolicy))) {
                FLUMEN_LOG(logError, "[%p], set HpvSvrConfigVRQSendStrategy falid. len[%d] is vaild\n", self, len);
                return false;
            }
            std::memcpy(static_cast<void*>(&m_config.sendPolicy), value, sizeof(m_config.sendPolicy));
            break;
        default:
            FLUMEN_LOG(logError, "[%p], unsupport config: %d \n", self, id);
            return false;
        }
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
    case HttpOxSvrConfigUrlProc: *static_cast<HttpOxUrlProc*>(value) = m_config.m_url_pro; return true;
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
    case HttpOxSvrConfigMaxConns: std::memcpy(value, &m_config.max_connects, sizeof(m_config.max_connects)); return true;
    case HttpOxSvrConfigTcpSendBuf: std::memcpy(value, &m_config.tcp_send_buf_len, sizeof(uint32_t)); return true;
    case HttpOxSvrConfigRtpMaxLen: std::memcpy(value, &m_config.maxRtpLen, sizeof(uint32_t)); return true;
    case HttpOxSvrConfigPlaybackBlock: *static_cast<uint8_t*>(value) = m_config.playbackBlock ? 1 : 0; return true;
    case HttpOxSvrConfigStreamDebug: std::memcpy(value, &m_config.streamDebug, sizeof(m_config.streamDebug)); return true;
    case HttpOxSvrConfigOXEncrypt3: std::memcpy(value, &m_ox3_config, sizeof(m_ox3_config)); return true;
    case HttpOxSvrConfigOXEncrypt4: std::memcpy(value, &m_ox4_config, sizeof(m_ox4_config)); return true;
    case HttpOxSvrConfigStreamControl:
        std::memcpy(value, &m_config.streamControl, sizeof(m_config.streamControl));
        return true;
    case HttpOxSvrConfigAuthHookProc: *static_cast<HttpOxAuthHookProc*>(value) = m_config.m_auth_hook_proc; return true;
    case HttpOxSvrConfigMediaCacheEnable: std::memcpy(value, &m_config.mediaCacheEnable, sizeof(uint32_t)); return true;
    case HttpOxSvrConfigDigestAuth: std::memcpy(value, &m_config.digestAuth, sizeof(m_config.digestAuth)); return true;
    case HpvSvrConfigUdpSendStrategy: std::memcpy(value, &m_config.udpPolicy, sizeof(uint32_t)); return true;
    case HpvSvrConfigMediaFlowCalc:
        std::memcpy(value, &m_config.mediaFlowCalc, sizeof(m_config.mediaFlowCalc));
        return true;
    case HpvSvrConfigVRQSendStrategy: std::memcpy(value, &m_config.sendPolicy, sizeof(m_config.sendPolicy)); return true;
    case HttpOxSvrConfigTrace: *static_cast<uint8_t*>(value) = m_config.traceEnable; return true;
    case HttpOxSvrConfigStreamPreemptionEnable: *static_cast<uint8_t*>(value) = m_config.streamPreemption; return true;
    case HttpOxSvrConfigFirstRequestSeconds: std::memcpy(value, &m_config.firstRequestSeconds, sizeof(uint32_t)); return true;
    case HttpOxSvrConfigMaxPendingPerAddress: std::memcpy(value, &m_config.maxPendingPerAddress, sizeof(uint32_t)); return true;
    case HttpOxSvrConfigCorsOrigins: *static_cast<std::string*>(value) = m_config.corsText; return true;
    default:
        FLUMEN_LOG(logError, "[%p], unsupport config: %d \n", self, id);
        return false;
    }
}

HttpOxSvrConfig CHttpOxConfig::copySvrConfig()
{
    Fundus::CGuard guard(m_mutex);
    return m_config;
}

HttpOxZLVEncryptConfig CHttpOxConfig::zlvConfig()
{
    Fundus::CGuard guard(m_mutex);
    return m_zlv_config;
}

HttpOxOXEncrypt3Config CHttpOxConfig::oxEncrypt3Config()
{
    Fundus::CGuard guard(m_mutex);
    return m_ox3_config;
}

HttpOxOXEncrypt4Config CHttpOxConfig::oxEncrypt4Config()
{
    Fundus::CGuard guard(m_mutex);
    return m_ox4_config;
}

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
