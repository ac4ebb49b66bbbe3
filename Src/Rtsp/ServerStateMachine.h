#pragma once

#include "Flumen/Export.h"

#include "Rtsp/RtspSessionIF.h"
#include "Rtsp/RtspState.h"

#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <cstdint>

namespace Ostrel::Flumen {

// Admits the requests of one RTSP server session in protocol order (455 for
// a method not valid now), hands them to the session one at a time and lets
// the replies leave in arrival order. Ended with Close(); handle_close
// deletes it.
class FLUMEN_INTERNAL CServerStateMachine : public Tessel::CNetHandler {
public:
    explicit CServerStateMachine(CRtspSvrSession_IF* owner);
    ~CServerStateMachine() override;

    // Queues a request and hands it over when the session is idle: what
    // dealRequest returned during this call, 0 when nothing was handed
    // over, -1 for a null text.
    int CheckRequest(uint32_t cseq, uint32_t method, const char* request);
    // A request that names another connection's session: when its method
    // fits the state it is only answered 454, the state stays as it was and
    // the requests after it are served; otherwise as CheckRequest (455).
    int CheckForeignSessionRequest(uint32_t cseq, uint32_t method, const char* request);
    // The session has finished the request at the front with status.
    void finishRequest(uint32_t cseq, uint32_t method, uint32_t status, uint32_t extra);
    // Empties the queue and waits until a handler running on another thread
    // has returned; afterwards no request reaches the session.
    void stop();

    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    uint32_t getState() { return m_state.getState(); }
    // No request waits or is being answered, and the machine has not been
    // stopped. Only the connection's thread adds requests, so a true answer
    // holds on that thread until it adds one.
    bool idle();

private:
    int dispatchNext();

    CRtspSvrSession_IF* m_owner;
    CRtspState m_state;
    Fundus::CMutex m_lock;
    RtspRequestQueue m_queue;
    std::atomic<uint32_t> m_stopped;
    // Held while a request is with the session; one word, as every viewer
    // keeps its state machine for as long as it plays.
    Fundus::CMutex m_busy;
    std::atomic<uint32_t> m_handlerThread;
};

} // namespace Ostrel::Flumen
