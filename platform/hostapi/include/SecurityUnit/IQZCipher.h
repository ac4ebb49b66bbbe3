#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Reserved.h"

#include <cstdint>

namespace SecurityUnit {

// The device's cipher unit ("SecurityUnit::QZCipher"): it holds the SM4
// video key of the device's streams, which never leaves the unit in a
// configuration record.
class IQZCipher : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    static constexpr int videoKeySize = 16;
    static constexpr int videoKeyIdSize = 16;

    ~IQZCipher() override;

    // The current SM4 video key and the id that names it to receivers.
    virtual bool getVideoKey(uint8_t key[videoKeySize], uint8_t keyId[videoKeyIdSize]);
    FUNDUS_RESERVED_SLOTS(4)
};

} // namespace SecurityUnit
