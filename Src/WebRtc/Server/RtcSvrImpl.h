#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "WebRtc/Server/RtcSvrConfig.h"

#include <json/value.h>

#include <memory>

namespace Ostrel::Flumen {

class CListenSvr;
class CRtcSessionManager;
class IRtcSessionManager;

// The working part of the RTC server: its configuration, the shared UDP
// port and the session manager. Held by shared pointers (the server, the
// statistics path); stopRtcSvr then closeHandler ends it once the listener
// has finished its last callback.
class FLUMEN_INTERNAL CRtcSvrImpl : public Tessel::CNetHandler,
                                    public std::enable_shared_from_this<CRtcSvrImpl> {
public:
    static std::shared_ptr<CRtcSvrImpl> create();
    ~CRtcSvrImpl() override;

    bool startRtcSvr(int port);
    bool stopRtcSvr(bool force);
    bool setConfig(int id, void* value);
    bool getConfig(int id, void* value);
    int getStatisticInfo(Json::Value& info);
    std::shared_ptr<IRtcSessionManager> getSessionManager();
    // The UDP listener's procedure: one datagram is waiting on sock.
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* user, int userLen);
    // The local port of the shared socket, 0 without one.
    int localPort();
    // Retires the handler (after the listener, when there was one).
    void closeHandler();

    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

private:
    CRtcSvrImpl() = default;
    void stopListenerLocked();

    Fundus::CMutex m_configMutex;
    RtcSvrConfig m_config;
    CListenSvr* m_listener = nullptr;
    Fundus::CMutex m_listenerMutex;
    Fundus::CMutex m_managerMutex;
    std::shared_ptr<CRtcSessionManager> m_manager;
    long m_lastListenerId = 0;
    std::shared_ptr<CRtcSvrImpl> m_closing;
};

} // namespace Ostrel::Flumen
