#pragma once

#include "Debug/DebugCommandTable.h"
#include "Fundus/Thread.h"
#include "Tessel/SockAcceptor.h"

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

// The debug console: a TCP text service on which each received line runs the
// procedure a service registered under the line's first word. One per
// process (built by its factory); its thread "FlumenRemoteDebug" is the only
// thread the library creates and serves one connection at a time. Nothing but
// the echo of the received bytes is written back; procedures print to the log.
//
// The console has no login, so it listens on the loopback address unless the
// host's configuration names another one.
class FLUMEN_API CNetDebuger : public Fundus::CThread {
public:
    CNetDebuger();
    ~CNetDebuger() override;

    // 0 when listening (also when already started), -1 when no address could
    // be opened or the thread did not start.
    int StartModule(unsigned short port);
    // Ends the thread (a connection being served ends within about a second)
    // and closes the listener. Always 0.
    int StopModule();
    int registerCmd(const CDebugCommandTable::Proc& proc, const char* name, const char* help);
    int unregisterCmd(const char* name);

    // The port the listener is bound to (useful after StartModule(0)); 0 when
    // not listening.
    unsigned short getListenPort() const;

    // The address to listen on instead of loopback; empty for loopback. Read
    // by StartModule from the host's configuration, settable for embedding.
    void setListenAddress(const std::string& address) { m_listenAddress = address; }

private:
    void threadProc() override;
    bool acceptConnection(Tessel::CSockStream& stream);
    void serveConnection(Tessel::CSockStream& stream);
    bool openListener(unsigned short port);

    bool m_started = false;
    std::atomic<bool> m_stopRequested{false};
    Tessel::CSockAcceptor m_acceptor;
    CDebugCommandTable m_commands;
    std::string m_listenAddress;
};

} // namespace Ostrel::Flumen
