#include "Rtsp/Server/SvrSocketBuffers.h"

#include "FlumenLog.h"

#include "Corsa/Session/TransportChannelInterleave.h"

namespace Ostrel::Flumen {

void applyTcpSendBuffer(Corsa::CTransportChannelInterleave& channel, int size, const void* session)
{
    if (size == 0)
        return;
    if (channel.setOption("TransportOptSndBuffer", &size, 4) != 0)
        FLUMEN_LOG(logWarn, "[%p], tcp send buffer %d not taken, the system's size stays\n", session, size);
}

} // namespace Ostrel::Flumen
