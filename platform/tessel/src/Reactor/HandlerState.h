#pragma once

#include "Fundus/Mutex.h"

#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

struct event;

namespace Tessel {
class CNetHandler;
class CSock;
}

namespace Tessel::Detail {

class CLoop;
struct HandlerState;

// One (handler, socket) registration. Fields above the line are guarded by
// the handler's mutex; the libevent objects below it belong to the loop.
struct Registration : std::enable_shared_from_this<Registration> {
    HandlerState* owner = nullptr;
    CSock* sock = nullptr;
    int fd = -1;
    int mask = 0;
    long timeoutUs = 0;
    bool writeArmed = false;  // write readiness not yet reported
    bool exceptArmed = false; // error / hang-up not yet reported
    bool restartIdle = false;
    bool removed = false;
    bool hsReportDue = false; // a finished TLS handshake still to report

    int evFd = -1;
    event* readEv = nullptr;
    event* writeEv = nullptr;
    event* idleEv = nullptr;
    event* hsEv = nullptr;
    event* backoffEv = nullptr;
    bool inBackoff = false;
    long idleUs = 0;
};

struct TimerRec {
    HandlerState* owner = nullptr;
    long id = 0;
    long periodUs = 0;
    bool repeat = true;
    bool killed = false;
    event* ev = nullptr;
};

using Task = std::function<void(CNetHandler*)>;

struct Message {
    long from = 0;
    unsigned int msg = 0;
    long param = 0;
    bool isClose = false;
    Task task; // internal work run on the handler's thread instead of handle_message
};

// First in, first out, holding no memory while empty: a reactor holds a
// handler for every connection and timer, and most of them never get a
// message (a deque takes a block of its own as soon as it exists).
class MessageQueue {
public:
    bool empty() const { return m_head == m_items.size(); }
    void push_back(Message m) { m_items.push_back(std::move(m)); }
    Message take_front();
    void clear();

private:
    std::vector<Message> m_items;
    size_t m_head = 0; // the first message not yet taken
};

// A handler's registrations and timers by key: mostly none or one, so a
// short vector searched in turn, with no tree node per entry. The map
// operations HandlerState uses, and no more.
template <class Key, class Value>
class TFewMap {
public:
    using Entry = std::pair<Key, Value>;
    using iterator = typename std::vector<Entry>::iterator;
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    iterator find(const Key& k)
    {
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (it->first == k) return it;
        return m_items.end();
    }
    Value& operator[](const Key& k)
    {
        auto it = find(k);
        if (it != m_items.end()) return it->second;
        return m_items.emplace_back(k, Value{}).second;
    }
    void erase(iterator it)
    {
        // Order means nothing here: the last entry fills the hole.
        if (it != m_items.end() - 1) *it = std::move(m_items.back());
        m_items.pop_back();
    }
    void erase(const Key& k)
    {
        auto it = find(k);
        if (it != m_items.end()) erase(it);
    }
    void swap(TFewMap& other) { m_items.swap(other.m_items); }

private:
    std::vector<Entry> m_items;
};

using RegistrationMap = TFewMap<CSock*, std::shared_ptr<Registration>>;
using TimerMap = TFewMap<long, std::shared_ptr<TimerRec>>;

struct HandlerState : std::enable_shared_from_this<HandlerState> {
    long id = 0;
    CLoop* loop = nullptr;

    Fundus::CMutex mutex; // a word: every connection and timer holds a handler
    CNetHandler* handler = nullptr;
    bool closeRequested = false;
    bool closed = false; // handle_close started: the reactor forgot it
    bool dead = false;   // the handler object is gone
    RegistrationMap regs;
    TimerMap timers;
    MessageQueue messages;
    bool drainScheduled = false;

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
    void teardown(RegistrationMap regs, TimerMap timers);

    static void freeEvents(Registration& reg);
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
