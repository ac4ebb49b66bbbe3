#pragma once

#include "Fundus/Reserved.h"
#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

#include <cstdint>
#include <cstddef>

namespace Ostrel::Flumen {

// The key of a connection's message envelopes (passed by address with its
// size, 400 bytes).
struct MsgEncryptConfig {
    int32_t encryptType;   // MsgEncryptType: aes256Ofb turns encryption on; other values do nothing
    uint8_t key[256];      // the first 32 bytes are the AES-256 key
    int32_t keyLength;
    uint8_t salt[32];      // the first 2 bytes are the salt
    int32_t saltLength;
    uint8_t reserved[100];
};
static_assert(sizeof(MsgEncryptConfig) == 400);

// Encrypt types of a message envelope (its head's bits 3-5) and of
// MsgEncryptConfig::encryptType.
namespace MsgEncryptType {
inline constexpr int32_t plain = 0;
inline constexpr int32_t aes256Ofb = 1;
inline constexpr int headShift = 3;
inline constexpr int headMask = 0x07;
} // namespace MsgEncryptType

// The "#" envelope of private-protocol messages (component
// "IMessageModifier", class "Local.RtsvMsgEncrypt"): an 8-byte head ("#",
// flags with the encrypt type in bits 3-5, big-endian total length, 2-byte
// salt) and the message, plain or AES-256-OFB encrypted. One instance per
// connection or client, used from its owner's thread only.
class FLUMEN_API IMessageModifier : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    IMessageModifier() = default;
    IMessageModifier(const IMessageModifier&) = default;
    IMessageModifier& operator=(const IMessageModifier&) = default;

    // The envelope's total length (head included) and its encrypt type; -1
    // when msg is no envelope or fewer than 9 bytes are there.
    virtual int checkHead(const char* msg, int length, int& encryptType);
    virtual int setEncryptConfig(const void* config, int length);
    // Writes the decode side's key into *config (the caller sets its encrypt type).
    virtual int getEncryptConfig(const void* config, int length);
    virtual int encode(const Corsa::CMediaFrame& plain, Corsa::CMediaFrame& envelope);
    virtual int decode(const char* envelope, int length, Corsa::CMediaFrame& plain);
    FUNDUS_RESERVED_SLOTS(27)
};

} // namespace Ostrel::Flumen

FLUMEN_API void initFlumenRtsvMsgEncryptComponent();  // "IMessageModifier" "Local.RtsvMsgEncrypt"

// The pass phrase from which both ends derive their envelope keys (printable,
// 1 to 64 characters). Peers deployed with this system use the default, so
// change it only together with every peer. False (nothing changed) for a
// text that does not qualify.
FLUMEN_API bool setFlumenMessagePassPhrase(const char* passPhrase);
