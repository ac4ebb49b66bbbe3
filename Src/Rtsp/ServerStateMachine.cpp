#include "Rtsp/ServerStateMachine.h"

#include "FlumenLog.h"
#include "Fundus/Thread.h"
#include "Fundus/Time.h"
#include "Rtsp/RtspInfo.h"
#include "Tessel/NetHandler.h"
#include "Tessel/PostTask.h"

#include <cstring>
#include <new>
#include <utility>

namespace Ostrel::Flumen {

namespace {
// stop() waits for a running handler in steps of stopWaitMs, logging each
// one, and gives up after stopGiveUpMs: a handler stuck that long is a
// deadlock, and a server that stops serving is worse than the risk left.
constexpr int stopWaitMs = 2000;
constexpr int stopGiveUpMs = 30000;
// How often stop() looks whether the handler has returned.
constexpr int stopPollMs = 1;

// A session with no connection handler of its own (made by hand rather
// than by a listener) hands over on this one, made when first needed and
// kept for the process: what a hand-over needs is some reactor thread.
long sharedHandoverHandler()
{
    static Tessel::CNetHandler* const handler = new (std::nothrow) Tessel::CNetHandler();
    return handler ? handler->GetID() : 0;
}
}

// One reference to the machine, held by a queued hand-over: the session may
// stop and let the machine go while the hand-over still waits its turn.
class CServerStateMachine::CReference {
public:
    explicit CReference(CServerStateMachine* machine) : m_machine(machine) { m_machine->m_references.fetch_add(1); }
    CReference(const CReference& other) : CReference(other.m_machine) {}
    CReference(CReference&& other) noexcept : m_machine(std::exchange(other.m_machine, nullptr)) {}
    CReference& operator=(const CReference&) = delete;
    CReference& operator=(CReference&&) = delete;
    ~CReference()
    {
        if (m_machine)
            m_machine->release();
    }
    CServerStateMachine* operator->() const { return m_machine; }

private:
    CServerStateMachine* m_machine;
};

CServerStateMachine::CServerStateMachine(CRtspSvrSession_IF* owner)
    : m_owner(owner), m_handoverHandler(0), m_stopped(0), m_handlerThread(0), m_references(1)
{
}

CServerStateMachine::~CServerStateMachine() = default;

void CServerStateMachine::release()
{
    if (m_references.fetch_sub(1) == 1)
        delete this;
}

int CServerStateMachine::CheckRequest(uint32_t cseq, uint32_t method, const char* request)
{
    if (!request) {
        FLUMEN_LOG(logError, "[%p], CheckRequest, request is NULL\n", this);
        return -1;
    }
    RtspRequestRecord record{cseq, 200, method, request};
    bool oneTrackTeardown = method == rtspTeardown && std::strstr(request, "trackID=");
    if (oneTrackTeardown || m_state.checkAndUpdate(static_cast<int>(method))) {
        m_queue.pushBack(record);
    } else {
        // A request out of order ends the session's order: it is answered
        // with 455 and everything after it is dropped.
        if (!m_state.end())
            return 0;
        record.status = rtspStatusMethodNotValidInState;
        m_queue.pushBack(record);
    }
    return dispatchNext();
}

int CServerStateMachine::CheckForeignSessionRequest(uint32_t cseq, uint32_t method, const char* request)
{
    if (!request)
        return -1;
    if (!m_state.allows(static_cast<int>(method)))
        return CheckRequest(cseq, method, request);
    m_queue.pushBack(RtspRequestRecord{cseq, 454, method, request});
    return dispatchNext();
}

int CServerStateMachine::dispatchNext()
{
    RtspRequestRecord next;
    {
        Fundus::CGuard guard(m_lock);
        Fundus::CGuard queueGuard(m_queue.mutex);
        if (m_queue.records.empty() || m_queue.records.front().text.empty())
            return 0;
        RtspRequestRecord& front = m_queue.records.front();
        next = front;
        front.text.clear(); // handed over; stays at the front until finished
    }
    m_busy.lock();
    m_handlerThread = Fundus::CThread::getCurrentThreadId();
    int result = 0;
    if (m_stopped == 0 && m_owner)
        result = m_owner->dealRequest(next.cseq, next.status, static_cast<int>(next.method), next.text.c_str());
    m_handlerThread = 0;
    m_busy.unlock();
    return result;
}

void CServerStateMachine::finishRequest(uint32_t cseq, uint32_t method, uint32_t status, uint32_t extra)
{
    uint32_t frontMethod = rtspNoMethod;
    {
        Fundus::CGuard guard(m_lock);
        Fundus::CGuard queueGuard(m_queue.mutex);
        if (!m_queue.records.empty())
            frontMethod = m_queue.records.front().method;
    }
    if (frontMethod == rtspNoMethod || frontMethod != method)
        return;
    if (m_owner)
        m_owner->sendResponse(cseq, static_cast<int>(method), status, extra);
    if (status == rtspStatusOk || status == rtspStatusUnauthorized || status == rtspStatusSessionNotFound) {
        Fundus::CGuard guard(m_lock);
        m_queue.popFront();
    } else {
        m_state.end();
    }
    postHandover();
}

void CServerStateMachine::postHandover()
{
    {
        // Nothing waits: a request that comes later is handed over by the
        // connection's thread as it arrives.
        Fundus::CGuard guard(m_lock);
        Fundus::CGuard queueGuard(m_queue.mutex);
        if (m_stopped != 0 || m_queue.records.empty() || m_queue.records.front().text.empty())
            return;
    }
    // Never handed over in this call: the session may be inside dealRequest
    // on this thread, or hold its locks on a source's thread.
    const long connection = m_handoverHandler;
    const long target = connection != 0 ? connection : sharedHandoverHandler();
    if (target == 0 || Tessel::PostTask(target, [self = CReference(this)](Tessel::CNetHandler*) {
                           self->dispatchNext();
                       }) != 0) {
        // The connection is gone or going: its session ends with it.
        FLUMEN_LOG(logWarn, "[%p], no connection to hand the next request over on\n", static_cast<void*>(this));
    }
}

bool CServerStateMachine::idle()
{
    Fundus::CGuard guard(m_lock);
    if (m_stopped != 0)
        return false;
    Fundus::CGuard queueGuard(m_queue.mutex);
    return m_queue.records.empty();
}

void CServerStateMachine::stop()
{
    {
        // Nothing new reaches the session once it is being stopped, and an
        // emptied queue no longer reads as idle.
        Fundus::CGuard guard(m_lock);
        m_stopped = 1;
        m_queue.clear();
    }
    uint32_t handler = m_handlerThread;
    if (handler == 0 || handler == Fundus::CThread::getCurrentThreadId())
        return;
    // The session must not go away under a running handler.
    // The handler's lock is one word with no timed wait: stop() looks for
    // it in short steps (only while a handler runs on another thread).
    const uint64_t begin = Fundus::CTime::getCurrentMilliSecond();
    for (int logged = 0; !m_busy.try_lock();) {
        Fundus::CThread::sleep(stopPollMs);
        const int waited = static_cast<int>(Fundus::CTime::getCurrentMilliSecond() - begin);
        if (waited / stopWaitMs > logged) {
            logged = waited / stopWaitMs;
            FLUMEN_LOG(logError, "[%p], spend too many time on handling msg ! (%d ms)\n", this, waited);
        }
        if (waited >= stopGiveUpMs) {
            FLUMEN_LOG(logError, "[%p], request handler still running after %d ms, stop goes on without it\n",
                       this, waited);
            return;
        }
    }
    m_busy.unlock();
}

} // namespace Ostrel::Flumen
