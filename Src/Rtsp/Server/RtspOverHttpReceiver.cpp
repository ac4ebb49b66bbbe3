// Sniffed tunnel GET and POST connections go to the listener's tunnel table.
#include "FlumenLog.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/RtspOverHttpSessionManager.h"
#include "Rtsp/Server/SessionManager.h"

namespace Ostrel::Flumen {

namespace {

int receiveTunnelConnection(CSessionManager& manager, Memory::TSharedPtr<Tessel::CSockStream>& socket,
                            const char* data, int length, const Corsa::AddSessionOption& option)
{
    CRtspOverHttpSessionManager* tunnels = manager.tunnelManager();
    if (tunnels == nullptr) {
        return -1;
    }
    if (tunnels->addNewConnect(socket, data, length, &option) != 0) {
        FLUMEN_LOG_LIMITED(logError, "[%p], RTSP OVER HTTP Adding New Connect failed\n", static_cast<void*>(&manager));
        return -1;
    }
    return 0;
}

const bool g_installed = [] {
    setConnectionReceiver(SniffedProtocol::rtspOverHttp, &receiveTunnelConnection);
    return true;
}();

} // namespace

// Installed at load; this keeps the installer from being dropped.
bool rtspOverHttpReceiverInstalled() { return g_installed; }

} // namespace Ostrel::Flumen
