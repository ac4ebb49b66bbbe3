#pragma once

#include <string>

namespace Host {

// The TLS identity of the sample host: on first use a P-256 key and a
// self-signed certificate for localhost / 127.0.0.1 (valid ten years),
// written with the key into one owner-only PEM file; later uses keep the
// file. False with `error` when it neither exists nor could be made.
bool ensureSelfSignedPem(const std::string& path, std::string& error);

} // namespace Host
