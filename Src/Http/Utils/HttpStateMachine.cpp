/*
 * Sends HTTP requests over one connection, one after another. A new record joins the send queue;
 * send_request moves the head to the reply queue and hands its text to the owner, but only while
 * the reply queue is empty. checkResponse drops the answered record and lets the next one go.
 */
#include "Http/Utils/HttpStateMachine.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

void HttpRequestQueue::pushBack(const HttpRequestRecord& record)
{
    Fundus::CGuard guard(m_mutex);
    m_records.push_back(record);
}

// Returns a copy, since a reference into the list could dangle once the lock is released and
// another call pops the record.
std::optional<HttpRequestRecord> HttpRequestQueue::front()
{
    Fundus::CGuard guard(m_mutex);
    if (m_records.empty())
        return std::nullopt;
    return m_records.front();
}

void HttpRequestQueue::popFront()
{
    Fundus::CGuard guard(m_mutex);
    if (!m_records.empty())
        m_records.pop_front();
}

size_t HttpRequestQueue::size()
{
    Fundus::CGuard guard(m_mutex);
    return m_records.size();
}

void HttpRequestQueue::clear()
{
    Fundus::CGuard guard(m_mutex);
    m_records.clear();
}

CHttpClientStateMachine::CHttpClientStateMachine(CHttpClientSession_IF* owner) : m_owner(owner) {}

CHttpClientStateMachine::~CHttpClientStateMachine()
{
    m_sendQueue.clear();
    m_replyQueue.clear();
}

int CHttpClientStateMachine::sendRequest(const HttpRequestRecord* request)
{
    if (!request) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", this);
        return -1;
    }
    m_sendQueue.pushBack(*request);
    FLUMEN_LOG(logInfo, "[%p], sendRequest, method:%u, requestList.size: %u\n", this,
               static_cast<unsigned>(request->method), static_cast<unsigned>(m_sendQueue.size()));
    // Without an owner the record stays queued and the result is still 0.
    return send_request() < 0 && m_owner ? -1 : 0;
}

int CHttpClientStateMachine::send_request()
{
    if (!m_owner) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", this);
        return -1;
    }
    if (m_sendQueue.size() == 0 || m_replyQueue.size() != 0)
        return 1;
    std::optional<HttpRequestRecord> next = m_sendQueue.front();
    if (!next)
        return 1;
    // Marked outstanding before the send, so a sendRequest made from inside sendCommand only
    // queues its record.
    m_replyQueue.pushBack(*next);
    m_sendQueue.popFront();
    if (m_owner->sendCommand(next->request) < 0) {
        // A request that never left cannot be answered: it must not hold
        // the queue until the owner's watchdog gives up.
        FLUMEN_LOG(logError, "[%p], send request failed, method:%u\n", this, static_cast<unsigned>(next->method));
        m_replyQueue.popFront();
        return -1;
    }
    return 0;
}

int CHttpClientStateMachine::checkResponse()
{
    if (m_replyQueue.size() == 0) {
        FLUMEN_LOG(logError, "[%p], invalid param, waitRspList.size: %u\n", this,
                   static_cast<unsigned>(m_replyQueue.size()));
        return -1;
    }
    // With A outstanding and B and C queued, the reply to A drops A and sends B, while C waits.
    m_replyQueue.popFront();
    return send_request() < 0 && m_owner ? -1 : 0;
}

} // namespace Ostrel::Flumen
