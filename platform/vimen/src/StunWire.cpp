#include "StunWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cstring>

namespace Vimen::Stun {

namespace {

constexpr uint32_t cookie = 0x2112A442;
constexpr uint32_t fingerprintXor = 0x5354554E;

uint32_t crc32(const std::string& data)
{
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string hmacSha1(const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    static const unsigned char empty = 0;
    HMAC(EVP_sha1(), key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data()),
         static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

void put16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}

void put32(std::string& s, uint32_t v)
{
    put16(s, static_cast<uint16_t>(v >> 16));
    put16(s, static_cast<uint16_t>(v));
}

uint16_t get16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

uint32_t get32(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(get16(s, at)) << 16 | get16(s, at + 2);
}

void appendAttr(std::string& s, uint16_t type, const std::string& value)
{
    put16(s, type);
    put16(s, static_cast<uint16_t>(value.size()));
    s += value;
    s.append((4 - value.size() % 4) % 4, '\0');
}

void setLength(std::string& s, size_t total)
{
    const size_t body = total - 20;
    s[2] = static_cast<char>(body >> 8);
    s[3] = static_cast<char>(body);
}

} // namespace

const std::string* Message::find(uint16_t attr) const
{
    for (const auto& a : attributes)
        if (a.type == attr)
            return &a.value;
    return nullptr;
}

void randomBytes(void* out, size_t size)
{
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = getrandom(at, size, 0);
        if (n <= 0)
            continue; // interrupted; the kernel's pool never runs dry
        at += n;
        size -= static_cast<size_t>(n);
    }
}

std::string newTransactionId()
{
    unsigned char id[12];
    randomBytes(id, sizeof(id));
    return std::string(reinterpret_cast<char*>(id), sizeof(id));
}

std::string encode(const Message& message, const std::string* integrityKey)
{
    std::string s;
    put16(s, message.type);
    put16(s, 0);
    put32(s, cookie);
    s += message.transactionId;
    for (const auto& a : message.attributes)
        appendAttr(s, a.type, a.value);
    if (integrityKey) {
        setLength(s, s.size() + 24);
        appendAttr(s, attrIntegrity, hmacSha1(*integrityKey, s));
    }
    setLength(s, s.size() + 8);
    std::string crc;
    put32(crc, crc32(s) ^ fingerprintXor);
    appendAttr(s, attrFingerprint, crc);
    return s;
}

bool decode(const std::string& bytes, Message& out, const std::string* integrityKey)
{
    if (bytes.size() < 20 || (static_cast<uint8_t>(bytes[0]) & 0xC0) != 0 || get32(bytes, 4) != cookie ||
        get16(bytes, 2) + 20u != bytes.size())
        return false;
    out = Message{};
    out.type = get16(bytes, 0);
    out.transactionId = bytes.substr(8, 12);
    size_t at = 20;
    while (at + 4 <= bytes.size()) {
        const uint16_t type = get16(bytes, at);
        const size_t len = get16(bytes, at + 2);
        if (at + 4 + len > bytes.size())
            return false;
        const std::string value = bytes.substr(at + 4, len);
        if (type == attrIntegrity) {
            out.integrityOffset = static_cast<int>(at);
            if (integrityKey) {
                std::string signedPart = bytes.substr(0, at);
                setLength(signedPart, at + 24);
                const std::string mac = hmacSha1(*integrityKey, signedPart);
                if (len != 20 || CRYPTO_memcmp(mac.data(), value.data(), 20) != 0)
                    return false;
            }
        } else if (type == attrFingerprint) {
            if (len != 4 || (crc32(bytes.substr(0, at)) ^ fingerprintXor) != get32(value, 0))
                return false;
        }
        out.attributes.push_back({type, value});
        at += 4 + ((len + 3) & ~size_t(3));
    }
    return !(integrityKey && out.integrityOffset < 0);
}

std::string errorCode(int code, const std::string& reason)
{
    std::string v;
    put16(v, 0);
    v += static_cast<char>(code / 100);
    v += static_cast<char>(code % 100);
    return v + reason;
}

int readErrorCode(const std::string& value)
{
    if (value.size() < 4)
        return -1;
    const int hundreds = static_cast<uint8_t>(value[2]) & 0x07;
    const int number = static_cast<uint8_t>(value[3]);
    if (hundreds < 3 || hundreds > 6 || number > 99)
        return -1;
    return hundreds * 100 + number;
}

uint64_t readTieBreaker(const std::string& value)
{
    if (value.size() != 8)
        return 0;
    return static_cast<uint64_t>(get32(value, 0)) << 32 | get32(value, 4);
}

std::string xorAddress(const sockaddr_storage& addr, const std::string& transactionId)
{
    std::string v;
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        put16(v, 0x0001);
        put16(v, static_cast<uint16_t>(ntohs(in.sin_port) ^ (cookie >> 16)));
        put32(v, ntohl(in.sin_addr.s_addr) ^ cookie);
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        put16(v, 0x0002);
        put16(v, static_cast<uint16_t>(ntohs(in6.sin6_port) ^ (cookie >> 16)));
        std::string mask;
        put32(mask, cookie);
        mask += transactionId;
        for (int i = 0; i < 16; ++i)
            v += static_cast<char>(in6.sin6_addr.s6_addr[i] ^ static_cast<uint8_t>(mask[static_cast<size_t>(i)]));
    }
    return v;
}

bool readXorAddress(const std::string& value, const std::string& transactionId, std::string& ip, int& port)
{
    if (value.size() < 8)
        return false;
    port = get16(value, 2) ^ (cookie >> 16);
    char text[INET6_ADDRSTRLEN] = {};
    if (get16(value, 0) == 0x0001) {
        in_addr a{};
        a.s_addr = htonl(get32(value, 4) ^ cookie);
        inet_ntop(AF_INET, &a, text, sizeof(text));
    } else if (get16(value, 0) == 0x0002 && value.size() >= 20) {
        std::string mask;
        put32(mask, cookie);
        mask += transactionId;
        in6_addr a{};
        for (int i = 0; i < 16; ++i)
            a.s6_addr[i] = static_cast<uint8_t>(value[static_cast<size_t>(4 + i)] ^ mask[static_cast<size_t>(i)]);
        inet_ntop(AF_INET6, &a, text, sizeof(text));
    } else {
        return false;
    }
    ip = text;
    return true;
}

} // namespace Vimen::Stun
