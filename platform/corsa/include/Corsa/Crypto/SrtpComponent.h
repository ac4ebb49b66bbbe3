#pragma once
// The SRTP component registered by initCorsaSrtpComponent(): component name
// "Corsa::SrtpProtector", class id "Local"; each create() gives a new
// protector (one per track) that deletes itself in destroy(). Operations as
// CSrtpSession's.

#include "Component/IUnknown.h"

#include <cstdint>

namespace Corsa {

struct SrtpKeyConfig;

class ISrtpProtector : public Component::IUnknown {
public:
    class IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
    };

    ~ISrtpProtector() override;

    // Defaults: last error 0x10030010, -1.
    virtual int setKeys(const SrtpKeyConfig& send, const SrtpKeyConfig& recv);
    virtual int protectRtp(uint8_t* packet, int& len, int capacity);
    virtual int unprotectRtp(uint8_t* packet, int& len);
    virtual int protectRtcp(uint8_t* packet, int& len, int capacity);
    virtual int unprotectRtcp(uint8_t* packet, int& len);
};

}  // namespace Corsa
