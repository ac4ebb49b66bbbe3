#include "system/PortProbe.h"

#include <Tessel/SockAcceptor.h>
#include <Tessel/SockAddr.h>

#include <cerrno>
#include <cstring>

namespace Host {

namespace {

// 0 when the port could be opened on this address, else the error number.
int tryListen(const char* address, int port)
{
    Tessel::CSockAcceptor probe;
    if (probe.Open(Tessel::CSockAddrStorage(address, static_cast<unsigned short>(port))) == 0)
        return 0;
    const int error = Tessel::CSock::GetLastError();
    return error != 0 ? error : EINVAL;
}

} // namespace

std::string whyPortUnusable(int port)
{
    // The service listens on every address, of both families where it can.
    int error = tryListen("::", port);
    if (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)
        error = tryListen("0.0.0.0", port);
    const std::string name = "port " + std::to_string(port);
    if (error == 0)
        return std::string();
    if (error == EADDRINUSE)
        return name + " is in use by another program";
    if (error == EACCES)
        return name + " needs privileges this process does not have";
    return name + ": " + std::strerror(error);
}

} // namespace Host
