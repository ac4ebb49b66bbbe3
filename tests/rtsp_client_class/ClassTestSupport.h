#pragma once
// What the tests of the exported client class share: a handle that is
// closed for sure, and the wait for every engine to have ended.

#include "ClientTestSupport.h"

#include "Flumen/RtspClientSession.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"
#include "support/WaitForZero.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace ClassTest {

using namespace std::chrono_literals;
using Ostrel::Flumen::CRtspClientSession;

// Engines end on the reactor after close; tests wait for that.
inline bool waitEnginesGone(std::chrono::milliseconds timeout)
{
    return TestSupport::waitForZero(&Ostrel::Flumen::CRtspClientSessionImpl::liveSessions, timeout);
}

// Closes its handle when the test leaves early.
class CHandle {
public:
    explicit CHandle(CRtspClientSession* session) : m_session(session) {}
    ~CHandle() { close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    CRtspClientSession* operator->() const { return m_session; }
    CRtspClientSession* get() const { return m_session; }
    explicit operator bool() const { return m_session != nullptr; }
    void close()
    {
        if (m_session)
            m_session->close();
        m_session = nullptr;
    }

private:
    CRtspClientSession* m_session;
};

template <class T>
int setRecord(CRtspClientSession& session, int option, const T& record)
{
    return session.setConfig(option, &record, static_cast<int>(sizeof record));
}

} // namespace ClassTest
