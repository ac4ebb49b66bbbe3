#pragma once

#include "Flumen/Export.h"

#include "Rtsp/RtspSessionIF.h"
#include "Rtsp/RtspState.h"

#include "Fundus/Function.h"
#include "Fundus/Mutex.h"

#include <cstdint>

namespace Ostrel::Flumen {

// Queues the requests an RTSP client wants to send, sends each only when
// the confirmed state allows it and matches replies to requests by CSeq.
class FLUMEN_INTERNAL CClientStateMachine {
public:
    explicit CClientStateMachine(CRtspClientSession_IF* owner);

    // Numbers each request as it leaves, so that CSeqs rise on the wire even
    // when a retried request overtakes those still waiting. Without one the
    // CSeq given when the request was queued goes out.
    using CseqSource = Fundus::TFunction0<uint32_t>;
    void setCseqSource(const CseqSource& source) { m_cseqSource = source; }

    // 0 when accepted (queued), -1 when out of order; then sends the oldest
    // pending request when the confirmed state allows it.
    int checkRequest(uint32_t cseq, int method);
    // A request sent again after the server refused the sent request
    // refusedCseq (a 401): it takes that request's place, ahead of the
    // requests still waiting. 0 when queued, -1 once the session is ending.
    int retryRequest(uint32_t refusedCseq, uint32_t cseq, int method);
    // 0 when the reply answers a sent request, -1 otherwise.
    int checkResponse(uint32_t cseq, uint32_t status, const char* reply);
    // Starts over; returns the former requested state.
    int reset();

    uint32_t getConfirmedState() { return m_confirmed.getState(); }
    uint32_t getRequestedState() { return m_requested.getState(); }

private:
    void sendNext();

    CRtspClientSession_IF* m_owner;
    CseqSource m_cseqSource;
    Fundus::CMutex m_sendLock;
    RtspRequestQueue m_pending;
    RtspRequestQueue m_sent;
    CRtspState m_confirmed;
    CRtspState m_requested;
    Fundus::CMutex m_resetLock;
};

} // namespace Ostrel::Flumen
