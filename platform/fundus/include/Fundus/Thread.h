#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "Fundus/Export.h"

namespace Fundus {

// A named thread running the derived class's threadProc.
//
// threadProc loops while looping() is true; destroyThread asks it to stop and
// joins it. The object must outlive its thread: the derived destructor
// should call destroyThread before its members go (the base destructor calls
// it too, as a last resort).
//
// Names are cut to 15 characters, the Linux limit ("FlumenRemoteDebug"
// becomes "FlumenRemoteDeb").
class FUNDUS_API CThread {
public:
    // priority, policy and stackSize are accepted for the platform's usual
    // settings (64, 0, 0); threads run with the process defaults. A stack
    // size above 0 (bytes) is honoured.
    explicit CThread(const char* name, int priority = 64, int policy = 0, int stackSize = 0);
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread (again, once a previous run has ended); false when
    // it runs already or could not start.
    bool createThread();
    // Clears the go-on flag and waits for threadProc to return. Called on the
    // thread itself it only clears the flag. True when the thread is gone
    // (or was never started).
    bool destroyThread();
    // Clears the go-on flag without waiting.
    void cancelThread() { m_looping.store(false); }

    // The go-on test for threadProc's loop.
    bool looping() const { return m_looping.load(); }
    bool isRunning() const { return m_running.load(); }
    const std::string& getThreadName() const { return m_name; }
    // System id of the thread while it runs, 0 otherwise.
    uint32_t getThreadId() const { return m_threadId.load(); }

    static void sleep(int ms);
    // The calling thread's system id (never 0).
    static uint32_t getCurrentThreadId();
    // Names the calling thread (cut to 15 characters).
    static void setCurrentThreadName(const char* name);

protected:
    virtual void threadProc() = 0;

private:
    static void* start(void* self);

    std::string m_name;
    int m_stackSize;
    std::atomic<bool> m_looping{false};
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_threadId{0};
    unsigned long m_handle = 0;
    bool m_joinable = false;
};

} // namespace Fundus
