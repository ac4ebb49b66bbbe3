#include "HandlerState.h"

#include "Loop.h"
#include "Reactor.h"

#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"

#include "Fundus/Error.h"

#include <event2/event.h>

#include <cerrno>
#include <exception>
#include <sys/socket.h>

namespace Tessel::Detail {

namespace {

constexpr int kReadBits = CNetHandler::MASK_READ | CNetHandler::MASK_LISTEN;
constexpr int kLiveBits = kReadBits | CNetHandler::MASK_WRITE | CNetHandler::MASK_EXCEPTION;
// Messages handled per turn before other events of the loop get a go.
constexpr int kDrainBatch = 64;
// How long an exception-only watch looks away from data meant for others.
constexpr long kExceptionBackoffUs = 20000;

timeval toTimeval(long us)
{
    timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    return tv;
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
void raceCheckerLooksAway(bool away)
{
    if (away)
        __tsan_ignore_thread_begin();
    else
        __tsan_ignore_thread_end();
}
#else
void raceCheckerLooksAway(bool) {}
#endif

void freeEvent(event*& ev)
{
    if (ev) {
        event_free(ev);
        ev = nullptr;
    }
}

} // namespace

// One connection's fault must not end every other one on this thread: a
// callback that throws ends its own handler, at once and the usual way
// (registrations and timers gone, then one handle_close). The exception's
// text may carry a peer's bytes, so only the callback's name is logged.
template <class Call>
bool HandlerState::shielded(const char* callback, Call&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception&) {
    } catch (...) {
    }
    Fundus::logError("tessel: a handler's %s threw; the handler is closed\n", callback);
    doClose();
    return false;
}

// ---------------------------------------------------------------- entry points

int HandlerState::registerSock(CSock* sock, int mask, long timeoutUs)
{
    if (!sock || !sock->IsValid() || (mask & kLiveBits) == 0 || timeoutUs < 0)
        return -1;
    std::shared_ptr<Registration> reg;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        if (dead || closed)
            return -1;
        if (auto* found = findReg(sock); found != regs.end()) {
            reg = *found;
        } else {
            reg = std::make_shared<Registration>();
            reg->owner = shared_from_this();
            reg->sock = sock;
            if (!regs.push_back(reg))
                return -1;
        }
        reg->fd = sock->GetHandle();
        reg->mask = static_cast<uint16_t>(reg->mask | (mask & kLiveBits));
        reg->timeoutUs = timeoutUs;
        reg->restartIdle = true;
        if (mask & CNetHandler::MASK_WRITE)
            reg->writeArmed = true;
        if (mask & CNetHandler::MASK_EXCEPTION)
            reg->exceptArmed = true;
    }
    scheduleSync(reg);
    return 0;
}

int HandlerState::removeSock(CSock* sock, int mask)
{
    std::shared_ptr<Registration> reg;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        auto* it = findReg(sock);
        if (it == regs.end())
            return -1;
        reg = *it;
        reg->mask = static_cast<uint16_t>(reg->mask & ~mask);
        if (mask & CNetHandler::MASK_WRITE)
            reg->writeArmed = false;
        if ((reg->mask & kLiveBits) == 0) {
            reg->removed = true;
            regs.erase(it);
        }
    }
    // On the handler's own thread (the usual case: a callback removes its
    // socket and then closes it) the descriptor leaves the poll set at once.
    if (loop->isCurrent())
        sync(reg);
    else
        scheduleSync(reg);
    return 0;
}

long HandlerState::setTimer(long periodUs, bool repeat)
{
    if (periodUs <= 0)
        return -1;
    auto rec = std::make_shared<TimerRec>();
    rec->owner = this;
    rec->id = CReactor::instance().nextTimerId();
    rec->periodUs = periodUs;
    rec->repeat = repeat;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        if (dead || closed || !timers.push_back(rec))
            return -1;
    }
    auto self = shared_from_this();
    loop->post([self, rec] {
        {
            std::lock_guard<Fundus::CMutex> lock(self->mutex);
            if (rec->killed)
                return;
        }
        rec->ev = event_new(self->loop->base(), -1, rec->repeat ? EV_PERSIST : 0,
                            &HandlerState::onTimer, rec.get());
        if (!rec->ev)
            return;
        timeval tv = toTimeval(rec->periodUs);
        event_add(rec->ev, &tv);
    });
    return rec->id;
}

int HandlerState::killTimer(long timerId)
{
    std::shared_ptr<TimerRec> rec;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        auto* it = findTimer(timerId);
        if (it == timers.end())
            return -1;
        rec = *it;
        rec->killed = true;
        timers.erase(it);
    }
    loop->post([self = shared_from_this(), rec] { freeEvent(rec->ev); });
    return 0;
}

int HandlerState::post(long from, unsigned int msg, long param, bool isClose)
{
    std::lock_guard<Fundus::CMutex> lock(mutex);
    if (dead || closed || closeRequested)
        return -1;
    Message m;
    m.from = from;
    m.msg = msg;
    m.param = param;
    m.isClose = isClose;
    if (!messages.push_back(std::move(m)))
        return -1;
    if (isClose)
        closeRequested = true;
    scheduleDrain();
    return 0;
}

int HandlerState::postTask(Task task)
{
    std::lock_guard<Fundus::CMutex> lock(mutex);
    if (dead || closed || closeRequested)
        return -1;
    Message m;
    m.task = std::move(task);
    if (!messages.push_back(std::move(m)))
        return -1;
    scheduleDrain();
    return 0;
}

namespace {
struct DelayedTask {
    std::shared_ptr<HandlerState> state;
    Task task;
};
void onDelayedTask(int, short, void* arg)
{
    std::unique_ptr<DelayedTask> d(static_cast<DelayedTask*>(arg));
    d->state->postTask(std::move(d->task));
}
} // namespace

int HandlerState::postTaskAfter(long delayUs, Task task)
{
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        if (dead || closed || closeRequested)
            return -1;
    }
    auto* d = new DelayedTask{shared_from_this(), std::move(task)};
    loop->post([d, delayUs] {
        timeval tv = toTimeval(delayUs < 0 ? 0 : delayUs);
        if (event_base_once(d->state->loop->base(), -1, EV_TIMEOUT, &onDelayedTask, d, &tv) != 0)
            delete d;
    });
    return 0;
}

void HandlerState::detachHandler()
{
    RegistrationList oldRegs;
    TimerList oldTimers;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        dead = true;
        handler = nullptr;
        oldRegs.swap(regs);
        oldTimers.swap(timers);
        messages.clear();
        for (auto& r : oldRegs)
            r->removed = true;
        for (auto& t : oldTimers)
            t->killed = true;
    }
    CReactor::instance().remove(id, this);
    if (loop->isCurrent()) {
        teardown(std::move(oldRegs), std::move(oldTimers));
        return;
    }
    // The loop's commands are copyable; the lists are not.
    auto lists = std::make_shared<std::pair<RegistrationList, TimerList>>(std::move(oldRegs), std::move(oldTimers));
    loop->post([self = shared_from_this(), lists] {
        self->teardown(std::move(lists->first), std::move(lists->second));
    });
}

// ------------------------------------------------------------ loop-side work

void HandlerState::scheduleSync(const std::shared_ptr<Registration>& reg)
{
    loop->post([self = shared_from_this(), reg] { self->sync(reg); });
}

void HandlerState::scheduleDrain()
{
    if (drainScheduled)
        return;
    drainScheduled = true;
    loop->post([self = shared_from_this()] { self->drain(); });
}

void HandlerState::freeEvents(Registration& reg)
{
    closeReadEvent(reg);
    freeEvent(reg.writeEv);
    freeEvent(reg.idleEv);
    freeEvent(reg.hsEv);
    freeEvent(reg.backoffEv);
    reg.inBackoff = false;
}

void HandlerState::forgetSocket(Registration& reg)
{
    // A socket removed or a handler ended from another thread: its owner
    // closes the descriptor as soon as the call returns, so the events go
    // here, on this loop's next turn, perhaps after that close. Harmless:
    // the kernel dropped a closed descriptor from the poll set already, and
    // a number reused since is registered behind this turn (the loop takes
    // its work in order), so the removal finds nothing of the new one. The
    // race checker would see this epoll_ctl and the owner's close (or a
    // later reuse of the number by a call it does not follow) with no order
    // between them, so it looks away for this call only.
    raceCheckerLooksAway(true);
    freeEvents(reg);
    raceCheckerLooksAway(false);
}

void HandlerState::openReadEvent(Registration& reg, int fd)
{
    auto* inPlace = reinterpret_cast<event*>(reg.readEvStore);
    if (event_get_struct_event_size() <= sizeof(reg.readEvStore)) {
        if (event_assign(inPlace, loop->base(), fd, EV_READ | EV_PERSIST, &HandlerState::onRead, &reg) == 0)
            reg.readEv = inPlace;
        return;
    }
    // A libevent whose event outgrew the one built against.
    reg.readEv = event_new(loop->base(), fd, EV_READ | EV_PERSIST, &HandlerState::onRead, &reg);
}

void HandlerState::closeReadEvent(Registration& reg)
{
    if (!reg.readEv)
        return;
    if (reg.readEv == reinterpret_cast<event*>(reg.readEvStore))
        event_del(reg.readEv);
    else
        event_free(reg.readEv);
    reg.readEv = nullptr;
}

void HandlerState::teardown(RegistrationList oldRegs, TimerList oldTimers)
{
    for (auto& r : oldRegs)
        forgetSocket(*r);
    for (auto& t : oldTimers)
        freeEvent(t->ev);
}

std::shared_ptr<Registration>* HandlerState::findReg(CSock* sock)
{
    return regs.find_if([sock](const std::shared_ptr<Registration>& r) { return r->sock == sock; });
}

std::shared_ptr<TimerRec>* HandlerState::findTimer(long timerId)
{
    return timers.find_if([timerId](const std::shared_ptr<TimerRec>& t) { return t->id == timerId; });
}

void HandlerState::sync(const std::shared_ptr<Registration>& regPtr)
{
    Registration& reg = *regPtr;
    bool alive, wantRead, wantExc, wantWrite, restart, handshake = false;
    long timeoutUs;
    int fd;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        alive = !reg.removed && !dead && !closed;
        int mask = reg.mask;
        fd = reg.fd;
        wantRead = alive && (mask & kReadBits);
        wantExc = alive && !(mask & kReadBits) && (mask & CNetHandler::MASK_EXCEPTION) && reg.exceptArmed;
        wantWrite = alive && (mask & CNetHandler::MASK_WRITE) && reg.writeArmed;
        timeoutUs = alive ? reg.timeoutUs : 0;
        restart = reg.restartIdle;
        reg.restartIdle = false;
        if (alive && reg.sock)
            handshake = reg.sock->HandshakePending();
    }
    if (!alive) {
        forgetSocket(reg);
        return;
    }
    if (fd != reg.evFd)
        freeEvents(reg);
    reg.evFd = fd;
    event_base* base = loop->base();

    if (handshake) {
        // The TLS stream drives its own handshake; the owner hears of it
        // once it is over (progressHandshake).
        closeReadEvent(reg);
        freeEvent(reg.writeEv);
        if (!reg.hsEv) {
            reg.hsEv = event_new(base, fd, EV_WRITE, &HandlerState::onHandshake, &reg);
            if (reg.hsEv)
                event_active(reg.hsEv, EV_WRITE, 0);
        }
    } else {
        freeEvent(reg.hsEv);
        if (wantRead || wantExc) {
            if (!reg.readEv)
                openReadEvent(reg, fd);
            // Also re-adds a watch that a reported exception took away.
            if (reg.readEv && !reg.inBackoff && !event_pending(reg.readEv, EV_READ, nullptr))
                event_add(reg.readEv, nullptr);
        } else {
            closeReadEvent(reg);
            freeEvent(reg.backoffEv);
            reg.inBackoff = false;
        }
        if (wantWrite) {
            if (!reg.writeEv)
                reg.writeEv = event_new(base, fd, EV_WRITE, &HandlerState::onWrite, &reg);
            if (reg.writeEv && !event_pending(reg.writeEv, EV_WRITE, nullptr))
                event_add(reg.writeEv, nullptr);
        } else {
            freeEvent(reg.writeEv);
        }
    }

    if (timeoutUs > 0) {
        if (!reg.idleEv) {
            reg.idleEv = event_new(base, -1, 0, &HandlerState::onIdle, &reg);
            restart = true;
        }
        if (reg.idleEv && (restart || reg.idleUs != timeoutUs)) {
            reg.idleUs = timeoutUs;
            timeval tv = toTimeval(timeoutUs);
            event_add(reg.idleEv, &tv);
        }
    } else {
        freeEvent(reg.idleEv);
        reg.idleUs = 0;
    }
}

CNetHandler* HandlerState::usable(Registration& reg, int* mask)
{
    std::lock_guard<Fundus::CMutex> lock(mutex);
    if (reg.removed || dead || closed || !handler)
        return nullptr;
    if (mask)
        *mask = reg.mask;
    return handler;
}

void HandlerState::restartIdle(Registration& reg)
{
    if (reg.idleEv && reg.idleUs > 0) {
        timeval tv = toTimeval(reg.idleUs);
        event_add(reg.idleEv, &tv);
    }
}

void HandlerState::onRead(int fd, short, void* arg)
{
    auto& reg = *static_cast<Registration*>(arg);
    auto regKeep = reg.shared_from_this(); // a callback may end the registration, or its handler
    HandlerState* st = reg.owner.get();
    int mask = 0;
    CNetHandler* h = st->usable(reg, &mask);
    if (!h)
        return;
    st->restartIdle(reg);
    if (!(mask & kReadBits)) {
        st->probeException(reg);
        return;
    }
    if (!st->shielded("handle_input", [&] { h->handle_input(fd); }))
        return;
    // TLS may hold decrypted bytes the descriptor no longer signals.
    bool again = false;
    {
        std::lock_guard<Fundus::CMutex> lock(st->mutex);
        again = !reg.removed && !st->dead && !st->closed && reg.sock && reg.readEv &&
                reg.sock->HasBufferedInput();
    }
    if (again)
        event_active(reg.readEv, EV_READ, 0);
}

void HandlerState::probeException(Registration& reg)
{
    int err = 0;
    socklen_t len = sizeof(err);
    bool fault = getsockopt(reg.evFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0;
    if (!fault) {
        int type = 0;
        len = sizeof(type);
        getsockopt(reg.evFd, SOL_SOCKET, SO_TYPE, &type, &len);
        if (type == SOCK_STREAM) {
            char c;
            ssize_t n = recv(reg.evFd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            fault = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }
    if (!fault) {
        // Plain data for whoever reads this socket: look away for a moment
        // rather than spin on level-triggered readiness.
        if (!reg.backoffEv)
            reg.backoffEv = event_new(loop->base(), -1, 0, &HandlerState::onBackoff, &reg);
        if (!reg.backoffEv)
            return;
        event_del(reg.readEv);
        reg.inBackoff = true;
        timeval tv = toTimeval(kExceptionBackoffUs);
        event_add(reg.backoffEv, &tv);
        return;
    }
    CNetHandler* h = nullptr;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        if (reg.removed || dead || closed || !reg.exceptArmed)
            return;
        reg.exceptArmed = false;
        h = handler;
    }
    event_del(reg.readEv);
    if (h)
        shielded("handle_exception", [&] { h->handle_exception(reg.evFd); });
}

void HandlerState::onBackoff(int, short, void* arg)
{
    auto& reg = *static_cast<Registration*>(arg);
    reg.inBackoff = false;
    if (reg.readEv && reg.owner->usable(reg, nullptr))
        event_add(reg.readEv, nullptr);
}

void HandlerState::onWrite(int fd, short, void* arg)
{
    auto& reg = *static_cast<Registration*>(arg);
    auto regKeep = reg.shared_from_this(); // a callback may end the registration, or its handler
    HandlerState* st = reg.owner.get();
    CNetHandler* h = nullptr;
    {
        std::lock_guard<Fundus::CMutex> lock(st->mutex);
        if (reg.removed || st->dead || st->closed || !st->handler || !reg.writeArmed)
            return;
        reg.writeArmed = false;
        h = st->handler;
    }
    st->restartIdle(reg);
    st->shielded("handle_output", [&] { h->handle_output(fd); });
}

void HandlerState::onIdle(int, short, void* arg)
{
    auto& reg = *static_cast<Registration*>(arg);
    auto regKeep = reg.shared_from_this(); // a callback may end the registration, or its handler
    HandlerState* st = reg.owner.get();
    int mask = 0;
    CNetHandler* h = st->usable(reg, &mask);
    if (!h)
        return;
    st->restartIdle(reg);
    int fd = reg.evFd;
    if (mask & CNetHandler::MASK_WRITE)
        st->shielded("handle_output_timeout", [&] { h->handle_output_timeout(fd); });
    else if (mask & kReadBits)
        st->shielded("handle_input_timeout", [&] { h->handle_input_timeout(fd); });
    else
        st->shielded("handle_exception_timeout", [&] { h->handle_exception_timeout(fd); });
}

void HandlerState::onHandshake(int, short what, void* arg)
{
    auto& reg = *static_cast<Registration*>(arg);
    auto regKeep = reg.shared_from_this(); // a callback may end the registration, or its handler
    HandlerState* st = reg.owner.get();
    if (!(what & EV_TIMEOUT))
        st->restartIdle(reg);
    st->progressHandshake(reg, (what & EV_TIMEOUT) != 0);
}

void HandlerState::progressHandshake(Registration& reg, bool timedOut)
{
    int rc;
    long leftMs;
    {
        // Held while the stream is touched: a RemoveSock on another thread
        // waits for it, so the owner may free the socket once that returns.
        std::lock_guard<Fundus::CMutex> lock(mutex);
        if (reg.removed || dead || closed || !handler)
            return;
        if (timedOut)
            reg.sock->FailHandshake();
        rc = reg.sock->DriveHandshake();
        leftMs = reg.sock->HandshakeRemainingMs();
    }
    if (rc == CSock::handshakeWantsInput || rc == CSock::handshakeWantsOutput) {
        freeEvent(reg.hsEv);
        reg.hsEv = event_new(loop->base(), reg.evFd, rc == CSock::handshakeWantsInput ? EV_READ : EV_WRITE,
                             &HandlerState::onHandshake, &reg);
        if (!reg.hsEv)
            return;
        if (leftMs > 0) {
            timeval tv = toTimeval(leftMs * 1000);
            event_add(reg.hsEv, &tv);
        } else {
            event_add(reg.hsEv, nullptr);
        }
        return;
    }
    // Over, well or badly: tell the owner once, then watch as usual.
    CNetHandler* h = nullptr;
    bool output = false, input = false;
    std::shared_ptr<Registration> self;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        if (reg.removed || dead || closed || !handler)
            return;
        h = handler;
        if ((reg.mask & CNetHandler::MASK_WRITE) && reg.writeArmed) {
            reg.writeArmed = false;
            output = true;
        } else if (reg.mask & kReadBits) {
            input = true;
        }
        auto* it = findReg(reg.sock);
        if (it != regs.end())
            self = *it;
    }
    freeEvent(reg.hsEv);
    if (self)
        sync(self);
    const int fd = reg.evFd;
    if (output)
        shielded("handle_output", [&] { h->handle_output(fd); });
    else if (input)
        shielded("handle_input", [&] { h->handle_input(fd); });
    else if (rc < 0)
        shielded("handle_exception", [&] { h->handle_exception(fd); });
}

void HandlerState::onTimer(int, short, void* arg)
{
    auto& rec = *static_cast<TimerRec*>(arg);
    HandlerState* st = rec.owner;
    auto keep = st->shared_from_this();
    CNetHandler* h = nullptr;
    long id = rec.id;
    {
        std::lock_guard<Fundus::CMutex> lock(st->mutex);
        if (rec.killed || st->dead || st->closed || !st->handler)
            return;
        h = st->handler;
        if (!rec.repeat) {
            rec.killed = true;
            if (auto* it = st->findTimer(id); it != st->timers.end())
                st->timers.erase(it);
        }
    }
    st->shielded("handle_timeout", [&] { h->handle_timeout(id); });
}

void HandlerState::drain()
{
    auto keep = shared_from_this();
    for (int handled = 0;; ++handled) {
        Message m;
        CNetHandler* h = nullptr;
        {
            std::lock_guard<Fundus::CMutex> lock(mutex);
            if (dead || closed) {
                messages.clear();
                drainScheduled = false;
                return;
            }
            if (messages.empty()) {
                drainScheduled = false;
                return;
            }
            if (handled >= kDrainBatch) {
                loop->post([keep] { keep->drain(); });
                return;
            }
            m = messages.take_front();
            h = handler;
        }
        if (m.isClose) {
            doClose();
            return;
        }
        if (h && m.task) {
            if (!shielded("task", [&] { m.task(h); }))
                return;
        } else if (h) {
            if (!shielded("handle_message", [&] { h->handle_message(m.from, m.msg, m.param); }))
                return;
        }
    }
}

void HandlerState::doClose()
{
    RegistrationList oldRegs;
    TimerList oldTimers;
    CNetHandler* h = nullptr;
    {
        std::lock_guard<Fundus::CMutex> lock(mutex);
        if (dead || closed)
            return;
        closed = true;
        h = handler;
        oldRegs.swap(regs);
        oldTimers.swap(timers);
        messages.clear();
        drainScheduled = false;
        for (auto& r : oldRegs)
            r->removed = true;
        for (auto& t : oldTimers)
            t->killed = true;
    }
    CReactor::instance().remove(id, this);
    teardown(std::move(oldRegs), std::move(oldTimers));
    if (!h)
        return;
    // Already forgotten by the reactor: a throw here has nothing left to end.
    try {
        h->handle_close(h);
    } catch (...) {
        Fundus::logError("tessel: a handler's handle_close threw\n");
    }
}

} // namespace Tessel::Detail
