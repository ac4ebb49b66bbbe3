// Plain RTSP connections, once sniffed, become RTSP server sessions.
#include "FlumenLog.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/OverCapReply.h"
#include "Rtsp/Server/RtspSvrSession.h"
#include "Rtsp/Server/SessionManager.h"

#include "Tessel/SockStream.h"

#include <new>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

int receiveRtspConnection(CSessionManager& manager, Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                          int length, const Corsa::AddSessionOption& option)
{
    auto* session = new (std::nothrow) CRtspSvrSession(&manager);
    if (session == nullptr) {
        FLUMEN_LOG(logError, "new CRtspSvrSession failed\n");
        return -1;
    }
    if (manager.addSession(session, socket) < 0) {
        // Never handed to the manager and never started: ours to delete.
        delete session;
        if (socket) {
            sendOverCapReply(*socket, rtspOverCapReply(std::string_view(data != nullptr ? data : "",
                                                                         data != nullptr ? static_cast<size_t>(length) : 0)));
        }
        return -1;
    }
    if (session->init(socket, data, length, &option) < 0) {
        // The session has ended itself and gone back through collect; it
        // only leaves the list of running sessions here.
        manager.removeSession(session);
    }
    return 0;
}

const bool g_installed = [] {
    setConnectionReceiver(SniffedProtocol::rtsp, &receiveRtspConnection);
    return true;
}();

} // namespace

// Installed at load; this keeps the installer from being dropped.
bool rtspSessionReceiverInstalled() { return g_installed; }

} // namespace Ostrel::Flumen
