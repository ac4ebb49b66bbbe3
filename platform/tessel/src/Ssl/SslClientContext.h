#pragma once

#include <openssl/ssl.h>

#include <string>

namespace Tessel::Detail {

// Client context trusting trustFile, or the system store when it is empty.
// Returns a new reference (SSL_CTX_free it) or null.
SSL_CTX* clientContext(const std::string& trustFile);

} // namespace Tessel::Detail
