#pragma once

#include "Tessel/NetHandler.h"

#include <atomic>

namespace Tessel {

// A handler driven by the reactor rather than by a socket: between
// StartReceive and StopReceive, handle_stream_input is called again and
// again on the handler's reactor thread (with a short pause between calls,
// so a peer that takes nothing does not make it spin). Start and stop may be
// called from any thread, stop also from inside handle_stream_input.
class CMediaStreamReceiver : public CNetHandler {
public:
    CMediaStreamReceiver();
    ~CMediaStreamReceiver() override;

    int Close() override;
    virtual int handle_stream_input();
    virtual int handle_passive_input();
    virtual int handle_stream_write();

    int StartReceive(int mode, double rate);
    int StopReceive();
    bool IsReceiving() const { return m_running.load(); }

    // Pause between two drive calls.
    static constexpr long kDriveIntervalUs = 2000;

private:
    void step();
    void startChain();
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_chainActive{false};
};

} // namespace Tessel
