#include "SecurityUnit/IQZCipher.h"

#include "HostApiDefaults.h"

namespace SecurityUnit {

const char* IQZCipher::IFactory::iid() { return "SecurityUnit::QZCipher"; }
IQZCipher::IFactory::~IFactory() = default;
IQZCipher::~IQZCipher() = default;
bool IQZCipher::getVideoKey(uint8_t key[videoKeySize], uint8_t keyId[videoKeyIdSize]) { return reserved(); }

} // namespace SecurityUnit
