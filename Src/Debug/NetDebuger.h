#pragma once

#include "Debug/DebugCommandTable.h"
#include "Flumen/Debug/INetDebuger.h"
#include "Fundus/Thread.h"
#include "Tessel/SockAcceptor.h"
#include "Util/PendingIntake.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// How long the console waits on the connection it serves: its first line
// must be complete as soon as any listener's first request, and a later
// line may be a person's typing. Past either, the connection is closed so
// that the next one is served.
namespace NetDebugerLimits {
inline constexpr uint64_t firstLineMs = static_cast<uint64_t>(PendingIntakeDefaults::firstRequestSeconds) * 1000;
inline constexpr uint64_t idleMs = 60 * 1000;
} // namespace NetDebugerLimits

// The debug console: a TCP text service on which each received line runs the
// procedure a service registered under the line's first word. One per
// process (built by its factory); its thread "FlumenRemoteDebug" is the only
// thread the library creates and serves one connection at a time. Nothing but
// the echo of the received bytes is written back; procedures print to the log.
//
// The console has no login, so it listens on the loopback address unless the
// host's configuration names another one: the "ListenAddr" text of the
// host's "RemoteDebug" table.
class FLUMEN_INTERNAL CNetDebuger : public INetDebuger, public Fundus::CThread {
public:
    CNetDebuger();
    ~CNetDebuger() override;

    // The one console of the process, built on first use.
    static CNetDebuger& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    // 0 when listening (also when already started), -1 when no address could
    // be opened or the thread did not start.
    int StartModule(unsigned short port) override;
    // Ends the thread (a connection being served ends within about a second)
    // and closes the listener. Always 0.
    int StopModule() override;
    int registerCmd(CmdProc proc, const char* name, const char* help) override;
    int unregisterCmd(const char* name) override;

    // The port the listener is bound to (useful after StartModule(0)); 0 when
    // not listening.
    unsigned short getListenPort() const;
    // The address text the listener is bound to; empty when not listening.
    std::string getListenAddress() const;
    // Replaces NetDebugerLimits (tests wait less); for the next connection.
    void setWaitLimits(uint64_t firstLineMs, uint64_t idleMs);

private:
    void threadProc() override;
    bool acceptConnection(Tessel::CSockStream& stream);
    void serveConnection(Tessel::CSockStream& stream);
    bool openListener(unsigned short port);
    static std::string configuredListenAddress();

    bool m_started = false;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<uint64_t> m_firstLineMs{NetDebugerLimits::firstLineMs};
    std::atomic<uint64_t> m_idleMs{NetDebugerLimits::idleMs};
    Tessel::CSockAcceptor m_acceptor;
    CDebugCommandTable m_commands;
};

} // namespace Ostrel::Flumen
