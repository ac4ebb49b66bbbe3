/*
 * Declares the envelope reader and writer together with the factory that creates it. Sending and
 * receiving each have their own salt and key, because the two ends of a connection may choose
 * different salts.
 */
#pragma once

#include "Flumen/Export.h"

#include "Encrypt/MessageModifierKey.h"
#include "Flumen/IMessageModifier.h"

namespace Ostrel::Flumen {

// The "#" envelope reader and writer of one connection or client.
class FLUMEN_INTERNAL CRtsvMsgEncrypt : public IMessageModifier {
public:
    static constexpr int headSize = 8;

    CRtsvMsgEncrypt();
    ~CRtsvMsgEncrypt() override;

    // The object must come from new, as the factory makes it, and must not be used after this
    // call.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    int checkHead(const char* msg, int length, int& encryptType) override;
    int setEncryptConfig(const void* config, int length) override;
    int getEncryptConfig(const void* config, int length) override;
    int encode(const Corsa::CMediaFrame& plain, Corsa::CMediaFrame& envelope) override;
    int decode(const char* envelope, int length, Corsa::CMediaFrame& plain) override;

    static int calcPvEncryptKey(const uint8_t* salt, int saltLength, uint8_t* key, int keyLength);

private:
    int m_encryptType = MsgEncryptType::plain;
    // Written into the head of each encrypted envelope, so it must always belong to m_encodeKey.
    uint8_t m_encodeSalt[MessageKey::saltSize] = {};
    uint8_t m_encodeKey[MessageKey::keySize] = {};
    // Becomes true with the first configured or derived key and never goes back; until then
    // m_decodeKey must not be used.
    bool m_decodeKeyValid = false;
    uint8_t m_decodeSalt[MessageKey::saltSize] = {};
    uint8_t m_decodeKey[MessageKey::keySize] = {};
};

class FLUMEN_INTERNAL CRtsvMsgEncryptFactory : public IMessageModifier::IFactory {
public:
    const char* getClassID() override { return "Local.RtsvMsgEncrypt"; }
    Component::IUnknown* create() override;
};

} // namespace Ostrel::Flumen
