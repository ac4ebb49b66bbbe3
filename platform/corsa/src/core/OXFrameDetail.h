#pragma once

#include <cstdint>

namespace Corsa::Detail {

// (sum of header bytes 0..22) & 0xFF; buf holds at least 24 bytes.
uint8_t oxHeaderChecksum(const uint8_t* buf);

} // namespace Corsa::Detail
