#pragma once
// The few STUN messages a controlling ICE agent of the load client needs: a
// binding request with USE-CANDIDATE, MESSAGE-INTEGRITY and FINGERPRINT, and
// a success answer to a server's own check (RFC 5389, RFC 8445).

#include <netinet/in.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Bench {

namespace Stun {

constexpr uint16_t bindingRequest = 0x0001;
constexpr uint16_t bindingSuccess = 0x0101;
constexpr uint16_t attrUsername = 0x0006;
constexpr uint16_t attrIntegrity = 0x0008;
constexpr uint16_t attrXorMapped = 0x0020;
constexpr uint16_t attrPriority = 0x0024;
constexpr uint16_t attrUseCandidate = 0x0025;
constexpr uint16_t attrFingerprint = 0x8028;
constexpr uint16_t attrIceControlling = 0x802A;
constexpr uint32_t magicCookie = 0x2112A442;
constexpr uint32_t fingerprintXor = 0x5354554E;
constexpr size_t headerSize = 20;

} // namespace Stun

class StunWriter {
public:
    StunWriter(uint16_t type, const uint8_t* transaction)
    {
        put16(type);
        put16(0);
        put32(Stun::magicCookie);
        m_out.insert(m_out.end(), transaction, transaction + 12);
    }
    void attribute(uint16_t type, const void* value, size_t size)
    {
        put16(type);
        put16(static_cast<uint16_t>(size));
        const auto* bytes = static_cast<const uint8_t*>(value);
        m_out.insert(m_out.end(), bytes, bytes + size);
        while (m_out.size() % 4) m_out.push_back(0);
    }
    void attribute32(uint16_t type, uint32_t value)
    {
        const uint8_t v[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        attribute(type, v, 4);
    }
    // The length field counts up to the end of the attribute being added.
    std::vector<uint8_t> finish(const std::string& password)
    {
        setLength(m_out.size() - Stun::headerSize + 24);
        uint8_t mac[20];
        unsigned macSize = 0;
        HMAC(EVP_sha1(), password.data(), static_cast<int>(password.size()), m_out.data(), m_out.size(), mac,
             &macSize);
        attribute(Stun::attrIntegrity, mac, sizeof(mac));
        setLength(m_out.size() - Stun::headerSize + 8);
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, m_out.data(), static_cast<uInt>(m_out.size()))) ^ Stun::fingerprintXor;
        attribute32(Stun::attrFingerprint, crc);
        return m_out;
    }

private:
    void put16(uint16_t v)
    {
        m_out.push_back(uint8_t(v >> 8));
        m_out.push_back(uint8_t(v));
    }
    void put32(uint32_t v)
    {
        put16(uint16_t(v >> 16));
        put16(uint16_t(v));
    }
    void setLength(size_t length)
    {
        m_out[2] = uint8_t(length >> 8);
        m_out[3] = uint8_t(length);
    }
    std::vector<uint8_t> m_out;
};

inline uint16_t stunType(const uint8_t* data, size_t size)
{
    return size >= Stun::headerSize ? uint16_t(data[0] << 8 | data[1]) : 0;
}

// A check of ours: "server-ufrag:our-ufrag", signed with the server's password.
inline std::vector<uint8_t> stunBindingRequest(const std::string& user, const std::string& password,
                                               uint64_t tieBreaker, uint8_t* transaction, std::mt19937& random)
{
    for (int i = 0; i < 12; ++i) transaction[i] = static_cast<uint8_t>(random());
    StunWriter w(Stun::bindingRequest, transaction);
    w.attribute(Stun::attrUsername, user.data(), user.size());
    w.attribute32(Stun::attrPriority, 0x6E0001FF);
    const uint8_t tie[8] = {uint8_t(tieBreaker >> 56), uint8_t(tieBreaker >> 48), uint8_t(tieBreaker >> 40),
                            uint8_t(tieBreaker >> 32), uint8_t(tieBreaker >> 24), uint8_t(tieBreaker >> 16),
                            uint8_t(tieBreaker >> 8),  uint8_t(tieBreaker)};
    w.attribute(Stun::attrIceControlling, tie, sizeof(tie));
    w.attribute(Stun::attrUseCandidate, nullptr, 0);
    return w.finish(password);
}

// The answer to a server's check, signed with our password, naming the
// address the check came from.
inline std::vector<uint8_t> stunBindingSuccess(const uint8_t* request, const sockaddr_in& from,
                                               const std::string& password)
{
    StunWriter w(Stun::bindingSuccess, request + 8);
    uint8_t mapped[8] = {0, 1};
    const uint16_t port = ntohs(from.sin_port) ^ uint16_t(Stun::magicCookie >> 16);
    const uint32_t address = ntohl(from.sin_addr.s_addr) ^ Stun::magicCookie;
    mapped[2] = uint8_t(port >> 8);
    mapped[3] = uint8_t(port);
    for (int i = 0; i < 4; ++i) mapped[4 + i] = uint8_t(address >> (24 - 8 * i));
    w.attribute(Stun::attrXorMapped, mapped, sizeof(mapped));
    return w.finish(password);
}

} // namespace Bench
