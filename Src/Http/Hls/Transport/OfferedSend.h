#pragma once
// How a connection writes what its send buffer offers: ranges whose bytes
// lie in a memory file go from the file when the channel can send files
// (the kernel takes the file's pages, with no copy made for the
// connection); the others, and all of them on a channel that cannot (TLS),
// go in vectored writes of the pieces themselves.

#include "Corsa/Session/TransportChannelInterleave.h"
#include "Flumen/Export.h"
#include "Http/Hls/Transport/StreamBuffer.h"

namespace Ostrel::Flumen {

// Bytes written from the first range on (0: the connection takes nothing
// now; fewer than offered: the rest waits for the next call), < 0 failed.
FLUMEN_INTERNAL long sendOffered(Corsa::CTransportChannelInterleave& channel, const CStreamBuffer::Range* ranges,
                                 unsigned int count, bool fromFiles);

} // namespace Ostrel::Flumen
