#pragma once

#include "Corsa/RtspServiceTypes.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtsp/Server/FirstRequestSniffer.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Tessel/NetHandler.h"

#include <map>
#include <vector>

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

// The accepted-connection table of one RTSP listener. A connection waits
// here until its first request is complete, is sniffed, and goes to the
// receiver of its protocol (see ConnectionReceivers.h); without one it is
// closed with a log line.
//
// Threads: intake may come from any thread; the parked sockets' callbacks
// and the release tick run on this handler's reactor thread. A socket is
// never released inside the callback that ends it: it waits two ticks.
class FLUMEN_INTERNAL CSessionManager : public Tessel::CNetHandler {
public:
    static constexpr int firstRequestCapacity = 2048;
    static constexpr long acceptedWaitUs = 5000000;
    static constexpr long handedOverWaitUs = 10000000;

    explicit CSessionManager(long listenerId);

    // An accepted socket: 0 parked, -1 refused (the caller drops it).
    int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket);
    // A socket the host already read from; data is NUL-terminated or null.
    int addNewConnect(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                      const Corsa::AddSessionOption* option);

    void setConfig(const RtspSvrSessionConfig& config);
    RtspSvrSessionConfig config();
    // Sockets that may wait for their first request at the same time.
    void setMaxPending(int count);
    size_t pendingCount();
    // Force drops every waiting socket; without force nothing changes.
    void stop(bool force, bool wait);

    int handle_input(int fd) override;
    int handle_input_timeout(int fd) override;
    int handle_exception(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    struct ConnectInfo {
        Memory::TSharedPtr<Tessel::CSockStream> socket;
        char buffer[firstRequestCapacity + 1] = {};
        int fill = 0;
        Corsa::AddSessionOption option;
    };

    ~CSessionManager() override;

    int park(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const Corsa::AddSessionOption* option,
             long waitUs, bool replace);
    int dispatch(SniffedProtocol protocol, Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                 int length, const Corsa::AddSessionOption& option);
    void dropPending(int fd, const char* why);
    void queueRelease(const Memory::TSharedPtr<Tessel::CSockStream>& socket);
    bool refusedByLimits();

    [[maybe_unused]] long m_listenerId; // the listener told when the table empties
    long m_releaseTimer = -1;
    int m_status = 0; // 0 running, 1 closing
    int m_maxPending = 256;
    Fundus::CRecursiveMutex m_configMutex;
    RtspSvrSessionConfig m_config;
    Fundus::CMutex m_pendingMutex;
    std::map<int, Memory::TSharedPtr<ConnectInfo>> m_pending;
    Fundus::CMutex m_releaseMutex;
    std::vector<Memory::TSharedPtr<Tessel::CSockStream>> m_releaseNext;
    std::vector<Memory::TSharedPtr<Tessel::CSockStream>> m_releaseLater;
};

} // namespace Ostrel::Flumen
