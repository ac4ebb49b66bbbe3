#include "features/LibraryFeatures.h"

#include <Corsa/PrintLog.h>
#include <Corsa/RtspServiceTypes.h>
#include <Corsa/SrtpKeyConfig.h>
#include <Flumen/IFlumen.h>
#include <Flumen/IRtmpPullClient.h>
#include <Flumen/KeyExchangeComponents.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace Host {

namespace {

// SDES streams carry this master key (and salt) in their "crypto" lines, to
// clients on TLS only. A fresh one every start: the host keeps no key at rest.
void setSdesMasterKey(Ostrel::Flumen::IFlumen& flumen)
{
    Corsa::SrtpEncryptConfig config;
    config.enctype = Corsa::srtpAesCm128HmacSha1_80;
    config.keylen = 30; // AES_CM_128 master key (16) and salt (14)
    if (RAND_bytes(config.key, static_cast<int>(config.keylen)) != 1) {
        CORSA_LOG(Corsa::logError, "flumen-host: no random SRTP key, SDES streams are refused\n");
        return;
    }
    flumen.setConfig(Corsa::RtspSvrConfigSRTPEncrypt, &config);
    OPENSSL_cleanse(&config, sizeof config);
}

} // namespace

void initLibraryFeatures(Ostrel::Flumen::IFlumen* flumen)
{
    initFlumenRtspSvrSrtpComponent();    // MIKEY, server side
    initFlumenCryptoSvrKeyComponent();   // SDES, server side (TLS sessions only)
    initFlumenRtspClientSrtpComponent(); // MIKEY and SDES of pulled streams
    initFlumenRtmpPullClientComponent(); // remote channels of "Rtmp" devices
    if (flumen)
        setSdesMasterKey(*flumen);
}

} // namespace Host
