#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace Ostrel::Flumen {

// Sessions that must reach a point (a whole first request, an answered
// "connect") by a deadline: the manager's timer asks which are late. A
// session that got there, or ended, leaves the watch. Not locked: the owner
// calls it under the mutex of its session list.
template <class Session>
class TDeadlineWatch {
public:
    void watch(Session* session, uint64_t dueMs) { m_due[session] = dueMs; }
    void forget(Session* session) { m_due.erase(session); }
    // Brings a watched session's deadline forward to dueMs; false when it is
    // not watched (it got there, or ended).
    bool hasten(Session* session, uint64_t dueMs)
    {
        auto it = m_due.find(session);
        if (it == m_due.end()) {
            return false;
        }
        it->second = std::min(it->second, dueMs);
        return true;
    }
    // The sessions past their deadline that have not got there (done(s)
    // false); they and those that got there leave the watch.
    template <class Done>
    std::vector<Session*> takeLate(uint64_t nowMs, Done done)
    {
        std::vector<Session*> late;
        for (auto it = m_due.begin(); it != m_due.end();) {
            if (done(it->first)) {
                it = m_due.erase(it);
            } else if (nowMs >= it->second) {
                late.push_back(it->first);
                it = m_due.erase(it);
            } else {
                ++it;
            }
        }
        return late;
    }

private:
    std::map<Session*, uint64_t> m_due;
};

} // namespace Ostrel::Flumen
