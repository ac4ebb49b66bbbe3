#include "Encrypt/KeyExchange/MikeyClientKey.h"
#include "Encrypt/KeyExchange/SdesClientKey.h"

#include "ComponentStep.h"
#include "Corsa/Crypto/Srtp.h"
#include "Flumen/KeyExchangeComponents.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

CMikeyClientKey::CMikeyClientKey() { FLUMEN_LOG(logInfo, "[%p], create CMikeyClientKey\n", this); }
CMikeyClientKey::~CMikeyClientKey() { FLUMEN_LOG(logInfo, "[%p], destroy CMikeyClientKey\n", this); }

Fundus::CVersion CMikeyClientKey::getVersion()
{
    return Fundus::CVersion("CMikeyClientKey", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

int CMikeyClientKey::parseKeyExchange(const char* message, int length)
{
    if (!message || length < 0) {
        FLUMEN_LOG(logError, "[%p], invalid param, len: %d\n", this, length);
        return -1;
    }
    if (parseMikeyMessage(message, length) < 0) {
        FLUMEN_LOG(logError, "[%p], parseMikeyMessage failed\n", this);
        return -1;
    }
    if (CMikeyExchange::initSrtpInfo() < 0) {
        FLUMEN_LOG(logError, "[%p], initSrtpInfo failed\n", this);
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen

void initFlumenRtspClientSrtpComponent()
{
    Corsa::initCorsaSrtpComponent();
    static Ostrel::Flumen::CMikeyClientKeyFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenRtspClientSrtpComponent", factory, "Flumen::ClientKeyExchange");
    // SDES keys of a DESCRIBE answer ("crypto" attributes) under the same name.
    static Ostrel::Flumen::CSdesClientKeyFactory sdes;
    Component::registerFactoryOnce(sdes, "Flumen::ClientKeyExchange");
}
