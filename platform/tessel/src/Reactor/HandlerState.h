#pragma once

#include "MessageQueue.h"
#include "ShortList.h"

#include "Fundus/Mutex.h"

#include <event2/event_struct.h>

#include <cstdint>
#include <memory>

namespace Tessel {
class CNetHandler;
class CSock;
}

namespace Tessel::Detail {

class CLoop;
struct HandlerState;

// One (handler, socket) registration. owner, sock, fd, mask, timeoutUs and
// the four flags after mask are guarded by the handler's mutex; inBackoff,
// evFd, idleUs and the libevent objects belong to the loop. Packed: a
// connection keeps one for as long as it lives.
struct Registration : std::enable_shared_from_this<Registration> {
    // Held: a dispatch's one reference to its registration keeps the
    // handler's state too. The state lets go of its registrations when a
    // socket is removed and at the end, which breaks the cycle.
    std::shared_ptr<HandlerState> owner;
    CSock* sock = nullptr;
    int fd = -1;
    uint16_t mask = 0;        // CNetHandler's MASK_ bits
    bool writeArmed = false;  // write readiness not yet reported
    bool exceptArmed = false; // error / hang-up not yet reported
    bool restartIdle = false;
    bool removed = false;
    bool inBackoff = false;
    int evFd = -1;
    long timeoutUs = 0;
    long idleUs = 0;
    event* readEv = nullptr; // in readEvStore where libevent's event fits
    event* writeEv = nullptr;
    event* idleEv = nullptr;
    event* hsEv = nullptr;
    event* backoffEv = nullptr;
    // Every registration but a connector's watches for reading for as long
    // as it lives: its event is kept here rather than in a block of its own.
    alignas(void*) unsigned char readEvStore[sizeof(struct event)];
};

struct TimerRec {
    HandlerState* owner = nullptr;
    long id = 0;
    long periodUs = 0;
    bool repeat = true;
    bool killed = false;
    event* ev = nullptr;
};

using RegistrationList = TShortList<std::shared_ptr<Registration>>;
using TimerList = TShortList<std::shared_ptr<TimerRec>>;

struct HandlerState : std::enable_shared_from_this<HandlerState> {
    long id = 0;
    CLoop* loop = nullptr;
    CNetHandler* handler = nullptr;

    // Every connection holds a handler or more: the lock is a word, the
    // flags share its line, and each list is one pointer while empty.
    Fundus::CMutex mutex;
    bool closeRequested = false;
    bool closed = false; // handle_close started: the reactor forgot it
    bool dead = false;   // the handler object is gone
    bool drainScheduled = false;
    RegistrationList regs;
    TimerList timers;
    MessageQueue messages;

    // Thread-safe entry points (called by CNetHandler).
    int registerSock(CSock* sock, int mask, long timeoutUs);
    int removeSock(CSock* sock, int mask);
    long setTimer(long periodUs, bool repeat);
    int killTimer(long timerId);
    int post(long from, unsigned int msg, long param, bool isClose);
    int postTask(Task task);
    int postTaskAfter(long delayUs, Task task);
    void detachHandler(); // from the handler's destructor

private:
    void scheduleSync(const std::shared_ptr<Registration>& reg);
    void scheduleDrain(); // mutex held
    void sync(const std::shared_ptr<Registration>& reg);
    void drain();
    void doClose();
    // Runs a callback of the handler; false when it threw and the handler
    // was closed for it.
    template <class Call>
    bool shielded(const char* callback, Call&& call);
    void teardown(RegistrationList regs, TimerList timers);
    std::shared_ptr<Registration>* findReg(CSock* sock);
    std::shared_ptr<TimerRec>* findTimer(long timerId);

    static void freeEvents(Registration& reg);
    static void forgetSocket(Registration& reg); // the events of a registration gone
    void openReadEvent(Registration& reg, int fd);
    static void closeReadEvent(Registration& reg);
    static void onRead(int fd, short what, void* arg);
    static void onWrite(int fd, short what, void* arg);
    static void onIdle(int fd, short what, void* arg);
    static void onHandshake(int fd, short what, void* arg);
    static void onBackoff(int fd, short what, void* arg);
    static void onTimer(int fd, short what, void* arg);

    // Returns the handler when the registration may still call it.
    CNetHandler* usable(Registration& reg, int* mask);
    void restartIdle(Registration& reg);
    void progressHandshake(Registration& reg, bool timedOut);
    void probeException(Registration& reg);
};

} // namespace Tessel::Detail
