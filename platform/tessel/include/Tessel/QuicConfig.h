#pragma once

namespace Tessel {

// TLS settings record handed to a QUIC socket converter. There is no QUIC
// stack here (no converter is registered), so the record is only carried:
// callers zero it and set single bytes.
struct zquic_client_ssl_config {
    unsigned char bytes[136];
};

} // namespace Tessel
