#pragma once
// The remote peer's certificate fingerprint as its SDP gives it
// ("a=fingerprint:<hash> <AB:CD:...>"): which hash names are taken, whether
// the text can be a digest of that hash, and the digest a handshake checks.

#include "Flumen/Export.h"

#include <string>

typedef struct evp_md_st EVP_MD;

namespace Ostrel::Flumen {

// The OpenSSL digest of an SDP hash name ("sha-256"), or null for a name
// this server does not take (MD2 and MD5 among them).
FLUMEN_INTERNAL const EVP_MD* fingerprintDigest(const std::string& hash);

// Why (hash, value) cannot identify a peer's certificate, or null: the
// reason goes back to the peer as it stands.
FLUMEN_INTERNAL const char* fingerprintFault(const std::string& hash, const std::string& value);

} // namespace Ostrel::Flumen
