/*
 * Starts a client's outgoing stream connection and later tells how it went. connectClientStream
 * sets up the socket and begins the connect; once the socket is reported writable, the caller
 * passes it to clientConnectStatus, which maps the TCP and TLS status codes to one set of results.
 * Nothing is remembered between the two calls, so the caller must keep the socket type along with
 * the socket.
 */
#include "Util/ClientStream.h"

#include "FlumenLog.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncStream.h"

namespace Ostrel::Flumen {

Memory::TSharedPtr<Tessel::CSock> connectClientStream(const Tessel::CSockAddr& address, bool tls,
                                                      const std::string& hostName, const ClientTlsTrust& trust,
                                                      const void* owner)
{
    if (!tls) {
        auto stream = std::make_shared<Tessel::CSockStream>();
        if (stream->Connect(address) < 0) {
            FLUMEN_LOG(logError, "[%p], connect failed\n", owner);
            return nullptr;
        }
        return stream;
    }
    auto stream = std::make_shared<Tessel::CSslAsyncStream>();
    if (!trust.caFile.empty() && stream->SetPemPath(trust.caFile.c_str()) < 0)
        FLUMEN_LOG(logError, "[%p], SetPemPath failed \n", owner);
    // The host name and the verify option are set before Connect, so they are in place when the
    // handshake starts.
    stream->SetOption(Tessel::CSslAsyncStream::OPT_HOST_NAME, 0, hostName.c_str());
    if (trust.noVerify)
        stream->SetOption(Tessel::CSslAsyncStream::OPT_NO_VERIFY, 1, nullptr);
    if (stream->Connect(address) < 0) {
        FLUMEN_LOG(logError, "[%p], ssl connect failed\n", owner);
        return nullptr;
    }
    return stream;
}

int clientConnectStatus(Tessel::CSock& sock, int sockType, const char* who, const void* owner)
{
    const bool tls = sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    // Other types are turned away here because the cast below holds only for stream sockets.
    if (!tls && sockType != Tessel::CSock::SOCK_TYPE_TCP) {
        FLUMEN_LOG(logError, "[%p], invalid socktype: %d\n", owner, sockType);
        return ClientConnect::unknownType;
    }
    // A TLS stream reports its handshake, whose codes are not the TCP connect's.
    const int status = static_cast<Tessel::CSockStream&>(sock).GetConnectStatus();
    const int pending = tls ? int(Tessel::CSslAsyncStream::tlsConnectPending) : int(Tessel::CSockStream::connectPending);
    const int failed = tls ? int(Tessel::CSslAsyncStream::tlsConnectFailed) : int(Tessel::CSockStream::connectFailed);
    const char* kind = tls ? " ssl" : "";
    if (status == pending) {
        FLUMEN_LOG(logWarn, "[%p], %s%s socket is connecting...!\n", owner, who, kind);
        return ClientConnect::pending;
    }
    if (status == failed) {
        FLUMEN_LOG(logError, "[%p], %s%s connect failed! \n", owner, who, kind);
        return ClientConnect::failed;
    }
    // Whatever is neither the pending nor the failed code of this socket type counts as connected.
    return ClientConnect::connected;
}

} // namespace Ostrel::Flumen
