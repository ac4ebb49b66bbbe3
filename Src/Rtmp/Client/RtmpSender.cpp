// The blocking sender: a push client owned by a reactor handler whose
// notifications wake StartStream.
#include "Rtmp/Client/RtmpSender.h"

#include "Flumen/RtmpPushClient.h"
#include "FlumenLog.h"
#include "ReservedOperation.h"
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <new>

namespace Ostrel::Flumen {

// Publishing is the one method served here; any other yields null, as does a failed
// CRtmpSender::Create, so the host must test the result.
IRtmpClient* IRtmpClient::Create(const char* host, int port, const char* path, RTMP_METHODS method)
{
    if (method != RtmpPublish)
        return nullptr;
    return CRtmpSender::Create(host, port, path);
}

IRtmpClient::~IRtmpClient() = default;

int IRtmpClient::GetStatisticInfo(StatisticType, void*, int) { return notImplemented(); }

CRtmpSender* CRtmpSender::Create(const char* host, int port, const char* path)
{
    if (!host || !path) {
        FLUMEN_LOG(logError, "CRtmpSender::Create failed, args invalid, ip:%p, ch_url:%p \n",
                   static_cast<const void*>(host), static_cast<const void*>(path));
        return nullptr;
    }
    auto* sender = new (std::nothrow) CRtmpSender();
    if (!sender)
        return nullptr;
    // snprintf cuts the URL to the buffer.
    std::snprintf(sender->m_url, sizeof sender->m_url, "rtmp://%s:%d/%s", host,
                  port < 1 ? static_cast<int>(rtmpDefaultPort) : port, path);
    return sender;
}

CRtmpSender::CRtmpSender() : m_client(CRtmpPushClient::create()) {}

CRtmpSender::~CRtmpSender()
{
    // Destory empties m_client, so a client still present here means that Destory never ran.
    if (m_client) {
        FLUMEN_LOG(logError, "[%p], API call error, must call Destory first\n", static_cast<void*>(this));
        m_client.exchange(nullptr)->close();
    }
}

// Has to come before StartStream, which refuses to run while the procedure is empty.
int CRtmpSender::AttachEvent(const EventProc& proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], CRtmpSender::AttachEvent failed,invalid args. \n", static_cast<void*>(this));
        return -1;
    }
    m_eventProc = proc;
    return 0;
}

int CRtmpSender::SetConfig(int id, const void* value, int length)
{
    // Destory takes the client out under this same mutex, so the pointer cannot be emptied between
    // the check and the call.
    Fundus::CGuard guard(m_mutex);
    if (!m_client) {
        FLUMEN_LOG(logError, "[%p], m_clientSession is null \n", static_cast<void*>(this));
        return -1;
    }
    return m_client.load()->setConfig(id, value, length);
}

int CRtmpSender::AddMedia(int kind, const void* description)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_client) {
        FLUMEN_LOG(logError, "[%p], m_clientSession is null \n", static_cast<void*>(this));
        return -1;
    }
    return m_client.load()->addMedia(kind, description);
}

int CRtmpSender::InputData(Corsa::CMediaFrame& frame)
{
    // Loaded once, so that the null check and the call use the same pointer even when Destory
    // empties m_client in between. No mutex is taken on this path.
    CRtmpPushClient* client = m_client.load();
    if (!client) {
        FLUMEN_LOG(logError, "[%p], RtmpSender::InputData failed,args invalid \n", static_cast<void*>(this));
        return -1;
    }
    return client->InputData(frame);
}

int CRtmpSender::GetStatisticInfo(StatisticType type, void* buffer, int length)
{
    CRtmpPushClient* client = m_client.load();
    if (!client) {
        FLUMEN_LOG(logError, "[%p], m_clientSession is null \n", static_cast<void*>(this));
        return -1;
    }
    return client->GetStatisticInfo(type, buffer, length);
}

int CRtmpSender::StartStream()
{
    void* self = static_cast<void*>(this);
    {
        Fundus::CGuard guard(m_mutex);
        FLUMEN_LOG(logInfo, "[%p], CRtmpSender::StartStream \n", self);
        // Three refusals share this log text. No code sets the state back to stateStarting, so a
        // sender that became ready, failed or was destroyed cannot be started again.
        if (!m_client || m_eventProc.empty() || m_state != stateStarting) {
            FLUMEN_LOG(logError, "[%p], evnet proc is null, please attach event first. \n", self);
            return -1;
        }
        // A failed init returns before the hold is taken, so there is nothing to release on that
        // path.
        if (m_client.load()->init(m_url, GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr, true) < 0) {
            FLUMEN_LOG(logError, "[%p], clientSession init failed \n", self);
            return -1;
        }
        // A Destory from another thread must not free the object under us.
        ++m_holds;
    }
    // Waits with the mutex released: handle_message and Destory both lock it before they post, so
    // waiting inside the block above would never end. A post that arrives before this line is kept
    // by the semaphore's count.
    m_semaphore.wait();
    bool ready = false;
    {
        Fundus::CGuard guard(m_mutex);
        // The post only says that the wait is over; ready, failure and Destory all wake it the
        // same way, and the state tells them apart.
        ready = m_state == stateReady;
    }
    FLUMEN_LOG(logInfo, "[%p], CRtmpSender::StartStream %s \n", self, ready ? "success" : "failed");
    // This may delete the object, so the log comes before it and the return uses only a local.
    releaseHold();
    return ready ? 0 : -1;
}

int CRtmpSender::handle_message(long, unsigned int msg, long)
{
    void* self = static_cast<void*>(this);
    if (msg == RtmpClientMessage::ready) {
        Fundus::CGuard guard(m_mutex);
        FLUMEN_LOG(logInfo, "[%p], CRtmpSender ready, state:%d \n", self, static_cast<int>(m_state));
        // A ready that arrives after a failure or Destory neither revives the sender nor posts a
        // second time.
        if (m_state == stateStarting) {
            m_state = stateReady;
            m_semaphore.post();
        }
        return 0;
    }
    if (msg == RtmpClientMessage::failed) {
        uint32_t before = 0;
        {
            Fundus::CGuard guard(m_mutex);
            // The old state decides, once the lock is gone, who hears of the failure. From
            // stateStarting it is StartStream, which wakes and returns -1; from stateReady it is
            // the event procedure.
            before = m_state;
            FLUMEN_LOG(logWarn, "[%p], CRtmpSender failed, state:%d \n", self, static_cast<int>(before));
            // stateDestroyed is final, so a late failure must not overwrite it, or a second
            // Destory would run the teardown again.
            if (m_state != stateDestroyed)
                m_state = stateFailed;
            if (before == stateStarting)
                m_semaphore.post();
        }
        // Called with the mutex free, so the host may call SetConfig or Destory from inside its
        // procedure. A repeated failure (before is stateFailed) notifies the host again.
        if (!m_eventProc.empty() && before != stateStarting && before != stateDestroyed)
            m_eventProc(0, 0);
        return 0;
    }
    FLUMEN_LOG(logDebug, "[%p], invalid type[%d]. \n", self, static_cast<int>(msg));
    return 0;
}

int CRtmpSender::Destory()
{
    void* self = static_cast<void*>(this);
    CRtmpPushClient* client = nullptr;
    {
        Fundus::CGuard guard(m_mutex);
        FLUMEN_LOG(logInfo, "[%p], CRtmpSender::Destory \n", self);
        if (m_state == stateDestroyed) {
            FLUMEN_LOG(logInfo, "[%p], CRtmpSender has been closed already. \n", self);
            return 0;
        }
        // Posted before the state changes, yet the woken StartStream has to take the mutex first,
        // so it reads stateDestroyed and returns -1.
        if (m_state == stateStarting)
            m_semaphore.post();
        m_state = stateDestroyed;
        client = m_client.exchange(nullptr);
    }
    // Closed outside the mutex, so that a notification arriving meanwhile can still lock it in
    // handle_message.
    if (client)
        client->close();
    // Leads to handle_close, which drops the handler's hold; the object may be gone afterwards, so
    // no member is touched past this call.
    Close();
    return 0;
}

int CRtmpSender::handle_close(Tessel::CNetHandler*)
{
    releaseHold();
    return 0;
}

// The decrement is atomic, so exactly one caller sees zero. With one StartStream waiting the count
// is 2: handle_close makes it 1 and StartStream's return makes it 0. The delete runs on whichever
// thread lets go last.
void CRtmpSender::releaseHold()
{
    if (--m_holds == 0)
        delete this;
}

} // namespace Ostrel::Flumen
