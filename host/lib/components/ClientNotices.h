#pragma once

#include <Fundus/Mutex.h>
#include <Tessel/NetHandler.h>

namespace Host {

// Hands the notices of one of the library's network clients (reactor
// messages to the handler whose id the client was given) to its owner's
// Notice member. The owner detaches it before it goes; the handler stays on
// the reactor until its own close and deletes itself then. The lock may be
// entered again by the owner's thread, so a notice may lead to a detach.
template <class Owner, void (Owner::*Notice)(unsigned int)>
class TClientNotices : public Tessel::CNetHandler {
public:
    explicit TClientNotices(Owner* owner) : m_owner(owner) {}
    void detach()
    {
        {
            Fundus::CGuard guard(m_mutex); // waits for a notice being handled
            m_owner = nullptr;
        }
        Close();
    }
    int handle_message(long, unsigned int msg, long) override
    {
        Fundus::CGuard guard(m_mutex);
        if (m_owner)
            (m_owner->*Notice)(msg);
        return 0;
    }
    int handle_close(Tessel::CNetHandler*) override
    {
        delete this;
        return 0;
    }

private:
    Fundus::CRecursiveMutex m_mutex;
    Owner* m_owner;
};

} // namespace Host
