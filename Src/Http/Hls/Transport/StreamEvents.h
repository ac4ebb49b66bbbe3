#pragma once
// The send queue's news for its one receiver, the connection's session. A
// reply's end is told once per reply on the reactor's thread, so telling it
// takes no lock: two atomic counts, and a wake-up only when a detach is
// actually waiting. detach(proc, true) waits until no other thread still
// runs the receiver (a call on the detaching thread itself, the receiver
// detaching from inside its own call, is not waited for); once it returned
// the receiver is never called again.

#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"

#include <atomic>
#include <cstdint>

namespace Ostrel::Flumen {

template <class Record>
class FLUMEN_INTERNAL TStreamEvents {
public:
    using Proc = Fundus::TFunction3<void, int, int, Record&>;

    // Results of attach and detach.
    static constexpr int attached = 1;
    static constexpr int notAttached = -1;
    static constexpr int alreadyAttached = -2;
    static constexpr int taken = -3; // another receiver is attached
    static constexpr int emptyProc = -4;
    static constexpr int invalidProc = -5;

    TStreamEvents() = default;
    TStreamEvents(const TStreamEvents&) = delete;
    TStreamEvents& operator=(const TStreamEvents&) = delete;

    int attach(const Proc& proc)
    {
        if (proc.empty()) return emptyProc;
        if (proc.invalid()) return invalidProc;
        Fundus::CGuard g(m_mutex);
        if (m_attached.load()) return m_proc == proc ? alreadyAttached : taken;
        // A call of an earlier receiver may still be reading the slot.
        waitForOthers();
        m_proc = proc;
        m_attached.store(true);
        return attached;
    }

    // 0, or notAttached / emptyProc.
    int detach(const Proc& proc, bool wait = true)
    {
        if (proc.empty()) return emptyProc;
        {
            Fundus::CGuard g(m_mutex);
            if (!m_attached.load() || !(m_proc == proc)) return notAttached;
            m_attached.store(false);
        }
        if (wait) waitForOthers();
        return 0;
    }

    void emit(int result, int kind, Record& record)
    {
        // Counted before the receiver is looked at: a detach that clears it
        // after this either sees the count or is seen here.
        m_running.fetch_add(1);
        if (m_attached.load()) {
            const Proc proc = m_proc;
            Frame frame{this, t_frames};
            t_frames = &frame;
            proc(result, kind, record);
            t_frames = frame.next;
        }
        m_running.fetch_sub(1);
        if (m_waiters.load() != 0) m_running.notify_all();
    }

    int stat() { return m_attached.load() ? 1 : 0; }

private:
    // The calls under way on this thread, innermost first: the receiver may
    // put, and so be told again, from inside its own call.
    struct Frame {
        const void* events;
        Frame* next;
    };
    static inline thread_local Frame* t_frames = nullptr;

    uint32_t callsHere() const
    {
        uint32_t n = 0;
        for (const Frame* f = t_frames; f; f = f->next)
            if (f->events == this) ++n;
        return n;
    }

    void waitForOthers()
    {
        const uint32_t mine = callsHere();
        m_waiters.fetch_add(1);
        for (uint32_t now = m_running.load(); now > mine; now = m_running.load())
            m_running.wait(now);
        m_waiters.fetch_sub(1);
    }

    Fundus::CMutex m_mutex; // attach and detach only
    Proc m_proc;
    std::atomic<bool> m_attached{false};
    std::atomic<uint32_t> m_running{0}; // calls under way on every thread
    std::atomic<uint32_t> m_waiters{0};
};

} // namespace Ostrel::Flumen
