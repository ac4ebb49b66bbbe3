/*
 * Gives the message operations of the interface default bodies that set errReserved as the last
 * error and return -1, so an implementation overrides just those it supports. The interface id
 * returned here is the one the envelope factory is registered under.
 */
#include "Flumen/IMessageModifier.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

int notImplemented()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

} // namespace

const char* IMessageModifier::IFactory::iid() { return "IMessageModifier"; }
IMessageModifier::IFactory::~IFactory() = default;

int IMessageModifier::checkHead(const char* msg, int length, int& encryptType) { return notImplemented(); }
int IMessageModifier::setEncryptConfig(const void* config, int length) { return notImplemented(); }
int IMessageModifier::getEncryptConfig(const void* config, int length) { return notImplemented(); }
int IMessageModifier::encode(const Corsa::CMediaFrame& plain, Corsa::CMediaFrame& envelope) { return notImplemented(); }
int IMessageModifier::decode(const char* envelope, int length, Corsa::CMediaFrame& plain) { return notImplemented(); }

} // namespace Ostrel::Flumen
