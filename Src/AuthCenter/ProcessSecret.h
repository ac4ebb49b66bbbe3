#pragma once

#include "Flumen/Export.h"

#include <cstddef>

namespace Ostrel::Flumen {

// A 32-byte key drawn once from the system's generator and kept for the
// life of the process (nonce and URL-tag keys). A failed draw leaves it not
// ready: its users refuse to start rather than key with zeros.
class FLUMEN_INTERNAL CProcessSecret {
public:
    static constexpr std::size_t size = 32;
    using Draw = bool (*)(void* buffer, std::size_t length);

    // draw: the generator (the system's by default).
    explicit CProcessSecret(Draw draw = nullptr);

    bool ready() const { return m_ready; }
    const unsigned char* bytes() const { return m_bytes; }

private:
    unsigned char m_bytes[size] = {};
    bool m_ready = false;
};

// Whether the keys of the Digest nonces and the stream-URL tags were drawn;
// the servers' start fails when not.
FLUMEN_INTERNAL bool authSecretsReady();

} // namespace Ostrel::Flumen
