/*
 * Holds one process-wide listen address behind a mutex and puts it in place of wildcard addresses.
 * The exported setter checks the text before storing it; listeners ask listenAddressFor when they
 * open, so a change does not move sockets that are already open.
 */
#include "Util/ListenAddress.h"

#include "Flumen/InitFlumen.h"
#include "FlumenLog.h"
#include "Tessel/SockAddr.h"

#include <cstring>
#include <mutex>

namespace Ostrel::Flumen {

namespace {

std::mutex& addressMutex()
{
    // A function-local static is built on first use, safely across threads, so the order of static
    // initialisation does not matter.
    static std::mutex mutex;
    return mutex;
}

std::string& storedAddress()
{
    static std::string address;
    return address;
}

bool isWildcard(const char* address)
{
    // The comparison is by text: another spelling of the wildcard, such as "::0", counts as a
    // specific address and is kept.
    return !address || address[0] == '\0' || std::strcmp(address, "::") == 0 || std::strcmp(address, "0.0.0.0") == 0;
}

// Digits, hex digits, dots and colons only: a host name never reaches the resolver.
bool isNumericAddress(const std::string& text)
{
    if (text.empty() || text.size() > 45)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':'))
            return false;
    // The character check alone lets "abc" or "1.2.3" pass, so the parser has the last word; a
    // colon selects IPv6.
    if (text.find(':') != std::string::npos) {
        Tessel::CSockAddrIPv6 v6;
        return v6.SetIp(text.c_str()) == 0;
    }
    Tessel::CSockAddrIPv4 v4;
    return v4.SetIp(text.c_str()) == 0;
}

} // namespace

bool setListenAddress(const char* address)
{
    const std::string text = address ? address : "";
    if (!text.empty() && !isNumericAddress(text))
        return false;
    std::lock_guard<std::mutex> lock(addressMutex());
    storedAddress() = text;
    return true;
}

std::string listenAddress()
{
    std::lock_guard<std::mutex> lock(addressMutex());
    return storedAddress();
}

std::string listenAddressFor(const char* address)
{
    if (!isWildcard(address))
        return address;
    const std::string stored = listenAddress();
    // With nothing stored, the given wildcard comes back unchanged, and null becomes an empty
    // string.
    return stored.empty() ? std::string(address ? address : "") : stored;
}

} // namespace Ostrel::Flumen

int setFlumenListenAddress(const char* address)
{
    if (!Ostrel::Flumen::setListenAddress(address)) {
        FLUMEN_LOG(Ostrel::Flumen::logError, "listen address is no numeric IPv4 or IPv6 address\n");
        return -1;
    }
    FLUMEN_LOG(Ostrel::Flumen::logInfo, "listeners bind %s\n", address && *address ? address : "every interface");
    return 0;
}
