/*
 * Fills buffers and integers from OpenSSL's generator.
 */
#include "Corsa/Random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace Corsa {

bool random_bytes(void* buf, size_t len)
{
    if (len == 0)
        return true;
    if (!buf)
        return false;
    unsigned char* out = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // RAND_bytes takes its length as an int, so longer requests go in pieces of at most
        // INT_MAX.
        const int chunk = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
        if (RAND_bytes(out, chunk) != 1) {
            // Clears the whole buffer, including pieces already filled; the integer helpers
            // therefore return 0 on failure.
            std::memset(buf, 0, len);
            return false;
        }
        out += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

uint16_t random_uint16()
{
    uint16_t v = 0;
    random_bytes(&v, sizeof(v));
    return v;
}

uint32_t random_uint32()
{
    uint32_t v = 0;
    random_bytes(&v, sizeof(v));
    return v;
}

} // namespace Corsa
