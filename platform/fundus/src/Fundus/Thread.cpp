#include "Fundus/Thread.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Fundus {

namespace {
constexpr size_t maxThreadName = 15;
}

CThread::CThread(const char* name, int priority, int policy, int stackSize)
    : m_name(name ? name : ""), m_stackSize(stackSize > 0 ? stackSize : 0)
{
    if (m_name.size() > maxThreadName)
        m_name.resize(maxThreadName);
}

CThread::~CThread()
{
    destroyThread();
}

bool CThread::createThread()
{
    if (m_joinable) {
        if (m_running.load())
            return false;
        // The previous run ended by itself: collect it before starting anew.
        if (pthread_equal(pthread_self(), static_cast<pthread_t>(m_handle)))
            return false;
        pthread_join(static_cast<pthread_t>(m_handle), nullptr);
        m_joinable = false;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (m_stackSize >= PTHREAD_STACK_MIN)
        pthread_attr_setstacksize(&attr, static_cast<size_t>(m_stackSize));
    m_looping.store(true);
    m_running.store(true);
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, &CThread::start, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        m_looping.store(false);
        m_running.store(false);
        return false;
    }
    m_handle = handle;
    m_joinable = true;
    return true;
}

bool CThread::destroyThread()
{
    m_looping.store(false);
    if (!m_joinable)
        return true;
    if (pthread_equal(pthread_self(), static_cast<pthread_t>(m_handle))) {
        // Stopping from inside: the loop ends when threadProc returns; no
        // one is left to join, so let the system reclaim the thread.
        pthread_detach(static_cast<pthread_t>(m_handle));
        m_joinable = false;
        return false;
    }
    pthread_join(static_cast<pthread_t>(m_handle), nullptr);
    m_joinable = false;
    return true;
}

void* CThread::start(void* self)
{
    CThread* thread = static_cast<CThread*>(self);
    thread->m_threadId.store(getCurrentThreadId());
    setCurrentThreadName(thread->m_name.c_str());
    thread->threadProc();
    thread->m_threadId.store(0);
    thread->m_running.store(false);
    return nullptr;
}

void CThread::sleep(int ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

uint32_t CThread::getCurrentThreadId()
{
    thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

void CThread::setCurrentThreadName(const char* name)
{
    char shortName[maxThreadName + 1] = {};
    if (name)
        std::strncpy(shortName, name, maxThreadName);
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace Fundus
