#pragma once

#include "Util/PendingIntake.h"
#include "Corsa/MediaRequests.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Flumen/HttpOxConfigRecords.h"
#include "Flumen/IHttpOxSvr.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Fundus/Signal.h"
#include "Http/HttpOx/Server/HpvUrlProcInfo.h"
#include "Http/Protocol/Cors.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

class IAuthModule;
class IStreamSink;
class CConfigSupplier;
struct IConfigItems;

// Procedures of the configuration (ids 1, 14, 19 to 22).
using HttpOxUrlProc = Fundus::TFunction3<int, const HttpOxUrlRequest&, std::string&, HttpOxUrlProcInfo&>;
// (0, request text, peer IP) -> true lets the request go on.
using HttpOxAuthHookProc = Fundus::TFunction3<bool, int, const std::string&, const std::string&>;
// (key text) -> the talk or push sink, or null.
using HttpOxSinkCreateProc = Fundus::TFunction1<IStreamSink*, const std::string&>;
// (request text, configured authentication type) -> a module, or null.
using HttpOxAuthModuleProc = Fundus::TFunction2<IAuthModule*, const std::string&, int>;

// Values of HttpOxSvrConfig::m_auth_type.
namespace HttpOxAuthType {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t digest = 2;
inline constexpr uint32_t wsse = 4;
} // namespace HttpOxAuthType

// The server configuration every connection copies when it arrives.
struct HttpOxSvrConfig {
    HttpOxUrlProc m_url_pro;                       // 1
    uint32_t m_auth_type = HttpOxAuthType::wsse;   // 2
    HttpOxMaxConnsConfig max_connects;             // 4
    uint32_t tcp_send_buf_len = 0;                 // 5
    uint32_t udp_send_buf_len = 0;                 // 13
    uint32_t maxRtpLen = 1460;                     // 6
    bool playbackBlock = true;                     // 7
    HttpOxStreamDebugConfig streamDebug;           // 8
    HttpOxStreamControlStrategy streamControl{0, HttpOxStreamControlMask::streamSwitch, 1000, {}, {}}; // 11
    HttpOxAuthHookProc m_auth_hook_proc;           // 14
    uint32_t keepAliveSeconds = 0;                 // 15
    uint32_t mediaCacheEnable = 0;                 // 16
    HttpOxDigestAuthConfig digestAuth;             // 17
    uint32_t udpPolicy = HttpOxUdpSendStrategy::shaped; // 18
    Corsa::VodSourceCreateProc vodSourceCreate;    // 19
    Corsa::LiveSourceCreateProc liveSourceCreate;  // 20
    HttpOxSinkCreateProc sinkCreate;               // 21
    HttpOxAuthModuleProc authModuleCreate;         // 22
    HttpOxMediaFlowCalcConfig mediaFlowCalc;       // 23
    HttpOxSendPolicyConfig sendPolicy;             // 24
    uint8_t traceEnable = 0;                       // 25
    uint8_t syncStart = 0;                         // 26
    uint8_t streamPreemption = 0;                  // 27
    uint32_t firstRequestSeconds = PendingIntakeDefaults::firstRequestSeconds;   // 28
    uint32_t maxPendingPerAddress = PendingIntakeDefaults::maxPendingPerAddress; // 29
    CCorsPolicy cors;                              // 30
    std::string corsText = "*";

    // The keep-alive time the sessions use: the configured one, at least 60 s.
    uint32_t effectiveKeepAliveSeconds() const { return keepAliveSeconds > 60 ? keepAliveSeconds : 60; }
};

// The one store of the private HTTP server's settings (a function-local
// static). Records are stored and copied under one lock, so a connection
// copying the configuration never sees a half-written record or procedure.
class FLUMEN_INTERNAL CHttpOxConfig {
public:
    // Names of the change notices.
    enum MonitorConfigType : int {
        monitorZLVEncrypt = 3,
        monitorOXEncrypt3 = 9,
        monitorMulticast = 12,
    };
    // Encryption notices: (type 0 = a stored record changed, record, length).
    using EncryptNoticeProc = Fundus::TFunction3<void, MonitorConfigType, const void*, const int>;
    using MulticastNoticeProc = Fundus::TFunction1<void, CMulticastConfig&>;

    static constexpr int noticeSlots = 256;

    static CHttpOxConfig& instance();

    bool setConfig(int id, void* value, int len);
    bool getConfig(int id, void* value);
    // A consistent copy of the server record (what every connection takes).
    HttpOxSvrConfig copySvrConfig();
    // Copies of the stream-encryption records (ids 3, 9, 10).
    HttpOxZLVEncryptConfig zlvConfig();
    HttpOxOXEncrypt3Config oxEncrypt3Config();
    HttpOxOXEncrypt4Config oxEncrypt4Config();

    // Encryption notices for types 3 and 9, the multicast notice for 12: the
    // notice's attach / detach result; -1 for a null procedure or a type
    // without that notice. A detach waits for a running call of proc.
    int attachConfig(MonitorConfigType type, const EncryptNoticeProc* proc);
    int detachConfig(MonitorConfigType type, const EncryptNoticeProc* proc);
    int attachConfig(MonitorConfigType type, const MulticastNoticeProc* proc);
    int detachConfig(MonitorConfigType type, const MulticastNoticeProc* proc);

    int initConfig();
    int configProc(const std::string& name, IConfigItems* items);
    int onMulticastConfig(CMulticastConfig& config);
    void dump(bool toStdout);

    // Back to the defaults (tests; no notice is sent, attached procedures stay).
    void resetForTest();

    CHttpOxConfig(const CHttpOxConfig&) = delete;
    CHttpOxConfig& operator=(const CHttpOxConfig&) = delete;

private:
    // A copy of a member taken under the store's lock.
    template <class T>
    T lockedCopy(const T& value)
    {
        Fundus::CGuard guard(m_mutex);
        return value;
    }

    CHttpOxConfig();
    ~CHttpOxConfig();

    Fundus::CMutex m_mutex; // guards the records and procedures below
    HttpOxSvrConfig m_config;
    HttpOxZLVEncryptConfig m_zlv_config;
    HttpOxOXEncrypt3Config m_ox3_config;
    HttpOxOXEncrypt4Config m_ox4_config;
    Fundus::TSignal3<MonitorConfigType, const void*, const int> m_zlvNotice{noticeSlots};
    Fundus::TSignal3<MonitorConfigType, const void*, const int> m_ox3Notice{noticeSlots};

    Fundus::CMutex m_multicastMutex;
    CMulticastConfig m_multicast; // only the private-frame table is kept
    Fundus::TSignal1<CMulticastConfig&> m_multicastNotice{noticeSlots};

    CConfigSupplier* m_config_supplier = nullptr;
};

} // namespace Ostrel::Flumen
