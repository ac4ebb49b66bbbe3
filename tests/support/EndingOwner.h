#pragma once

#include "Tessel/NetHandler.h"

#include <condition_variable>
#include <mutex>

namespace TestSupport {

// The base of a test's owner object: clients post it notices on a reactor
// thread while the test deletes it on its own. The reactor cannot stop a
// callback that is already running, so the owner ends through Close and
// waits for handle_close, after which no notice can reach it, before its
// members go: call endAndWait first in the derived destructor.
class CEndingOwner : public Tessel::CNetHandler {
public:
    ~CEndingOwner() override;
    int handle_close(Tessel::CNetHandler*) override;

protected:
    void endAndWait();

private:
    std::mutex m_endMutex;
    std::condition_variable m_ended;
    bool m_closed = false;
};

} // namespace TestSupport
