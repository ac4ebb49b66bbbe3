#include "Http/HttpOx/Utils/HpvClientStateMachine.h"

#include "FlumenLog.h"

#include <algorithm>

namespace Ostrel::Flumen {

const char* hpvClientMethodName(uint32_t method)
{
    static const char* const names[] = {"PLAY", "PAUSE", "KEEPALIVE", "STOP", "UNKNOWN"};
    return names[std::min<uint32_t>(method, 4)];
}

void ClientRequestQueue::pushBack(const ClientRequestRecord& record)
{
    Fundus::CGuard guard(m_mutex);
    m_records.push_back(record);
}

bool ClientRequestQueue::popFront(ClientRequestRecord& out)
{
    Fundus::CGuard guard(m_mutex);
    if (m_records.empty())
        return false;
    out = std::move(m_records.front());
    m_records.pop_front();
    return true;
}

std::optional<ClientRequestRecord> ClientRequestQueue::front()
{
    Fundus::CGuard guard(m_mutex);
    if (m_records.empty())
        return std::nullopt;
    return m_records.front();
}

void ClientRequestQueue::removeFront()
{
    Fundus::CGuard guard(m_mutex);
    if (!m_records.empty())
        m_records.pop_front();
}

bool ClientRequestQueue::remove(uint32_t seq)
{
    Fundus::CGuard guard(m_mutex);
    auto it = std::find_if(m_records.begin(), m_records.end(),
                           [seq](const ClientRequestRecord& r) { return r.seq == seq; });
    if (it == m_records.end())
        return false;
    m_records.erase(it);
    return true;
}

size_t ClientRequestQueue::size()
{
    Fundus::CGuard guard(m_mutex);
    return m_records.size();
}

void ClientRequestQueue::clear()
{
    Fundus::CGuard guard(m_mutex);
    m_records.clear();
}

CHttpOxClientStateMachine::CHttpOxClientStateMachine(CHttpOxClientSession_IF* session) : m_session(session) {}

CHttpOxClientStateMachine::~CHttpOxClientStateMachine()
{
    requestList.clear();
    waitRspList.clear();
}

int CHttpOxClientStateMachine::sendRequest(bool queued, const ClientRequestRecord* request)
{
    if (request == nullptr || m_session == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid args req:%p,\tm_session:%p \n", static_cast<void*>(this),
                   static_cast<const void*>(request), static_cast<void*>(m_session));
        return -1;
    }
    if (!queued) {
        // A direct request (STOP) does not wait for anything queued.
        waitRspList.pushBack(*request);
        if (m_session->sendCommand(request->text) < 0) {
            // Nothing will ever answer it: it must not hold up the wait list.
            waitRspList.remove(request->seq);
            m_session->dealSendFailure(*request);
            return -1;
        }
        return 0;
    }
    bool failed = false;
    {
        Fundus::CGuard guard(m_mutex);
        requestList.pushBack(*request);
        FLUMEN_LOG(logInfo, "[%p], sendRequest, seq:%u, method:%u, requestList.size:%u, waitRspList.size:%u \n",
                   static_cast<void*>(this), request->seq, request->method,
                   static_cast<unsigned>(requestList.size()), static_cast<unsigned>(waitRspList.size()));
    }
    // Keep going while requests fail to be written, so the queue never stalls.
    for (;;) {
        ClientRequestRecord sent;
        int r;
        {
            Fundus::CGuard guard(m_mutex);
            if (requestList.size() == 0 || waitRspList.size() != 0)
                break;
            requestList.popFront(sent);
            waitRspList.pushBack(sent);
        }
        r = m_session->sendCommand(sent.text);
        if (r >= 0)
            break;
        waitRspList.remove(sent.seq);
        if (sent.seq == request->seq) {
            failed = true;
        }
        m_session->dealSendFailure(sent);
    }
    return failed ? -1 : 0;
}

int CHttpOxClientStateMachine::send_request()
{
    if (m_session == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid args\tm_session \n", static_cast<void*>(this));
        return -1;
    }
    for (;;) {
        ClientRequestRecord sent;
        {
            Fundus::CGuard guard(m_mutex);
            if (requestList.size() == 0 || waitRspList.size() != 0)
                return -1;
            requestList.popFront(sent);
            waitRspList.pushBack(sent);
        }
        if (m_session->sendCommand(sent.text) >= 0)
            return 0;
        waitRspList.remove(sent.seq);
        m_session->dealSendFailure(sent);
    }
}

int CHttpOxClientStateMachine::checkResponse(uint32_t seq, const std::string& response)
{
    ClientRequestRecord front;
    {
        Fundus::CGuard guard(m_mutex);
        auto first = waitRspList.front();
        if (!first || m_session == nullptr) {
            FLUMEN_LOG(logError, "[%p], checkResponse invalid sequence:%u, waitRspList.size:%u, m_session:%p \n",
                       static_cast<void*>(this), seq, static_cast<unsigned>(waitRspList.size()),
                       static_cast<void*>(m_session));
            return -1;
        }
        front = *first;
        if (seq > front.seq) {
            FLUMEN_LOG(logError, "[%p], response error sequence:%u, request method:%u, seq:%u\n",
                       static_cast<void*>(this), seq, front.method, front.seq);
            return -1;
        }
        if (seq < front.seq) {
            FLUMEN_LOG(logInfo, "[%p], response timeout sequence:%u, request method:%u, seq:%u\n",
                       static_cast<void*>(this), seq, front.method, front.seq);
            return 0;
        }
        waitRspList.removeFront();
    }
    m_session->dealResponse(front, response);
    send_request();
    FLUMEN_LOG(logInfo, "[%p], response ok sequence:%u, request.method:%u, seq:%u\n", static_cast<void*>(this), seq,
               front.method, front.seq);
    return 0;
}

int CHttpOxClientStateMachine::checkTimeout(uint64_t nowMs, int timeoutSeconds)
{
    ClientRequestRecord front;
    {
        Fundus::CGuard guard(m_mutex);
        if (m_session == nullptr) {
            FLUMEN_LOG(logError, "[%p], checkTimeout invalid m_session \n", static_cast<void*>(this));
            return -1;
        }
        auto first = waitRspList.front();
        if (!first)
            return 0;
        front = *first;
        bool expired = front.timeoutCheck && timeoutSeconds >= 1 && nowMs >= front.sentTime &&
                       nowMs - front.sentTime >= static_cast<uint64_t>(timeoutSeconds) * 1000;
        if (!expired)
            return 0;
        waitRspList.removeFront();
    }
    FLUMEN_LOG(logInfo, "[%p], HttpPrivate Method:%d Timeout, request.seq:%d \n", static_cast<void*>(this),
               static_cast<int>(front.method), static_cast<int>(front.seq));
    m_session->dealTimeout(front);
    send_request();
    return 0;
}

int CHttpOxClientStateMachine::clearSendList(PlayParamRecord& play)
{
    Fundus::CGuard guard(m_mutex);
    PlayParamRecord merge;
    bool first = true;
    ClientRequestRecord r;
    while (requestList.popFront(r)) {
        if (first) {
            first = false;
            m_sequence.store(r.seq);
            FLUMEN_LOG(logInfo, "[%p], clear send list size:%d, m_sequence return to:%d\n", static_cast<void*>(this),
                       static_cast<int>(requestList.size()), static_cast<int>(r.seq));
        }
        if (r.method != HpvClientMethod::play)
            continue;
        if (r.play.crossFile) {
            merge.crossFile = true;
            merge.rangeType = HpvRangeType::none;
        }
        if (r.play.rangeType == HpvRangeType::time) {
            merge.rangeType = HpvRangeType::time;
            merge.rangeStart = r.play.rangeStart;
            merge.rangeEnd = r.play.rangeEnd;
        }
        merge.operId = std::max(merge.operId, r.play.operId);
    }
    if (!play.crossFile && play.rangeType == HpvRangeType::none && merge.rangeType != HpvRangeType::none) {
        play.rangeType = merge.rangeType;
        play.rangeStart = merge.rangeStart;
        play.rangeEnd = merge.rangeEnd;
    }
    if (merge.crossFile)
        play.crossFile = true;
    play.operId = std::max(play.operId, merge.operId);
    return 0;
}

} // namespace Ostrel::Flumen
