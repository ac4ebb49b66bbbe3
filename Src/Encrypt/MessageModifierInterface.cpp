#include "Flumen/IMessageModifier.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

bool reserved()
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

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
bool IMessageModifier::rev_func27() { return reserved(); }
bool IMessageModifier::rev_func26() { return reserved(); }
bool IMessageModifier::rev_func25() { return reserved(); }
bool IMessageModifier::rev_func24() { return reserved(); }
bool IMessageModifier::rev_func23() { return reserved(); }
bool IMessageModifier::rev_func22() { return reserved(); }
bool IMessageModifier::rev_func21() { return reserved(); }
bool IMessageModifier::rev_func20() { return reserved(); }
bool IMessageModifier::rev_func19() { return reserved(); }
bool IMessageModifier::rev_func18() { return reserved(); }
bool IMessageModifier::rev_func17() { return reserved(); }
bool IMessageModifier::rev_func16() { return reserved(); }
bool IMessageModifier::rev_func15() { return reserved(); }
bool IMessageModifier::rev_func14() { return reserved(); }
bool IMessageModifier::rev_func13() { return reserved(); }
bool IMessageModifier::rev_func12() { return reserved(); }
bool IMessageModifier::rev_func11() { return reserved(); }
bool IMessageModifier::rev_func10() { return reserved(); }
bool IMessageModifier::rev_func9() { return reserved(); }
bool IMessageModifier::rev_func8() { return reserved(); }
bool IMessageModifier::rev_func7() { return reserved(); }
bool IMessageModifier::rev_func6() { return reserved(); }
bool IMessageModifier::rev_func5() { return reserved(); }
bool IMessageModifier::rev_func4() { return reserved(); }
bool IMessageModifier::rev_func3() { return reserved(); }
bool IMessageModifier::rev_func2() { return reserved(); }
bool IMessageModifier::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
