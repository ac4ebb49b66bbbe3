// Connections whose first request asks for "/videotalk" go to a new
// "HttpTalkbackSvrSession" component, which keeps the socket from then on.
#include "Component/Component.h"
#include "Flumen/IHttpTalkbackSvrSession.h"
#include "FlumenLog.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/SockStream.h"

#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

int receiveTalkbackConnection(CSessionManager& manager, Memory::TSharedPtr<Tessel::CSockStream>& socket,
                              const char* data, int length, const Corsa::AddSessionOption&)
{
    void* self = static_cast<void*>(&manager);
    if (!socket || !data || length < 1)
        return -1;
    auto session = Component::createComponentObject<IHttpTalkbackSvrSession>(nullptr, Component::ClassID::local);
    if (!session) {
        const std::string text(data, strnlen(data, static_cast<size_t>(length)));
        FLUMEN_LOG(logWarn, "[%p], Component::createComponentObject<IHttpTalkbackSvrSession> error!  buf:[%s] \n",
                   self, redactForLog(text, TalkWire::logOptions()).c_str());
        return -1;
    }
    const Memory::TSharedPtr<Tessel::CSock> sock = socket;
    const bool result = session->init(sock, data, length);
    FLUMEN_LOG(logDebug, "[%p], talksvr init ret: %d\n", self, result ? 1 : 0);
    // Even a refused talk keeps the socket until the client closes it (the
    // answer went out on it), so the connection is the session's either
    // way: the caller must not close it. The reference ends here.
    return 0;
}

const bool g_installed = [] {
    setConnectionReceiver(SniffedProtocol::talkback, &receiveTalkbackConnection);
    return true;
}();

} // namespace

// Installed at load; this keeps the installer from being dropped.
bool talkbackReceiverInstalled() { return g_installed; }

} // namespace Ostrel::Flumen
