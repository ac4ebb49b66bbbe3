#include "system/PortProbe.h"

#include <Tessel/SockAcceptor.h>
#include <Tessel/SockAddr.h>
#include <Tessel/SockDgram.h>

#include <cerrno>
#include <cstring>

namespace Host {

namespace {

// 0 when the socket could be opened on this address and port, else the error number.
template <class Socket>
int tryOpen(const char* address, int port)
{
    Socket probe;
    if (probe.Open(Tessel::CSockAddrStorage(address, static_cast<unsigned short>(port))) == 0)
        return 0;
    const int error = Tessel::CSock::GetLastError();
    return error != 0 ? error : EINVAL;
}

std::string describe(const std::string& name, int error)
{
    if (error == 0)
        return std::string();
    if (error == EADDRINUSE)
        return name + " is in use by another program";
    if (error == EACCES)
        return name + " needs privileges this process does not have";
    return name + ": " + std::strerror(error);
}

} // namespace

std::string whyPortUnusable(int port)
{
    // The service listens on every address, of both families where it can.
    int error = tryOpen<Tessel::CSockAcceptor>("::", port);
    if (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)
        error = tryOpen<Tessel::CSockAcceptor>("0.0.0.0", port);
    return describe("port " + std::to_string(port), error);
}

std::string whyUdpPortUnusable(int port)
{
    // The WebRTC media server binds every IPv4 address.
    return describe("port " + std::to_string(port) + " (UDP)", tryOpen<Tessel::CSockDgram>("0.0.0.0", port));
}

std::string whyUdpPairRangeUnusable(int first, int last)
{
    const int firstRtp = first + (first & 1);
    if (first < 1 || last > 65535 || firstRtp + 1 > last)
        return "the range holds no even and odd port pair";
    int lastError = 0;
    for (int rtp = firstRtp; rtp + 1 <= last; rtp += 2) {
        // Both at once, as a session takes them.
        Tessel::CSockDgram rtpProbe;
        Tessel::CSockDgram rtcpProbe;
        if (rtpProbe.Open(Tessel::CSockAddrStorage("0.0.0.0", static_cast<unsigned short>(rtp))) == 0 &&
            rtcpProbe.Open(Tessel::CSockAddrStorage("0.0.0.0", static_cast<unsigned short>(rtp + 1))) == 0)
            return std::string();
        lastError = Tessel::CSock::GetLastError();
    }
    if (lastError == EADDRINUSE)
        return "every port pair of it is in use by other programs";
    return describe("its ports", lastError != 0 ? lastError : EINVAL);
}

} // namespace Host
