#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "StreamSource/StreamEncryptSettings.h"

#include <functional>
#include <string>

namespace Ostrel::Flumen {

class CSessionEventHandler;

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
    // The frame-event setting's procedure and flags live in this handler.
    void setSessionEventHandler(CSessionEventHandler* handler);
    // Runs outside the lock after a low-latency change, with the new mask.
    void setLowLatencyHook(std::function<void(uint32_t)> hook);
    // Changes the record under the lock; with publish the listeners get a
    // copy afterwards (outside the lock). Returns the changed record.
    RtspSvrSessionConfig updateRecord(const std::function<void(RtspSvrSessionConfig&)>& change, bool publish);
    // Publishes the current record as a change would.
    void publishNow();
    // The folder below which console dumps may write; empty: none.
    std::string dumpFolder();

    uint32_t startChannel();
    void* onvifPlaybackSdpProc();
    SettingProc extUrlMapProc();
    SettingProc onvifServiceProc();

private:
    // A copy of a member taken under the store's lock.
    template <class T>
    T lockedCopy(const T& value)
    {
        Fundus::CGuard guard(m_mutex);
        return value;
    }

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
    SettingProc m_frameEventProc{};
    Publisher m_publisher;
    std::function<void()> m_firstUse;
    std::function<void(uint32_t)> m_lowLatencyHook;
    CSessionEventHandler* m_eventHandler = nullptr;
    char m_dumpFolder[256] = {};
    bool m_firstUseDone = false;
};

} // namespace Ostrel::Flumen
