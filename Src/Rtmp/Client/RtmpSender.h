#pragma once

#include "Flumen/IRtmpClient.h"
#include "Fundus/Mutex.h"
#include "Fundus/Semaphore.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <cstdint>

namespace Ostrel::Flumen {

class CRtmpPushClient;

// The blocking sender behind IRtmpClient: a push client whose
// notifications (it is their owner) become StartStream's result and the
// host's event procedure.
//
// Threads: StartStream blocks the host's thread on the semaphore until the
// push client is ready, has failed, or Destory runs on another thread.
// Life: Destory ends the push client and closes the handler; the object is
// deleted on the reactor, and only once no StartStream is inside it.
class FLUMEN_INTERNAL CRtmpSender : public IRtmpClient, public Tessel::CNetHandler {
public:
    enum State : uint32_t { stateStarting = 0, stateReady = 1, stateFailed = 2, stateDestroyed = 3 };
    static constexpr int maxUrl = 255;

    static CRtmpSender* Create(const char* host, int port, const char* path);

    int AddMedia(int kind, const void* description) override;
    int reservedOperation1() override { return 0; }
    int StartStream() override;
    int reservedOperation2() override { return 0; }
    int InputData(Corsa::CMediaFrame& frame) override;
    int Destory() override;
    int SetConfig(int id, const void* value, int length) override;
    int AttachEvent(const EventProc& proc) override;
    int GetStatisticInfo(StatisticType type, void* buffer, int length) override;

    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    const char* url() const { return m_url; }

protected:
    CRtmpSender();
    ~CRtmpSender() override;

private:
    // Deletion waits for both: the handler's close and StartStream's return.
    void releaseHold();

    char m_url[maxUrl + 1] = {};
    EventProc m_eventProc;
    uint32_t m_state = stateStarting;
    std::atomic<CRtmpPushClient*> m_client{nullptr};
    Fundus::CMutex m_mutex;
    Fundus::CSemaphore m_semaphore{0};
    // 1 for the handler, 1 per StartStream inside; the last to let go deletes.
    std::atomic<int> m_holds{1};
};

} // namespace Ostrel::Flumen
