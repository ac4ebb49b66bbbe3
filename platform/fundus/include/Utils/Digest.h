#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Fundus/Export.h"

namespace Utils {

// Incremental MD5 (RFC 1321): init, update..., then final or hex.
// The object may be used again after init.
class FUNDUS_API CMd5 {
public:
    static constexpr size_t digestSize = 16;

    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    bool init();
    bool update(const void* data, size_t size);
    // Ends the computation: the 16 digest bytes.
    bool final(uint8_t digest[digestSize]);
    // Ends the computation: 32 hexadecimal digits, lower case unless asked;
    // empty on failure.
    std::string hex(bool upperCase = false);

    // One-shot digest of data as hexadecimal text.
    static std::string hexOf(const void* data, size_t size, bool upperCase = false);

private:
    void* m_context;
    bool m_ready = false;
};

// Incremental SHA-1 (RFC 3174), same use as CMd5; 20 digest bytes.
class FUNDUS_API CSha1 {
public:
    static constexpr size_t digestSize = 20;

    CSha1();
    ~CSha1();
    CSha1(const CSha1&) = delete;
    CSha1& operator=(const CSha1&) = delete;

    bool init();
    bool update(const void* data, size_t size);
    bool final(uint8_t digest[digestSize]);
    std::string hex(bool upperCase = false);

    static std::string hexOf(const void* data, size_t size, bool upperCase = false);

private:
    void* m_context;
    bool m_ready = false;
};

// Bytes as hexadecimal text.
FUNDUS_API std::string toHex(const void* data, size_t size, bool upperCase = false);

} // namespace Utils
