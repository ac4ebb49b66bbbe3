#ifndef FLUMEN_KEY_EXCHANGE_COMPONENTS_H
#define FLUMEN_KEY_EXCHANGE_COMPONENTS_H

/*
 * Start-up functions of the SRTP key exchanges (each registers its factory
 * once, however often called). Callable from C: a host on the plain function
 * interface (RtspClientApi.h) calls initFlumenRtspClientSrtpComponent before
 * it pulls RTP/SAVP streams.
 */

#include "Flumen/Export.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

FLUMEN_API void initFlumenCryptoSvrKeyComponent(void);   /* "Flumen::SvrKeyExchange" "Local.CryptoSvrKey" (SDES) */
FLUMEN_API void initFlumenRtspSvrSrtpComponent(void);    /* "Flumen::SvrKeyExchange" "Local.MikeySvrKey" */
FLUMEN_API void initFlumenRtspClientSrtpComponent(void); /* "Flumen::ClientKeyExchange" "Local.MikeyClientKey", "Local.CryptoClientKey" (SDES) */
FLUMEN_API void initFlumenGMVkExchangeComponent(void);   /* "Flumen::VkExchange" "Local.GMVKEK" */

/*
 * SDES writes the SRTP master keys into the SDP in the clear, so it is done
 * only for sessions whose request URL is "rtsps://" (RTSP over TLS). Peers
 * that need SDES over plain RTSP can be allowed here (default false).
 */
FLUMEN_API void setFlumenSdesOverPlainRtsp(bool allowed);

#ifdef __cplusplus
}
#endif

#endif
