#include "Rtsp/HttpTalkBack/TalkTransport.h"

#include <new>

namespace Ostrel::Flumen {

CTalkTransport* CTalkTransport::create(long ownerId) { return new (std::nothrow) CTalkTransport(ownerId); }

CTalkTransport::~CTalkTransport()
{
    if (m_ownerId > 0)
        Tessel::CNetHandler::NotifyFrom(GetID(), m_ownerId, msgTransportGone, 0);
}

} // namespace Ostrel::Flumen
