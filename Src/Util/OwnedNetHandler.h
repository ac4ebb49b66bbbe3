#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"

namespace Ostrel::Flumen {

// A reactor handler that belongs to an owner id and retires itself: when the
// reactor calls handle_close it tells the owner (closedMessage) and deletes
// the handler. Owners call stop on the handler and forget the pointer.
class FLUMEN_INTERNAL COwnedNetHandler : public Tessel::CNetHandler {
public:
    static constexpr unsigned closedMessage = 1;

    void setOwnerId(long id);
    int handle_close(Tessel::CNetHandler* handler) override;

protected:
    COwnedNetHandler() = default;
    ~COwnedNetHandler() override = default;

    // Guards the owner id and the derived handler's own state.
    Fundus::CMutex m_mutex;

private:
    long m_ownerId = 0;
};

} // namespace Ostrel::Flumen
