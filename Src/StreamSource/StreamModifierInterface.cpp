#include "Flumen/IStreamModifier.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* IStreamModifier::IFactory::iid() { return "IStreamModifier"; }
IStreamModifier::IFactory::~IFactory() = default;

bool IStreamModifier::init(void*, int) { return reserved(); }
bool IStreamModifier::init(EventProc) { return reserved(); }
bool IStreamModifier::initSdp(Corsa::CSdpParser&) { return reserved(); }
bool IStreamModifier::getSsrc(unsigned int*, int&) { return reserved(); }
bool IStreamModifier::encode(int, const Corsa::CMediaFrame&, Corsa::CMediaFrame&) { return reserved(); }
bool IStreamModifier::decode(int, const Corsa::CMediaFrame&, Corsa::CMediaFrame&) { return reserved(); }
bool IStreamModifier::stop() { return reserved(); }
int IStreamModifier::checkKey(int, const Corsa::CMediaFrame&) { return notImplemented(); }
bool IStreamModifier::getError(bool, std::string&) { return reserved(); }
bool IStreamModifier::getEncryptFlag(bool&) { return reserved(); }

} // namespace Ostrel::Flumen
