#pragma once

#include "Flumen/Export.h"

#include "Rtsp/RtspSessionIF.h"
#include "Rtsp/RtspState.h"

#include "Fundus/Mutex.h"

#include <atomic>
#include <cstdint>

namespace Ostrel::Flumen {

// Admits the requests of one RTSP server session in protocol order (455 for
// a method not valid now), hands them to the session one at a time and lets
// the replies leave in arrival order. The hand-over that follows an answer
// runs on the owner's connection handler (setHandoverHandler) rather than on
// a handler of the machine's own: a viewer keeps one reactor handler. Made
// with one reference, the owner's; ended with release().
class FLUMEN_INTERNAL CServerStateMachine {
public:
    explicit CServerStateMachine(CRtspSvrSession_IF* owner);
    CServerStateMachine(const CServerStateMachine&) = delete;
    CServerStateMachine& operator=(const CServerStateMachine&) = delete;

    // The owner lets the machine go (after stop()); a hand-over still
    // queued on the connection's thread holds it until that has run or
    // been dropped.
    void release();
    // The reactor handler on whose thread the next request is handed over
    // once one is answered: the connection's. Set before requests come;
    // without one a process-wide handler takes the hand-overs.
    void setHandoverHandler(long handlerId) { m_handoverHandler = handlerId; }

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

    uint32_t getState() { return m_state.getState(); }
    // No request waits or is being answered, and the machine has not been
    // stopped. Only the connection's thread adds requests, so a true answer
    // holds on that thread until it adds one.
    bool idle();

private:
    class CReference;
    ~CServerStateMachine();
    int dispatchNext();
    // Queues dispatchNext on the owner's connection thread.
    void postHandover();

    CRtspSvrSession_IF* m_owner;
    std::atomic<long> m_handoverHandler;
    CRtspState m_state;
    Fundus::CMutex m_lock;
    RtspRequestQueue m_queue;
    std::atomic<uint32_t> m_stopped;
    // Held while a request is with the session; one word, as every viewer
    // keeps its state machine for as long as it plays.
    Fundus::CMutex m_busy;
    std::atomic<uint32_t> m_handlerThread;
    std::atomic<uint32_t> m_references;
};

} // namespace Ostrel::Flumen
