// Connections whose first request is a WebSocket upgrade become
// RTSP-over-WebSocket sessions, made by their component.
#include "Component/Component.h"
#include "FlumenLog.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/OverCapReply.h"
#include "Rtsp/Server/SessionManager.h"
#include "Rtsp/Server/WebSocket/IRtspWebSocketComponent.h"
#include "Rtsp/Server/WebSocket/RtspWebsocketSession.h"
#include "Tessel/SockStream.h"

namespace Ostrel::Flumen {

namespace {

CRtspWebsocketSession* makeSession(CSessionManager& manager)
{
    initFlumenRtspWebSocketComponent();
    Component::IClient* client = nullptr;
    Component::IFactoryUnknown* factory = Component::CComponentHelper::getComponentFactory(
        IRtspWebSocketComponent::IFactory::iid(), Component::ClassID::local, Component::ServerInfo::none, client);
    Component::IUnknown* unknown = nullptr;
    CRtspSvrSession_IF* made = nullptr;
    if (factory != nullptr) {
        Component::CComponentHelper::setAsCurrentUser(client);
        unknown = Component::CComponentHelper::makeComponentObject(factory->create());
        if (auto* component = dynamic_cast<IRtspWebSocketComponent*>(unknown)) {
            made = component->createSession(&manager);
        }
    }
    Component::CComponentHelper::release(unknown);
    Component::CComponentHelper::release(client);
    auto* session = dynamic_cast<CRtspWebsocketSession*>(made);
    if (session == nullptr) {
        delete made;
    }
    return session;
}

int receiveWebSocketConnection(CSessionManager& manager, Memory::TSharedPtr<Tessel::CSockStream>& socket,
                               const char* data, int length, const Corsa::AddSessionOption& option)
{
    FLUMEN_LOG(logInfo, "[%p], RTSP OVER WebSocket Add New Connect! sock fd:%d, socktype:%u \n",
               static_cast<void*>(&manager), socket ? socket->GetHandle() : -1,
               socket ? static_cast<unsigned>(socket->GetType()) : 0u);
    CRtspWebsocketSession* session = makeSession(manager);
    if (session == nullptr) {
        FLUMEN_LOG(logError, "[%p], Component::createComponentObject<IRtspWebSocketComponent> fail! \n",
                   static_cast<void*>(&manager));
        return -1;
    }
    if (manager.addSession(session, socket) < 0) {
        delete session;
        if (socket) {
            sendOverCapReply(*socket, httpOverCapReply());
        }
        return -1;
    }
    if (session->init(socket, data, length, &option) < 0) {
        FLUMEN_LOG(logWarn, "[%p], init rtsp session failed\n", static_cast<void*>(&manager));
        manager.removeSession(session);
    }
    return 0;
}

const bool g_installed = [] {
    setConnectionReceiver(SniffedProtocol::webSocket, &receiveWebSocketConnection);
    return true;
}();

} // namespace

// Installed at load; this keeps the installer from being dropped.
bool webSocketReceiverInstalled() { return g_installed; }

} // namespace Ostrel::Flumen
