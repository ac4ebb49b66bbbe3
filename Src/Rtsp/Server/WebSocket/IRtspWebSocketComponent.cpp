#include "Rtsp/Server/WebSocket/IRtspWebSocketComponent.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* IRtspWebSocketComponent::IFactory::iid() { return "Flumen.RtspWebSocketComponent"; }

IRtspWebSocketComponent::IFactory::~IFactory() = default;

IRtspWebSocketComponent::~IRtspWebSocketComponent() = default;

Corsa::ITransformat* IRtspWebSocketComponent::createTransformat(int, int)
{
    notImplemented();
    return nullptr;
}

Corsa::IMediaAdapter* IRtspWebSocketComponent::createMediaAdapter()
{
    notImplemented();
    return nullptr;
}

CRtspSvrSession_IF* IRtspWebSocketComponent::createSession(IRtspSessionManager*)
{
    notImplemented();
    return nullptr;
}

} // namespace Ostrel::Flumen
