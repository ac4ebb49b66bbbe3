/*
 * Tells the owner of a closing handler, then deletes the handler; the id is copied out first so
 * Notify runs unlocked.
 */
#include "Util/OwnedNetHandler.h"

namespace Ostrel::Flumen {

void COwnedNetHandler::setOwnerId(long id)
{
    Fundus::CGuard guard(m_mutex);
    m_ownerId = id;
}

int COwnedNetHandler::handle_close(Tessel::CNetHandler*)
{
    long owner = 0;
    {
        Fundus::CGuard guard(m_mutex);
        owner = m_ownerId;
    }
    if (owner != 0)
        Notify(owner, closedMessage, 0);
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
