#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "SecurityUnit/IVkExchange.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Client side of the video-key exchange ("Flumen::VkExchange", class id
// "Local.GMVKEK"): an SM2 key pair, the VKEK unwrapped with its private key,
// up to two SM4 (or AES-256) video keys unwrapped with the VKEK, and the
// decryption of frames whose 0xB5 record names one of them. One owner
// thread; no lock.
class FLUMEN_INTERNAL CGMVkExchange : public SecurityUnit::IVkExchange {
public:
    enum VkCipher : int { cipherNone = 0, cipherSm4 = 1, cipherAes256 = 4 };
    enum KeyPairAlg : int { pairNone = 0, pairSm2 = 2, pairRsa2048 = 3 };

    CGMVkExchange();
    ~CGMVkExchange() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    bool setConfig(int type, const void* record, int length) override;
    bool getPublicKeyInfo(SecurityUnit::VkKeyInfo& info) override;
    bool setEncKeyInfo(const SecurityUnit::VkKeyInfo& info) override;

    // A frame without a 0xB5 record comes out as it went in. An encrypted
    // frame that cannot be decrypted (no key of its VK id, failed key check,
    // failed cipher) is dropped: false and an empty output frame.
    bool decode(const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);

    int vkCipher() const { return m_vkCipher; }
    int keyPairAlg() const { return m_keyPair; }

private:
    struct VideoKeyRecord {
        uint8_t key[64] = {};
        int32_t keyLen = 0;
        uint8_t id[64] = {};
        int32_t idLen = 0;
    };

    bool generalKeyPair();
    bool unwrapVideoKey(const uint8_t* vkek, size_t vkekLen, const uint8_t* in, size_t inLen, VideoKeyRecord& out);
    void wipe();

    std::string m_publicKey;   // PEM, at most 255 characters
    std::string m_privateKey;  // PEM, never logged, never handed out
    int m_vkCipher = cipherNone;
    int m_keyPair = pairNone;
    VideoKeyRecord m_keys[2];
};

class FLUMEN_INTERNAL CGMVkExchangeFactory : public SecurityUnit::IVkExchange::IFactory {
public:
    const char* getClassID() override { return "Local.GMVKEK"; }
    Component::IUnknown* create() override { return new CGMVkExchange(); }
    Component::IUnknown* create(const void*) override { return create(); }
};

} // namespace Ostrel::Flumen
