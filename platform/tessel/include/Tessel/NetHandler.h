#pragma once

#include "Memory/SharedPtr.h"

namespace Tessel {

class CSock;
namespace Detail {
struct HandlerState;
}

// Base of every listener, connector and session.
//
// Threads: each handler is bound to one reactor thread when it is made; all
// of its callbacks (socket, time-out, timer, message, close) run there, so
// they never overlap. The operations below may be called from any thread,
// also from inside callbacks, and never wait for a running callback.
//
// Life cycle: Close() asks for the end; the reactor then delivers every
// message posted before it, then calls handle_close exactly once, where the
// handler may delete itself. After handle_close returns the reactor forgets
// the handler (registrations, timers and later messages are dropped). The
// destructor does the same for a handler that is deleted without Close, but
// it cannot stop a callback already running on the reactor thread: delete a
// handler from another thread only once it can have no more events (best:
// end it with Close and delete it in handle_close).
//
// Callback results are ignored: a registration ends only with RemoveSock or
// the handler's end.
//
// A callback that throws ends its own handler, never the reactor thread: the
// reactor logs it, forgets the handler's registrations, timers and queued
// messages at once, and calls handle_close exactly once as after Close.
class CNetHandler {
public:
    enum {
        MASK_READ = 0x1,
        MASK_WRITE = 0x2,
        MASK_EXCEPTION = 0x4,
        MASK_LISTEN = 0x800,
    };

    CNetHandler();
    virtual ~CNetHandler();
    CNetHandler(const CNetHandler&) = delete;
    CNetHandler& operator=(const CNetHandler&) = delete;

    virtual int handle_input(int fd);
    virtual int handle_output(int fd);
    virtual int handle_exception(int fd);
    virtual int handle_input_timeout(int fd);
    virtual int handle_output_timeout(int fd);
    virtual int handle_exception_timeout(int fd);
    virtual int handle_timeout(long timerId);
    virtual int handle_close(CNetHandler* handler);
    virtual int handle_message(long fromId, unsigned int msg, long param);
    virtual int Close();

    // Unique, > 0 and < 2^31: the address for messages.
    long GetID() const;

    // mask: 1 read, 2 write (connect done; reported once per registration),
    // 4 exception (error or hang-up; once), 0x800 listening / datagram.
    // A non-zero timeoutUs fires the matching _timeout callback when the
    // registration has had no event for that long. Registering the same
    // socket again adds the bits and restarts the time-out. < 0 fails.
    int RegisterSock(CSock* sock, int mask, long timeoutUs = 0);
    int RegisterSock(const Memory::TSharedPtr<CSock>& sock, int mask, long timeoutUs = 0);
    // Without mask: no more callbacks for the socket; with a mask only
    // those bits go. On the handler's own thread the socket leaves the
    // poll set at once; from another thread no new callback starts after
    // the call returns, though one already under way may still finish.
    int RemoveSock(CSock* sock, int mask = -1);
    int RemoveSock(const Memory::TSharedPtr<CSock>& sock, int mask = -1);

    // Periodic handle_timeout(id) every periodUs; id > 0, or < 0 on failure.
    long SetTimer(long periodUs, bool repeat = true);
    int KillTimer(long timerId);

    // handle_message(GetID(), msg, param) later on the target's thread;
    // dropped silently when the target is unknown or closed.
    int Notify(long targetId, unsigned int msg, long param);
    // Same, keeping the order of messages from this sender to that target
    // (the target receives code as the parameter).
    int NotifySerial(long targetId, unsigned int msg, long code, long serial);
    // For threads that are not a handler (sender id may be 0).
    static int NotifyFrom(long fromId, long targetId, unsigned int msg, long param);

private:
    friend struct Detail::HandlerState;
    Memory::TSharedPtr<Detail::HandlerState> m_state;
};

// Reactor set-up. The reactor starts with the first handler; the thread
// count is taken then (default: one per core, at least 2, at most 8).
// Returns -1 once the reactor runs.
int SetReactorThreadCount(int count);
int GetReactorThreadCount();

} // namespace Tessel
