#pragma once

#include "Corsa/IMediaAdapter.h"
#include "Rtsp/TransformatFactory.h"

namespace Ostrel::Flumen {

// What the protocol components that make media adapters (WebSocket, RTMP,
// HTTP-FLV, fMP4, CFLV) have in common: after their converter operation,
// their seventh operation hands out a new adapter that the caller owns.
class IMediaAdapterComponent : public ITransformatComponent {
public:
    virtual Corsa::IMediaAdapter* createMediaAdapter() = 0;
};

} // namespace Ostrel::Flumen
