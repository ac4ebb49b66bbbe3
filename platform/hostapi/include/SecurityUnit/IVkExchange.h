#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Reserved.h"

#include <cstddef>
#include <cstdint>

namespace SecurityUnit {

// A public key or an encrypted video-key block.
struct VkKeyInfo {
    uint8_t data[1024];
    int32_t length;        // bytes of data used
    uint8_t reserved[60];  // zeroed by the caller
};
static_assert(sizeof(VkKeyInfo) == 1088);

// The video-key exchange (component "Flumen::VkExchange"). A client asks for
// its public key, sends it, and hands the encrypted key block it receives
// back to setEncKeyInfo. The server side (setPublicKeyInfo, getEncKeyInfo)
// is the host's, under the framework's plain local class id.
class IVkExchange : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // config: the caller's key-exchange record; factories may ignore it.
        virtual Component::IUnknown* create(const void* config) { return create(); }
    };

    ~IVkExchange() override;

    // The one setConfig type: the record starts with the algorithm text
    // "<vk cipher>|<key pair>|".
    static constexpr int configAlgorithms = 1;
    virtual bool setConfig(int type, const void* record, int length);
    virtual bool setPublicKeyInfo(const VkKeyInfo& info);
    virtual bool getPublicKeyInfo(VkKeyInfo& info);
    virtual bool setEncKeyInfo(const VkKeyInfo& info);
    virtual bool getEncKeyInfo(VkKeyInfo& info);
    FUNDUS_RESERVED_SLOTS(27)
};

} // namespace SecurityUnit
