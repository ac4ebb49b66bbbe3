#pragma once

namespace Ostrel::Flumen {

// Component names of the stream-server library's socket converters, which
// make the UDT and QUIC sockets.
inline constexpr const char* udtSockConverterName = "Corsa.OxtsSockConvert";
inline constexpr const char* quicSockConverterName = "Corsa.QuicSockConvert";

// Whether a factory is registered under the converter's component name.
bool isSockConverterRegistered(const char* name);

} // namespace Ostrel::Flumen
