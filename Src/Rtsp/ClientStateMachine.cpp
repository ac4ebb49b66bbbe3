#include "Rtsp/ClientStateMachine.h"

#include "Rtsp/RtspInfo.h"

namespace Ostrel::Flumen {

CClientStateMachine::CClientStateMachine(CRtspClientSession_IF* owner) : m_owner(owner) {}

int CClientStateMachine::checkRequest(uint32_t cseq, int method)
{
    int result = -1;
    if (m_requested.checkAndUpdate(method)) {
        m_pending.pushBack(RtspRequestRecord{cseq, 200, static_cast<uint32_t>(method), std::string()});
        result = 0;
    }
    sendNext();
    return result;
}

int CClientStateMachine::retryRequest(uint32_t refusedCseq, uint32_t cseq, int method)
{
    if (method < 0 || method >= static_cast<int>(rtspNoMethod))
        return -1;
    int result = -1;
    {
        // Under sendLock so that no waiting request slips out between the
        // release of the SETUP guard and the retry taking the front.
        Fundus::CGuard guard(m_sendLock);
        bool found = false;
        {
            Fundus::CGuard queueGuard(m_sent.mutex);
            for (auto it = m_sent.records.begin(); it != m_sent.records.end(); ++it) {
                if (it->cseq == refusedCseq && it->method == static_cast<uint32_t>(method)) {
                    m_sent.records.erase(it);
                    found = true;
                    break;
                }
            }
        }
        if (found) {
            // The refused request already moved the requested state; only a
            // session that is ending takes nothing more.
            if (m_requested.getState() != CRtspState::ended) {
                // A refused first SETUP confirmed nothing; its guard must not
                // hold back the SETUP that replaces it.
                if (method == static_cast<int>(rtspSetup))
                    m_confirmed.releaseFirstSetup();
                Fundus::CGuard queueGuard(m_pending.mutex);
                m_pending.records.push_front(RtspRequestRecord{cseq, 200, static_cast<uint32_t>(method), {}});
                result = 0;
            }
        } else {
            // Without the refused request on record this is an ordinary request.
            if (m_requested.checkAndUpdate(method)) {
                m_pending.pushBack(RtspRequestRecord{cseq, 200, static_cast<uint32_t>(method), {}});
                result = 0;
            }
        }
    }
    sendNext();
    return result;
}

void CClientStateMachine::sendNext()
{
    Fundus::CGuard guard(m_sendLock);
    RtspRequestRecord next;
    {
        Fundus::CGuard queueGuard(m_pending.mutex);
        if (m_pending.records.empty())
            return;
        next = m_pending.records.front();
    }
    if (!m_confirmed.check(static_cast<int>(next.method)))
        return;
    if (!m_cseqSource.empty())
        next.cseq = m_cseqSource();
    m_sent.pushBack(next);
    if (m_owner)
        m_owner->SendRequest(next.cseq, static_cast<int>(next.method));
    m_pending.popFront();
}

int CClientStateMachine::checkResponse(uint32_t cseq, uint32_t status, const char* reply)
{
    bool matched = false;
    RtspRequestRecord match;
    for (;;) {
        RtspRequestRecord oldest;
        {
            Fundus::CGuard queueGuard(m_sent.mutex);
            if (m_sent.records.empty())
                break;
            oldest = m_sent.records.front();
            if (oldest.cseq > cseq)
                break;
            m_sent.records.pop_front();
        }
        if (oldest.cseq == cseq) {
            match = oldest;
            matched = true;
            break;
        }
        // A request whose reply never came counts as answered.
        m_confirmed.update(static_cast<int>(oldest.method));
    }
    if (!matched)
        return -1;
    bool positive = status >= 1 && status <= 299;
    if (positive && match.method == rtspDescribe)
        m_confirmed.update(rtspDescribe);
    if (m_owner)
        m_owner->ParseResponse(cseq, status, static_cast<int>(match.method), reply);
    if (positive && match.method != rtspDescribe) {
        m_confirmed.update(static_cast<int>(match.method));
        sendNext();
    }
    return 0;
}

int CClientStateMachine::reset()
{
    Fundus::CGuard guard(m_resetLock);
    int former = static_cast<int>(m_requested.getState());
    m_pending.clear();
    m_sent.clear();
    m_confirmed.reset();
    m_requested.reset();
    return former;
}

} // namespace Ostrel::Flumen
