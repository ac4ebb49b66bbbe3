#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;

namespace Tessel {

// A socket address of either family. The raw address is kept in a buffer
// the size of the kernel's sockaddr_storage so that every socket call can use
// it directly.
class CSockAddr {
public:
    // The family of an address, as GetAddrType / GetRealType give it.
    enum ADDR_TYPE {
        ADDR_TYPE_UNSET = 0,
        ADDR_TYPE_IPV4 = 1,
        ADDR_TYPE_IPV6 = 2,
    };

    CSockAddr();
    virtual ~CSockAddr() = default;

    bool IsValid() const { return m_len != 0; }
    int GetAddrType() const;
    unsigned short GetPort() const;
    int SetPort(unsigned short port);

    // IPv4 address in network byte order (0 for an IPv6 address).
    uint32_t GetIp() const;
    // The 16 IPv6 address bytes in network order; -1 for an IPv4 address.
    int GetIpv6Bytes(uint8_t out[16]) const;

    // Address text; an IPv4-mapped IPv6 address is written as IPv4.
    // Returns the text or null when the buffer is too small / no address.
    const char* GetIpStr(char* buf, size_t len) const;

    // Raw form for the socket calls.
    const sockaddr* GetSockAddr() const;
    unsigned GetSockAddrLen() const { return m_len; }
    int SetSockAddr(const sockaddr* sa, unsigned len);
    void Clear();

protected:
    // Parses numeric text of either family (IPv6 may be given in brackets).
    int ParseIp(const char* ip, unsigned short port, bool resolveNames);

    alignas(8) unsigned char m_raw[128];
    unsigned m_len;
};

class CSockAddrIPv4 : public CSockAddr {
public:
    CSockAddrIPv4();                                   // 0.0.0.0:0 (any)
    CSockAddrIPv4(const char* ip, unsigned short port);
    CSockAddrIPv4(uint32_t ipNetOrder, unsigned short port);
    // Accepts dotted IPv4 text (also an IPv4-mapped IPv6 text); 0 / -1.
    int SetIp(const char* ip);
    int SetIp(uint32_t ipNetOrder);
    // "a.b.c.d" or "a.b.c.d:port"; 0 when parsed.
    int SetAddr(const char* text);
    int SetAddr(const char* ip, unsigned short port);
};

class CSockAddrIPv6 : public CSockAddr {
public:
    CSockAddrIPv6();                                   // [::]:0 (any)
    CSockAddrIPv6(const char* ip, unsigned short port);
    int SetIp(const char* ip);
    // "addr", "[addr]" or "[addr]:port"; 0 when parsed.
    int SetAddr(const char* text);
    int SetAddr(const char* ip, unsigned short port);
};

// Either family, chosen by the text. Host names are resolved (numeric
// texts never touch the resolver).
class CSockAddrStorage : public CSockAddr {
public:
    CSockAddrStorage();
    CSockAddrStorage(const char* ip, unsigned short port);
    CSockAddrStorage(const CSockAddr& other);
    CSockAddrStorage& operator=(const CSockAddr& other);

    // IPv4 also for an IPv4-mapped IPv6 address.
    int GetRealType() const;
    // The family the address is stored in: IPv6 for a v4-mapped address.
    int GetInputType() const { return GetAddrType(); }
    int SetIp(const char* ip);
    int SetAddr(const char* ip, unsigned short port);
};

} // namespace Tessel
