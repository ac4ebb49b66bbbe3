#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Fundus/Thread.h"

namespace Fundus {

namespace Detail {

// Results of attach/detach.
enum SignalResult : int {
    signalNotAttached = -1,
    signalAlreadyAttached = -2,
    signalFull = -3,
    signalEmptyProc = -4,
    signalInvalidProc = -5,
};

// A fixed number of slots holding procedures, called in slot order.
//
// The signal's own mutex guards the slots but is released during each call,
// so a procedure may attach or detach (itself included) while it runs.
// detach(proc, true) waits, in 10 ms sleeps, until no other thread is still
// running that procedure; called from inside the procedure it does not wait
// for its own call. Once detach(proc, true) returned (from another thread)
// the procedure is never called again.
template <class Proc>
class TSignalImpl {
public:
    explicit TSignalImpl(int maxSlots) : m_slots(maxSlots > 0 ? static_cast<size_t>(maxSlots) : 0) {}

    TSignalImpl(const TSignalImpl&) = delete;
    TSignalImpl& operator=(const TSignalImpl&) = delete;

    // Number of attached procedures after this one, or -2 already attached,
    // -3 no free slot, -4 empty procedure, -5 member binding without object.
    int attach(const Proc& proc)
    {
        if (proc.empty())
            return signalEmptyProc;
        if (proc.invalid())
            return signalInvalidProc;
        CGuard guard(m_mutex);
        size_t freeIndex = m_slots.size();
        for (size_t i = 0; i < m_inUse; ++i) {
            const Slot& slot = m_slots[i];
            if (slot.attached && slot.proc == proc)
                return signalAlreadyAttached;
            // A slot whose old procedure still runs somewhere is not reused,
            // so that a waiting detach never sees a newcomer as the old one.
            if (freeIndex == m_slots.size() && !slot.attached && slot.running.empty())
                freeIndex = i;
        }
        if (freeIndex == m_slots.size() && m_inUse < m_slots.size())
            freeIndex = m_inUse;
        if (freeIndex == m_slots.size())
            return signalFull;
        m_slots[freeIndex].proc = proc;
        m_slots[freeIndex].attached = true;
        m_inUse = std::max(m_inUse, freeIndex + 1);
        return ++m_attached;
    }

    // Number of procedures left attached, or -1 when proc was not attached,
    // -4 for an empty procedure.
    int detach(const Proc& proc, bool wait = true)
    {
        if (proc.empty())
            return signalEmptyProc;
        size_t index = 0;
        int left = 0;
        {
            CGuard guard(m_mutex);
            // Most detaches of a busy signal find nothing attached: they
            // cost no scan of the slots.
            if (m_attached == 0)
                return signalNotAttached;
            const auto end = m_slots.begin() + static_cast<std::ptrdiff_t>(m_inUse);
            auto found = std::find_if(m_slots.begin(), end,
                                      [&](const Slot& slot) { return slot.attached && slot.proc == proc; });
            if (found == end)
                return signalNotAttached;
            // The procedure stays in the slot (detached) while calls of it
            // may still run, so that waitIdle can find them.
            found->attached = false;
            index = static_cast<size_t>(found - m_slots.begin());
            left = --m_attached;
            shrinkInUse();
        }
        if (wait) {
            const uint32_t self = CThread::getCurrentThreadId();
            while (runsElsewhere(index, self))
                CThread::sleep(10);
        }
        return left;
    }

    // Waits, in 10 ms sleeps for at most timeoutMs, until no other thread
    // runs `proc`, also after a detach(proc, false). False when the time ran
    // out with a call still running.
    bool waitIdle(const Proc& proc, int timeoutMs)
    {
        const uint32_t self = CThread::getCurrentThreadId();
        for (int waited = 0;; waited += 10) {
            bool busy = false;
            {
                CGuard guard(m_mutex);
                for (size_t i = 0; i < m_inUse; ++i)
                    if (const Slot& slot = m_slots[i]; slot.proc == proc && std::any_of(slot.running.begin(), slot.running.end(),
                                                         [self](uint32_t id) { return id != self; }))
                        busy = true;
            }
            if (!busy)
                return true;
            if (waited >= timeoutMs)
                return false;
            CThread::sleep(10);
        }
    }

    // Calls every attached procedure in slot order.
    template <class... A>
    void emit(A&&... args)
    {
        const uint32_t self = CThread::getCurrentThreadId();
        m_mutex.enter();
        // m_inUse is read again after every call: a procedure may attach
        // one more while the mutex is released.
        for (size_t i = 0; i < m_inUse; ++i) {
            Slot& slot = m_slots[i];
            if (!slot.attached)
                continue;
            Proc proc = slot.proc;
            slot.running.push_back(self);
            m_mutex.leave();
            proc(args...);
            m_mutex.enter();
            auto mine = std::find(slot.running.begin(), slot.running.end(), self);
            if (mine != slot.running.end())
                slot.running.erase(mine);
        }
        shrinkInUse();
        m_mutex.leave();
    }

    template <class... A>
    void fire(A&&... args)
    {
        emit(std::forward<A>(args)...);
    }

    template <class... A>
    void operator()(A&&... args)
    {
        emit(std::forward<A>(args)...);
    }

    // Number of attached procedures.
    int stat()
    {
        CGuard guard(m_mutex);
        return m_attached;
    }
    int size() { return stat(); }
    int capacity() const { return static_cast<int>(m_slots.size()); }

private:
    struct Slot {
        Proc proc;
        bool attached = false;
        std::vector<uint32_t> running; // threads inside this slot's call now
    };

    // Under m_mutex: trailing slots that hold nothing attached and no
    // running call fall out of the range every scan walks.
    void shrinkInUse()
    {
        while (m_inUse > 0 && !m_slots[m_inUse - 1].attached && m_slots[m_inUse - 1].running.empty())
            --m_inUse;
    }

    bool runsElsewhere(size_t index, uint32_t self)
    {
        CGuard guard(m_mutex);
        const auto& running = m_slots[index].running;
        return std::any_of(running.begin(), running.end(), [self](uint32_t id) { return id != self; });
    }

    CMutex m_mutex;
    std::vector<Slot> m_slots;
    // Every slot at or past this index is unattached with no call running.
    size_t m_inUse = 0;
    int m_attached = 0;
};

} // namespace Detail

// Signals of one to three arguments over TFunctionN<void, ...> procedures:
//   TSignal2<int, const Corsa::TransformatParameter*> events(128);
//   events.attach(TFunction2<void, int, const Corsa::TransformatParameter*>(&CFoo::onEvent, this));
template <class A1>
class TSignal1 : public Detail::TSignalImpl<TFunction1<void, A1>> {
public:
    using Proc = TFunction1<void, A1>;
    explicit TSignal1(int maxSlots) : Detail::TSignalImpl<Proc>(maxSlots) {}
};

template <class A1, class A2>
class TSignal2 : public Detail::TSignalImpl<TFunction2<void, A1, A2>> {
public:
    using Proc = TFunction2<void, A1, A2>;
    explicit TSignal2(int maxSlots) : Detail::TSignalImpl<Proc>(maxSlots) {}
};

template <class A1, class A2, class A3>
class TSignal3 : public Detail::TSignalImpl<TFunction3<void, A1, A2, A3>> {
public:
    using Proc = TFunction3<void, A1, A2, A3>;
    explicit TSignal3(int maxSlots) : Detail::TSignalImpl<Proc>(maxSlots) {}
};

} // namespace Fundus
