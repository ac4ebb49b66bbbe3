#pragma once

#include "Flumen/Export.h"

// Start-up functions of the SRTP key exchanges (each registers its factory
// once, however often called).
FLUMEN_API void initFlumenCryptoSvrKeyComponent();    // "Flumen::SvrKeyExchange" "Local.CryptoSvrKey" (SDES)
FLUMEN_API void initFlumenRtspSvrSrtpComponent();     // "Flumen::SvrKeyExchange" "Local.MikeySvrKey"
FLUMEN_API void initFlumenRtspClientSrtpComponent();  // "Flumen::ClientKeyExchange" "Local.MikeyClientKey", "Local.CryptoClientKey" (SDES)
FLUMEN_API void initFlumenGMVkExchangeComponent();    // "Flumen::VkExchange" "Local.GMVKEK"

// SDES writes the SRTP master keys into the SDP in the clear, so it is done
// only for sessions whose request URL is "rtsps://" (RTSP over TLS). Peers
// that need SDES over plain RTSP can be allowed here (default false).
FLUMEN_API void setFlumenSdesOverPlainRtsp(bool allowed);
