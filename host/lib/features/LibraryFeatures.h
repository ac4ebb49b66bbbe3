#pragma once

namespace Ostrel::Flumen {
class IFlumen;
}

namespace Host {

// The library features the sample host serves beyond the base set: SRTP
// keying for RTSP sessions that ask for it ("srtpmode=" URLs over TLS, and
// RTP/SAVP streams the host pulls from other devices). Once, at start-up,
// before the RTSP service starts; flumen may be null (nothing is set then).
void initLibraryFeatures(Ostrel::Flumen::IFlumen* flumen);

} // namespace Host
