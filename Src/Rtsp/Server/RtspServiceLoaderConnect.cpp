// Connections the host accepted itself (a port it shares with its own web
// server): the probe that tells whether the first bytes are ours, and the
// hand-over to the listener that serves the socket's kind.
#include "Rtsp/Server/RtspServiceLoader.h"

#include "Rtsp/Server/ITransportSvr.h"

#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Rtsp/RtspParser.h"
#include "Rtsp/SSlServer/SslSvr.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/SessionManager.h"
#include "Tessel/SockStream.h"

#include <cstring>
#include <new>
#include <string>

namespace Ostrel::Flumen {

namespace {

constexpr int minProbeLength = 16;
constexpr int sessionFlagWord = 6;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The bytes as text: at most length, up to the first zero byte.
std::string probeText(const char* data, int length)
{
    return std::string(data, strnlen(data, static_cast<size_t>(length)));
}

bool isTalkbackRequest(const char* data, int length)
{
    if (data == nullptr || length < 1) {
        return false;
    }
    const std::string text = probeText(data, length);
    return contains(text, "\r\n\r\n") && contains(text, "/videotalk HTTP/1.1");
}

bool isPrivateHttpRequest(const char* data, int length)
{
    const PrivateHttpTest test = privateHttpTest();
    if (test == nullptr || data == nullptr || length < 1) {
        return false;
    }
    const std::string text = probeText(data, length);
    return test(text.c_str(), static_cast<int>(text.size()));
}

// A refused descriptor stays the caller's, who closes it: the wrapper lets
// go of it unless a receiver kept the socket after all.
void giveBackIfRefused(Memory::TSharedPtr<Tessel::CSockStream>& stream, int result)
{
    if (result != 0 && stream.use_count() == 1) {
        stream->Detach();
    }
}

} // namespace

bool CRtspServiceLoader::sslListening()
{
    ISslSvr* ssl = sslSvr();
    return ssl != nullptr && ssl->isStarted();
}

int CRtspServiceLoader::isRtspRequest(const char* data, int length)
{
    if (data == nullptr || length < 1) {
        FLUMEN_LOG(logError, "invalid parameter,len=%d\n", length);
        return -1;
    }
    if (length < minProbeLength) {
        FLUMEN_LOG(logInfo, "insufficient data in buffer,datalen=%d, less than min DataLen\n", length);
        return -2;
    }
    const std::string text(data, static_cast<size_t>(length));
    if (contains(text, "OPTIONS rtsp://") || contains(text, "DESCRIBE rtsp://") || contains(text, "rtspoverwebsocket")) {
        if (m_rtspSvr != nullptr || sslSvr() != nullptr) {
            return 0;
        }
        FLUMEN_LOG(logInfo, "rtsp server is not ready.\n");
        return -2;
    }
    if (!contains(text, "\r\n\r\n")) {
        return -2;
    }
    if (isPrivateHttpRequest(data, length)) {
        return 0;
    }
    if (!contains(text, "GET /") && !contains(text, "POST /")) {
        return -1;
    }
    if (contains(text, "application/x-rtsp-tunnelled") || contains(text, "/videotalk HTTP/1.1")) {
        return 0;
    }
    return -1;
}

// Plain talkback is refused while the TLS listener runs: the device then
// expects its talk channel encrypted too.
int CRtspServiceLoader::talkbackHandOver(Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data,
                                         int length, int sockType)
{
    if (sslListening() && sockType != Tessel::CSock::SOCK_TYPE_SSL && sockType != Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        FLUMEN_LOG(logWarn, "check encrypt fail, socktype:%d\n", sockType);
        return -1;
    }
    const ConnectionReceiver receiver = connectionReceiver(SniffedProtocol::talkback);
    CSessionManager* manager = m_rtspSvr != nullptr ? m_rtspSvr->sessionManager() : nullptr;
    if (receiver == nullptr || manager == nullptr) {
        FLUMEN_LOG(logWarn, "Component::createComponentObject<IHttpTalkbackSvrSession> error!  buf:[%s]\n",
                   redactForLog(probeText(data, length)).c_str());
        return -1;
    }
    return receiver(*manager, socket, data, length, Corsa::AddSessionOption()) == 0 ? 0 : -1;
}

int CRtspServiceLoader::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length,
                                      Corsa::AddSessionOption* option)
{
    if (!socket || socket->GetHandle() <= 0 || length < 0 || (data == nullptr && length > 0)) {
        FLUMEN_LOG(logError, "AddNewConnect args Failed! sockptr:%p, buf:%p, len:%d\n",
                   static_cast<void*>(socket.get()), static_cast<const void*>(data), length);
        return -1;
    }
    auto stream = std::dynamic_pointer_cast<Tessel::CSockStream>(socket);
    const int type = socket->GetType();
    if (!stream) {
        FLUMEN_LOG(logError, "addNewConnect Failed!, streamtype:%d\n", type);
        return -1;
    }
    if (isTalkbackRequest(data, length)) {
        return talkbackHandOver(stream, data, length, type);
    }
    // The receivers read the bytes as a NUL-terminated text.
    const std::string text = data != nullptr ? probeText(data, length) : std::string();
    const char* textOrNull = data != nullptr ? text.c_str() : nullptr;
    if (type == Tessel::CSock::SOCK_TYPE_TCP && m_rtspSvr != nullptr) {
        Corsa::AddSessionOption given = option != nullptr ? *option : Corsa::AddSessionOption();
        given.words[sessionFlagWord] = isPrivateHttpRequest(data, length) ? 0 : (sslListening() ? 1 : 0);
        return m_rtspSvr->addNewConnect(stream, textOrNull, &given);
    }
    if ((type == Tessel::CSock::SOCK_TYPE_SSL || type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC) && sslSvr() != nullptr) {
        return sslSvr()->addNewConnect(stream, textOrNull, option);
    }
    // UDT and QUIC connections go to the host's listener of that transport.
    if (type == Tessel::CSock::SOCK_TYPE_UDT && udtSvr() != nullptr) {
        return udtSvr()->addNewConnect(stream, textOrNull, option) ? 0 : -1;
    }
    if (type == Tessel::CSock::SOCK_TYPE_QUIC && quicSvr() != nullptr) {
        return quicSvr()->addNewConnect(stream, textOrNull, option) ? 0 : -1;
    }
    FLUMEN_LOG(logError, "addNewConnect Failed!, streamtype:%d\n", type);
    return -1;
}

int CRtspServiceLoader::addNewConnect(int socketHandle, const char* data, int length,
                                      Corsa::AddSessionOption* option)
{
    if (socketHandle < 0) {
        FLUMEN_LOG(logError, "AddNewConnect args Failed!\n");
        return -1;
    }
    if (length < 0 || (data == nullptr && length > 0)) {
        FLUMEN_LOG(logError, "AddNewConnect args Failed!\n");
        return -1;
    }
    Memory::TSharedPtr<Tessel::CSockStream> stream(new (std::nothrow) Tessel::CSockStream());
    if (!stream || stream->Attach(socketHandle) < 0) {
        FLUMEN_LOG(logError, "sockstream invalid!\n");
        return -1;
    }
    // Only a connected stream socket is a connection: any other descriptor
    // (a file, a listening or unconnected socket) stays the caller's.
    Tessel::CSockAddrStorage peer;
    if (stream->GetRemoteAddr(peer) != 0) {
        FLUMEN_LOG(logError, "sockstream invalid!\n");
        stream->Detach();
        return -1;
    }
    if (isTalkbackRequest(data, length)) {
        const int result = talkbackHandOver(stream, data, length, stream->GetType());
        giveBackIfRefused(stream, result);
        return result;
    }
    if (m_rtspSvr == nullptr) {
        FLUMEN_LOG(logError, "addNewConnect Failed! \n");
        stream->Detach();
        return -1;
    }
    Corsa::AddSessionOption given = option != nullptr ? *option : Corsa::AddSessionOption();
    given.words[sessionFlagWord] = sslListening() ? 1 : 0;
    const std::string text = data != nullptr ? probeText(data, length) : std::string();
    const int result = m_rtspSvr->addNewConnect(stream, data != nullptr ? text.c_str() : nullptr, &given);
    giveBackIfRefused(stream, result);
    return result;
}

} // namespace Ostrel::Flumen
