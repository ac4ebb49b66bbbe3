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
    if (sockType == Tessel::CSock::SOCK_TYPE_TCP) {
        const int status = static_cast<Tessel::CSockStream&>(sock).GetConnectStatus();
        if (status == Tessel::CSockStream::connectPending) {
            FLUMEN_LOG(logWarn, "[%p], %s socket is connecting...!\n", owner, who);
            return ClientConnect::pending;
        }
        if (status == Tessel::CSockStream::connectFailed) {
            FLUMEN_LOG(logError, "[%p], %s connect failed! \n", owner, who);
            return ClientConnect::failed;
        }
        return ClientConnect::connected;
    }
    if (sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        const int status = static_cast<Tessel::CSslAsyncStream&>(sock).GetConnectStatus();
        if (status == Tessel::CSslAsyncStream::tlsConnectPending) {
            FLUMEN_LOG(logWarn, "[%p], %s ssl socket is connecting...!\n", owner, who);
            return ClientConnect::pending;
        }
        if (status == Tessel::CSslAsyncStream::tlsConnectFailed) {
            FLUMEN_LOG(logError, "[%p], %s ssl connect failed! \n", owner, who);
            return ClientConnect::failed;
        }
        return ClientConnect::connected;
    }
    FLUMEN_LOG(logError, "[%p], invalid socktype: %d\n", owner, sockType);
    return ClientConnect::unknownType;
}

} // namespace Ostrel::Flumen
