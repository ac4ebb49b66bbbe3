#pragma once

namespace Corsa::CryptoDetail {

// libsrtp's process-wide initialisation, done once; false when it failed.
bool ensureSrtpLibrary();

}  // namespace Corsa::CryptoDetail
