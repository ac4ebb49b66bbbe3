/*
 * Socket helpers for the RTSP code: draining a TLS socket, finding a free local port, classifying
 * an address and naming the remote peer. They are independent of each other and keep no state.
 * Results come back through reference or buffer arguments, so callers must look at the return
 * value before using them.
 */
#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Tessel/SslAsyncStream.h"

#include <cstring>

namespace Ostrel::Flumen {

int doSslRecv(Tessel::CSock* sock, char* buffer, int length)
{
    if (!sock || !buffer) {
        FLUMEN_LOG(logError, "args invalid, sock:%p, buf:%p\n", static_cast<void*>(sock), static_cast<void*>(buffer));
        return -1;
    }
    int type = sock->GetType();
    // The type check must precede the loop, because the static_casts below rely on it to pick the
    // right stream class.
    if (type != Tessel::CSock::SOCK_TYPE_SSL && type != Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        FLUMEN_LOG(logError, "unknow socktype: %d\n", type);
        return -1;
    }
    int received = 0;
    // Reads until the buffer is full or a read gives 0. A negative read returns -1 even when
    // earlier rounds already stored bytes.
    while (received < length) {
        size_t room = static_cast<size_t>(length - received);
        int n;
        if (type == Tessel::CSock::SOCK_TYPE_SSL)
            n = static_cast<Tessel::CSslStream*>(sock)->Recv_n(buffer + received, room, 10000);
        else
            n = static_cast<Tessel::CSslAsyncStream*>(sock)->Recv(buffer + received, room);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        received += n;
    }
    // A completely filled buffer may mean that more data is still waiting, hence the log line; the
    // count is returned as usual.
    if (length > 0 && received == length) {
        FLUMEN_LOG(logInfo, "warning, buffer is tool small, fd:%d, len:%u \n", sock->GetHandle(),
                   static_cast<unsigned>(length));
    }
    return received;
}

// On success the socket stays open on the port found, so the caller owns a bound socket and not
// just a number. On failure port is left unchanged.
int guess_local_port(const Memory::TSharedPtr<Tessel::CSockDgram>& sock, uint32_t& port, bool ipv6)
{
    if (!sock) {
        FLUMEN_LOG(logError, "error alloc port\n");
        return -1;
    }
    const char* any = ipv6 ? "::" : "0.0.0.0";
    for (uint32_t candidate = 20000; candidate <= 49999; ++candidate) {
        if (sock->Open(any, static_cast<unsigned short>(candidate), false, false) == 0) {
            port = candidate;
            FLUMEN_LOG(logDebug, "guess_local_port port %d\n", static_cast<int>(candidate));
            return 0;
        }
        // Closes after a failed Open so that the next candidate starts from a closed socket.
        sock->Close();
    }
    FLUMEN_LOG(logError, "error alloc port\n");
    return -1;
}

// isMulticast is only ever set to true here, so the caller must start it at false. The return
// value says whether the address is usable, not whether it is multicast.
bool check_addr(const char* address, bool& isMulticast)
{
    if (!address) {
        FLUMEN_LOG(logWarn, "address invalid \n");
        return false;
    }
    Tessel::CSockAddrStorage addr;
    bool ipv6 = strchr(address, ':') != nullptr;
    if (addr.SetAddr(address, 0) != 0 || !addr.IsValid()) {
        if (ipv6)
            FLUMEN_LOG(logWarn, "getaddrinfo ipv6 address fail \n");
        return false;
    }
    if (ipv6) {
        uint8_t bytes[16];
        // IPv6 multicast addresses are those whose first byte is 0xff.
        if (addr.GetIpv6Bytes(bytes) == 0 && bytes[0] == 255)
            isMulticast = true;
        return true;
    }
    if (addr.GetRealType() != Tessel::CSockAddr::ADDR_TYPE_IPV4)
        return false;
    const uint8_t* ip4 = nullptr;
    uint32_t netOrder = addr.GetIp();
    // Reading the bytes in memory order relies on GetIp giving network order, which puts the
    // leading octet at index 0 on any host. The multicast range is 224 to 239 inclusive.
    ip4 = reinterpret_cast<const uint8_t*>(&netOrder);
    if (ip4[0] >= 224 && ip4[0] <= 239)
        isMulticast = true;
    return true;
}

int get_remote_addr(const Memory::TSharedPtr<Tessel::CSock>& sock, char* ipText, unsigned length, uint16_t& port)
{
    if (!sock) {
        FLUMEN_LOG(logError, "get remote ip fail, sock is NULL \n");
        return -1;
    }
    Tessel::CSockAddrStorage storage;
    sock->GetRemoteAddr(storage);
    if (ipText && length > 0) {
        ipText[0] = '\0';
        storage.GetIpStr(ipText, length);
        // A peer with an IPv4 address held in IPv6 form is rewritten as plain dotted text. If
        // either conversion step fails, the first text stays.
        if (storage.GetRealType() == Tessel::CSockAddr::ADDR_TYPE_IPV4 &&
            storage.GetInputType() == Tessel::CSockAddr::ADDR_TYPE_IPV6) {
            Tessel::CSockAddrIPv4 v4;
            char mapped[64] = {};
            if (v4.SetIp(ipText) == 0 && v4.GetIpStr(mapped, sizeof(mapped))) {
                // Clearing the buffer and copying at most length - 1 characters keeps the text
                // terminated.
                memset(ipText, 0, length);
                strncpy(ipText, mapped, length - 1);
            }
        }
    }
    port = storage.GetPort();
    return 0;
}

} // namespace Ostrel::Flumen
