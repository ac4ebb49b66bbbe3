#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "StreamSource/StreamEncryptSettings.h"

#include <functional>

namespace Ostrel::Flumen {

// The RTSP service's settings: the session record it publishes to its
// listeners and the few values it keeps for itself. Every value is read and
// written under one lock that is never held while calling out (publication,
// change signals, the first-use hook).
class FLUMEN_INTERNAL CRtspServiceSettings {
public:
    using Publisher = std::function<void(const RtspSvrSessionConfig&)>;

    CRtspServiceSettings();
    CRtspServiceSettings(const CRtspServiceSettings&) = delete;
    CRtspServiceSettings& operator=(const CRtspServiceSettings&) = delete;

    // 0 stored, -1 refused (null value, unknown id, out-of-range value).
    int setConfig(int id, void* value);
    // 0 copied out, -1 refused; the value is untouched when refused.
    int getConfig(int id, void* value);
    // The part of setConfig that handles the session record's ids.
    int setSessionConfig(int id, void* value);
    // Encryption records 14, 41 and 64 only: the signal's result, else -1.
    int attachConfig(int id, const CStreamEncryptSettings::ChangeProc* proc);
    int detachConfig(int id, const CStreamEncryptSettings::ChangeProc* proc);

    RtspSvrSessionConfig sessionConfig();
    // Receives a whole copy after each publishing change, outside the lock.
    void setPublisher(Publisher publisher);
    // Runs once, before the first setConfig stores anything.
    void setFirstUseHook(std::function<void()> hook);

    uint32_t startChannel();
    void* onvifPlaybackSdpProc();
    SettingProc extUrlMapProc();
    SettingProc onvifServiceProc();

private:
    int setServiceHeld(int id, void* value);
    int getServiceHeld(int id, void* value, bool& handled);
    int applySessionRule(int id, void* value, bool& publish);
    int readSessionValue(int id, void* value);
    void pushStreamSourceSettings();

    Fundus::CMutex m_mutex;
    RtspSvrSessionConfig m_config;
    uint32_t m_startChannel = 0;
    uint8_t m_audioWeakCheck = 0;
    uint8_t m_remoteChannelAhead = 0;
    uint8_t m_byteOption32 = 0;
    void* m_onvifPlaybackSdpProc = nullptr;
    SettingProc m_extUrlMapProc{};
    SettingProc m_onvifServiceProc{};
    Publisher m_publisher;
    std::function<void()> m_firstUse;
    bool m_firstUseDone = false;
};

} // namespace Ostrel::Flumen
