#pragma once

#include "ListenTransmitChn.h"

#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"

#include <list>
#include <map>
#include <memory>

namespace Ostrel::Flumen {

// The process-wide table of accepted connections that no listener has
// bound yet, by port and descriptor. Hands a channel to the listener that
// binds it, drops failed and idle ones, and releases dropped channels on
// its own reactor message, never inside a channel's callback.
class FLUMEN_INTERNAL CListenTransmitChnManager : public Tessel::CNetHandler {
public:
    static constexpr unsigned msgRelease = 36865;
    static constexpr unsigned msgStartTimer = 36866;
    static constexpr unsigned msgStopTimer = 36867;
    static constexpr long defaultIdleCheckUs = 30000000;
    static constexpr int defaultMaxWaitingPerPort = 64;

    static CListenTransmitChnManager& instance();

    void AddNewConnect(const Memory::TSharedPtr<Tessel::CSock>& sock, const ListenChnInitInfo& info);
    int AttachTransmitProc(uint16_t port, const DataSinkProc& proc);
    void DetachTransmitProc(uint16_t port, const DataSinkProc& proc);
    int getTransmitChnCount(uint16_t port);
    int bind(uint16_t port, int fd, const DataSinkProc& proc, const ExceptProc& except,
             Memory::TSharedPtr<CListenTransmitChn>& out);
    int send(uint16_t port, int fd, Corsa::CMediaFrame& frame, int channel);
    void on_exception(int error, uint16_t port, int fd);
    // A channel its owner no longer wants, released on the manager's message.
    void collect(const Memory::TSharedPtr<CListenTransmitChn>& chn);

    // The lock every offer, attach, detach and bind on port runs under.
    std::shared_ptr<Fundus::CRecursiveMutex> offerLock(uint16_t port);

    void setVrqBuffer(int kb) { m_vrqBuffer = kb; }
    int vrqBuffer() const { return m_vrqBuffer; }
    // Connections of one port that may wait for a listener at once.
    void setMaxWaitingPerPort(int n) { m_maxWaiting = n > 0 ? n : defaultMaxWaitingPerPort; }
    // For tests: the period of the idle check (applies to the next start).
    void setIdleCheckPeriodUs(long us);

    int handle_timeout(long timerId) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    CListenTransmitChnManager();
    ~CListenTransmitChnManager() override = default;

    // With the table lock held: takes (port, fd) out; true when it was there.
    bool removeLocked(uint16_t port, int fd, Memory::TSharedPtr<CListenTransmitChn>* out);

    std::map<uint16_t, std::map<int, Memory::TSharedPtr<CListenTransmitChn>>> m_transmitchns;
    Fundus::CMutex m_tableMutex;
    std::list<Memory::TSharedPtr<CListenTransmitChn>> m_collect;
    Fundus::CMutex m_collectMutex;
    std::map<uint16_t, std::shared_ptr<Fundus::CRecursiveMutex>> m_offerLocks;
    Fundus::CMutex m_offerMutex;
    long m_timerId = 0;
    Fundus::CMutex m_timerMutex;
    std::atomic<int> m_vrqBuffer{-1};
    std::atomic<int> m_maxWaiting{defaultMaxWaitingPerPort};
    std::atomic<long> m_idleCheckUs{defaultIdleCheckUs};
};

} // namespace Ostrel::Flumen
