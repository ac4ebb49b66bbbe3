#pragma once

#include "Flumen/Export.h"
#include "Flumen/IRtcSvr.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"

#include <json/value.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

class CRtcStunPacket;
class IRtcManagedSession;

// The manager's interface for sessions and the server.
class FLUMEN_INTERNAL IRtcSessionManager {
public:
    virtual ~IRtcSessionManager() = default;
    virtual int addSession(IRtcManagedSession* session) = 0;
    virtual int collect(IRtcManagedSession* session) = 0;
    // One datagram waiting on sock (the shared port or a session's own
    // socket): binds the pending session it belongs to.
    virtual int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock) = 0;
};

// The session table of the WebRTC media server. Sessions wait in the pending
// list until their peer's first STUN binding request names them: only a
// request with the session's USERNAME whose MESSAGE-INTEGRITY (keyed with
// the session's local password) and FINGERPRINT verify binds it; anything
// else is dropped unanswered. Bound sessions stay in the connected table
// until they collect themselves or the server stops.
//
// Shared ownership: the server and every session hold the manager, so a
// late collect or a statistics call never reaches a deleted one. The
// reactor handler is closed by closeHandler; handle_close tells the owner.
class FLUMEN_INTERNAL CRtcSessionManager : public IRtcSessionManager,
                                           public Tessel::CNetHandler,
                                           public std::enable_shared_from_this<CRtcSessionManager> {
public:
    using FlowConfigProc = std::function<RtcFlowStatConfig()>;

    static std::shared_ptr<CRtcSessionManager> create(long ownerId, FlowConfigProc flowConfig);
    ~CRtcSessionManager() override;

    int addSession(IRtcManagedSession* session) override;
    int collect(IRtcManagedSession* session) override;
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock) override;

    // Forgets the pending sessions; with force also sends every connected
    // session the close event (each exactly once).
    void close(bool force);
    int getStatisticInfo(Json::Value& info);
    // Reads the STUN USERNAME of a first datagram into packet; 0 or -1.
    int preParserPkt(const char* data, int len, std::string& userName, CRtcStunPacket& packet);
    // Ends the reactor handler; the object lives while anyone holds it.
    void closeHandler();

    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

private:
    CRtcSessionManager(long ownerId, FlowConfigProc flowConfig);
    IRtcManagedSession* takePending(const std::string& userName, const CRtcStunPacket& packet);

    long m_ownerId;
    FlowConfigProc m_flowConfig;
    Fundus::CMutex m_pendingMutex;
    std::vector<IRtcManagedSession*> m_pending;
    Fundus::CMutex m_connectedMutex;
    std::map<std::string, IRtcManagedSession*> m_connected;
    // Keeps the object alive from closeHandler until handle_close.
    std::shared_ptr<CRtcSessionManager> m_closing;
};

} // namespace Ostrel::Flumen
