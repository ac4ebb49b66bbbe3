/*
 * Keeps an IPv4 or IPv6 socket address in one raw buffer, and converts between that form, text,
 * and numeric addresses and ports. Parsed or received addresses are stored through SetSockAddr,
 * which checks them first; a length of 0 marks an address as unset. The IPv4 class accepts only
 * what comes down to an IPv4 address, the IPv6 class only IPv6 literals, and the storage class
 * either family. IPv4-mapped IPv6 addresses keep their IPv6 form in the buffer, but several
 * readers present them as IPv4.
 */
#include "Tessel/SockAddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Tessel {

static_assert(sizeof(sockaddr_storage) <= 128, "address buffer too small");

namespace {

bool isMapped(const sockaddr_in6& a)
{
    return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr);
}

// Strips "[...]" around an IPv6 text.
std::string unbracket(const char* ip)
{
    std::string s(ip);
    // "[::1]" becomes "::1"; text without both brackets is returned unchanged, and "[]" becomes
    // empty.
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']')
        return s.substr(1, s.size() - 2);
    return s;
}

} // namespace

CSockAddr::CSockAddr() : m_len(0)
{
    std::memset(m_raw, 0, sizeof(m_raw));
}

void CSockAddr::Clear()
{
    std::memset(m_raw, 0, sizeof(m_raw));
    m_len = 0;
}

int CSockAddr::GetAddrType() const
{
    // The length decides first, so a cleared buffer is never read as a family.
    if (m_len == 0)
        return ADDR_TYPE_UNSET;
    auto family = reinterpret_cast<const sockaddr*>(m_raw)->sa_family;
    return family == AF_INET ? ADDR_TYPE_IPV4 : family == AF_INET6 ? ADDR_TYPE_IPV6 : ADDR_TYPE_UNSET;
}

unsigned short CSockAddr::GetPort() const
{
    switch (GetAddrType()) {
    case ADDR_TYPE_IPV4: return ntohs(reinterpret_cast<const sockaddr_in*>(m_raw)->sin_port);
    case ADDR_TYPE_IPV6: return ntohs(reinterpret_cast<const sockaddr_in6*>(m_raw)->sin6_port);
    default: return 0;
    }
}

int CSockAddr::SetPort(unsigned short port)
{
    switch (GetAddrType()) {
    case ADDR_TYPE_IPV4: reinterpret_cast<sockaddr_in*>(m_raw)->sin_port = htons(port); return 0;
    case ADDR_TYPE_IPV6: reinterpret_cast<sockaddr_in6*>(m_raw)->sin6_port = htons(port); return 0;
    default: return -1;
    }
}

uint32_t CSockAddr::GetIp() const
{
    if (GetAddrType() == ADDR_TYPE_IPV4)
        return reinterpret_cast<const sockaddr_in*>(m_raw)->sin_addr.s_addr;
    if (GetAddrType() == ADDR_TYPE_IPV6) {
        auto& a6 = *reinterpret_cast<const sockaddr_in6*>(m_raw);
        if (isMapped(a6)) {
            uint32_t v;
            std::memcpy(&v, a6.sin6_addr.s6_addr + 12, 4);
            return v;
        }
    }
    return 0;
}

int CSockAddr::GetIpv6Bytes(uint8_t out[16]) const
{
    // Mapped addresses are returned here as their full 16 bytes, unlike in GetIp.
    if (GetAddrType() != ADDR_TYPE_IPV6 || !out)
        return -1;
    std::memcpy(out, reinterpret_cast<const sockaddr_in6*>(m_raw)->sin6_addr.s6_addr, 16);
    return 0;
}

const char* CSockAddr::GetIpStr(char* buf, size_t len) const
{
    if (!buf || len == 0)
        return nullptr;
    // Emptying the buffer first leaves a caller that ignores a nullptr result with an empty
    // string, not old contents.
    buf[0] = '\0';
    char tmp[INET6_ADDRSTRLEN] = {};
    if (GetAddrType() == ADDR_TYPE_IPV4) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(m_raw)->sin_addr, tmp, sizeof(tmp));
    } else if (GetAddrType() == ADDR_TYPE_IPV6) {
        auto& a6 = *reinterpret_cast<const sockaddr_in6*>(m_raw);
        if (isMapped(a6))
            inet_ntop(AF_INET, a6.sin6_addr.s6_addr + 12, tmp, sizeof(tmp));
        else
            inet_ntop(AF_INET6, &a6.sin6_addr, tmp, sizeof(tmp));
    } else {
        return nullptr;
    }
    size_t n = std::strlen(tmp);
    if (n + 1 > len)
        return nullptr;
    std::memcpy(buf, tmp, n + 1);
    return buf;
}

const sockaddr* CSockAddr::GetSockAddr() const
{
    return reinterpret_cast<const sockaddr*>(m_raw);
}

int CSockAddr::SetSockAddr(const sockaddr* sa, unsigned len)
{
    // All checks come before Clear, so refused input leaves the stored address as it was.
    if (!sa || len == 0 || len > sizeof(m_raw))
        return -1;
    if (sa->sa_family == AF_INET && len < sizeof(sockaddr_in))
        return -1;
    if (sa->sa_family == AF_INET6 && len < sizeof(sockaddr_in6))
        return -1;
    if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)
        return -1;
    Clear();
    std::memcpy(m_raw, sa, len);
    // The stored length follows the family, not the argument, so passing a whole sockaddr_storage
    // with an IPv4 address still gives the size of sockaddr_in. bind and connect later receive
    // this length.
    m_len = sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    return 0;
}

int CSockAddr::ParseIp(const char* ip, unsigned short port, bool resolveNames)
{
    if (!ip)
        return -1;
    std::string text = unbracket(ip);
    if (text.empty())
        return -1;
    sockaddr_in a4{};
    // Literals are tried before any lookup, so a numeric address never waits on the resolver.
    if (inet_pton(AF_INET, text.c_str(), &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        return SetSockAddr(reinterpret_cast<sockaddr*>(&a4), sizeof(a4));
    }
    sockaddr_in6 a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6.sin6_addr) == 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        return SetSockAddr(reinterpret_cast<sockaddr*>(&a6), sizeof(a6));
    }
    if (!resolveNames)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    // This lookup can block the calling thread. Only the first result is used, whichever family it
    // has.
    if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0 || !res)
        return -1;
    int rc = SetSockAddr(res->ai_addr, static_cast<unsigned>(res->ai_addrlen));
    freeaddrinfo(res);
    // No service name was passed to getaddrinfo, so its result has no port and the caller's must
    // be written in afterwards.
    if (rc == 0)
        SetPort(port);
    return rc;
}

// ---- IPv4 ----

CSockAddrIPv4::CSockAddrIPv4() : CSockAddrIPv4(uint32_t(0), 0) {}

CSockAddrIPv4::CSockAddrIPv4(const char* ip, unsigned short port)
{
    // The result is dropped: text that cannot be parsed leaves the object unset.
    SetAddr(ip, port);
}

// The address is expected in network order but the port in host order, matching what GetIp and
// GetPort return.
CSockAddrIPv4::CSockAddrIPv4(uint32_t ipNetOrder, unsigned short port)
{
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = ipNetOrder;
    SetSockAddr(reinterpret_cast<sockaddr*>(&a4), sizeof(a4));
}

int CSockAddrIPv4::SetAddr(const char* ip, unsigned short port)
{
    CSockAddrStorage parsed;
    if (!ip || parsed.SetAddr(ip, port) != 0 || parsed.GetRealType() != ADDR_TYPE_IPV4)
        return -1;
    *this = CSockAddrIPv4(parsed.GetIp(), port);
    return 0;
}

int CSockAddrIPv4::SetIp(const char* ip)
{
    return SetAddr(ip, GetPort());
}

int CSockAddrIPv4::SetIp(uint32_t ipNetOrder)
{
    *this = CSockAddrIPv4(ipNetOrder, GetPort());
    return 0;
}

int CSockAddrIPv4::SetAddr(const char* text)
{
    if (!text)
        return -1;
    std::string s(text);
    // Text without a port keeps the current one, which is 0 for an unset address.
    unsigned port = GetPort();
    auto colon = s.find(':');
    if (colon != std::string::npos) {
        // Only "a.b.c.d:port" has exactly one colon.
        if (s.find(':', colon + 1) != std::string::npos)
            return SetAddr(text, static_cast<unsigned short>(port));
        char* end = nullptr;
        unsigned long p = std::strtoul(s.c_str() + colon + 1, &end, 10);
        if (colon + 1 == s.size() || *end != '\0' || p > 65535)
            return -1;
        port = static_cast<unsigned>(p);
        s.resize(colon);
    }
    return SetAddr(s.c_str(), static_cast<unsigned short>(port));
}

// ---- IPv6 ----

CSockAddrIPv6::CSockAddrIPv6()
{
    // A default object is therefore the wildcard address with port 0, not an unset one.
    SetAddr("::", 0);
}

CSockAddrIPv6::CSockAddrIPv6(const char* ip, unsigned short port)
{
    SetAddr(ip, port);
}

int CSockAddrIPv6::SetAddr(const char* ip, unsigned short port)
{
    if (!ip)
        return -1;
    std::string text = unbracket(ip);
    sockaddr_in6 a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6.sin6_addr) != 1)
        return -1;
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    return SetSockAddr(reinterpret_cast<sockaddr*>(&a6), sizeof(a6));
}

int CSockAddrIPv6::SetIp(const char* ip)
{
    return SetAddr(ip, GetPort());
}

int CSockAddrIPv6::SetAddr(const char* text)
{
    if (!text)
        return -1;
    std::string s(text);
    // A port needs the brackets, because in bare text such as "::1:443" the last group cannot be
    // told from a port.
    if (!s.empty() && s.front() == '[') {
        auto close = s.find(']');
        if (close == std::string::npos)
            return -1;
        unsigned port = GetPort();
        if (close + 1 < s.size()) {
            // In "[::1]:443" the bracket closes at index 4, the port starts at index 6 and the
            // address is the 3 characters from index 1. "[::1]" keeps the current port, while
            // "[::1]:" and "[::1]443" are refused.
            if (s[close + 1] != ':' || close + 2 >= s.size())
                return -1;
            char* end = nullptr;
            unsigned long p = std::strtoul(s.c_str() + close + 2, &end, 10);
            if (*end != '\0' || p > 65535)
                return -1;
            port = static_cast<unsigned>(p);
        }
        return SetAddr(s.substr(1, close - 1).c_str(), static_cast<unsigned short>(port));
    }
    return SetAddr(text, GetPort());
}

// ---- either family ----

CSockAddrStorage::CSockAddrStorage() = default;

CSockAddrStorage::CSockAddrStorage(const char* ip, unsigned short port)
{
    SetAddr(ip, port);
}

CSockAddrStorage::CSockAddrStorage(const CSockAddr& other) : CSockAddr(other) {}

CSockAddrStorage& CSockAddrStorage::operator=(const CSockAddr& other)
{
    CSockAddr::operator=(other);
    return *this;
}

int CSockAddrStorage::GetRealType() const
{
    int t = GetAddrType();
    // Tells which protocol the peer really speaks, while GetAddrType tells which kind of socket
    // the address fits. A mapped address gives IPv4 here and IPv6 there.
    if (t == ADDR_TYPE_IPV6 && isMapped(*reinterpret_cast<const sockaddr_in6*>(m_raw)))
        return ADDR_TYPE_IPV4;
    return t;
}

int CSockAddrStorage::SetAddr(const char* ip, unsigned short port)
{
    // Names are resolved, so this can block unless ip is a literal.
    return ParseIp(ip, port, true);
}

int CSockAddrStorage::SetIp(const char* ip)
{
    return ParseIp(ip, GetPort(), true);
}

} // namespace Tessel
