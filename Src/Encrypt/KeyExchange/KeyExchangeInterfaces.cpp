#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* ISvrKeyExchange::IFactory::iid() { return "Flumen::SvrKeyExchange"; }
ISvrKeyExchange::IFactory::~IFactory() = default;
int ISvrKeyExchange::initSdpInfo(Corsa::CSdpParser&) { return notImplemented(); }
int ISvrKeyExchange::parseKeyExchange(const void*, int) { return notImplemented(); }
int ISvrKeyExchange::setKeyConfig(const void*, int) { return notImplemented(); }
int ISvrKeyExchange::getKeyConfig(void*, int) { return notImplemented(); }

const char* IClientKeyExchange::IFactory::iid() { return "Flumen::ClientKeyExchange"; }
IClientKeyExchange::IFactory::~IFactory() = default;
int IClientKeyExchange::parseKeyExchange(const char*, int) { return notImplemented(); }
int IClientKeyExchange::setKeyConfig(const void*, int) { return notImplemented(); }
int IClientKeyExchange::getKeyConfig(void*, int) { return notImplemented(); }

} // namespace Ostrel::Flumen
