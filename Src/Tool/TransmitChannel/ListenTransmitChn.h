#pragma once

#include "TransmitChn.h"

#include "Tool/RelayCallGate.h"

#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Mutex.h"

#include <atomic>
#include <memory>
#include <thread>

namespace Ostrel::Flumen {

// One accepted connection of a shared listen port. Until a listener binds
// it, each frame is offered to the waiting listeners in attach order until
// one takes it; once bound, frames go to the bound listener alone.
//
// Locks: every offer of an unbound channel runs under its port's offer lock
// (shared by the port's channels and taken first by everything that
// attaches, detaches or binds there), never under the channel's own
// procedure lock, so listeners binding two connections of one port at once
// are serialised instead of waiting on each other. The bound path takes no
// lock: closeSink waits (bounded) for a call in flight.
class FLUMEN_INTERNAL CListenTransmitChn : public CTransmitChn, public std::enable_shared_from_this<CListenTransmitChn> {
public:
    static constexpr int channelVideo = 0;
    static constexpr int channelAudio = 1;
    static constexpr int channelSecond = 3;
    static constexpr int defaultVrqBufferKb = 8192;

    explicit CListenTransmitChn(std::shared_ptr<Fundus::CRecursiveMutex> offerLock);
    ~CListenTransmitChn() override;

    int init(const Memory::TSharedPtr<Tessel::CSock>& sock, const ListenChnInitInfo* initInfo, unsigned len,
             const ExceptProc& proc) override;
    int start() override;
    int AttachTransmitProc(const DataSinkProc& proc) override;
    void DetachTransmitProc(const DataSinkProc& proc) override;
    int send(Corsa::CMediaFrame& frame, int channel) override;
    CTransmitChn* bind(const DataSinkProc& proc, const ExceptProc& except) override;
    bool checkUsed() override;
    int stop();
    int handleTransportStrategy(int bufferKb);
    // After it returns, the bound procedure is not called again (waits for
    // a call in flight on another thread, bounded).
    void closeSink();

    int fd() const { return m_fd; }
    uint16_t listenPort() const { return m_listenport; }
    bool isBound();
    size_t waitingCount();

private:
    void onData(int channel, const Corsa::CMediaFrame& frame);
    void exception(int error);
    void cmdProc(const Corsa::CMediaFrame& frame);
    bool isWaiting(const DataSinkProc& proc);

    uint16_t m_listenport = 0;
    int m_fd = -1;
    Fundus::CMutex m_transportMutex;
    Corsa::CTransportChannelInterleave* m_trans_chn_tcp = nullptr;
    Corsa::IStreamSeparator* m_sep = nullptr;
    bool m_sepHanded = false; // the transport channel owns the port's separator
    int m_sockType = 7;
    std::shared_ptr<Fundus::CRecursiveMutex> m_offerLock;
    Fundus::CRecursiveMutex m_procMutex;
    std::atomic<bool> m_bind{false};
    DataSinkProc m_boundProc;
    std::list<DataSinkProc> m_waiting;
    ExceptProc m_exceptProc;
    bool m_exceptOccur = false;
    std::atomic<bool> m_used{true};
    CCallGate m_sinkGate; // the bound listener's data and exception calls
};

} // namespace Ostrel::Flumen
