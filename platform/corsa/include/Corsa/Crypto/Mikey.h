#pragma once
// MIKEY key exchange (RFC 3830, pre-shared-key method) as carried in an SDP
// "key-mgmt:mikey <base64>" attribute (RFC 4567).
//
// Initiator: setMikeyConfig, addSender per SSRC, optionally setSrtpInputKey
// (else a random AES_CM_128 master key and salt are drawn), then
// initiatorCreateMessage. Responder: setMikeyConfig, responderAuthenticate;
// afterwards both ends hold the same TGK, salt, CSB ID, RAND and sender map,
// so getSrtpInputKey gives the SRTP master key + salt and generateTEK(ssrc)
// the same traffic key on either side.
//
// Without a pre-shared key (type 0, length 0) the key travels in the clear
// (NULL encryption and MAC); only a protected signalling channel keeps it
// secret. With one, the KEMAC is AES-CM encrypted and HMAC-SHA-1 protected and
// a message that is not must fail authentication.
//
// Not thread-safe: one owner thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Corsa {

// The Type and KV fields of a KEMAC key-data sub-payload (RFC 3830 6.13):
// which key it carries, whether a salt follows, and what limits its use.
namespace MikeyKeyDataType {
inline constexpr uint8_t tgk = 0;
inline constexpr uint8_t tgkSalt = 1;
inline constexpr uint8_t tek = 2;
inline constexpr uint8_t tekSalt = 3;
inline constexpr bool hasSalt(uint8_t type)
{
    return type == tgkSalt || type == tekSalt;
}
} // namespace MikeyKeyDataType
namespace MikeyKeyValidity {
inline constexpr uint8_t null = 0;     // no validity data
inline constexpr uint8_t spiMki = 1;   // one length-prefixed SPI/MKI
inline constexpr uint8_t interval = 2; // two length-prefixed bounds (from, to)
} // namespace MikeyKeyValidity

class CMikey {
public:
    static constexpr int kMaxKeySize = 128;
    static constexpr int kMaxKvSize = 32;
    static constexpr int kTekSize = 16;
    static constexpr int kMaxPskSize = 1024;
    static constexpr int kMaxMessageText = 4096;
    // The type our own initiators and responders configure; setMikeyConfig
    // takes kPskType .. kLastPskType.
    static constexpr int kPskType = 0;
    static constexpr int kLastPskType = 2;

    CMikey();
    ~CMikey();
    CMikey(const CMikey&) = delete;
    CMikey& operator=(const CMikey&) = delete;

    // Types 0..2 select the pre-shared-key method (the type value changes
    // nothing else); data/len the key, len 0 = none. Keeps senders and key.
    int setMikeyConfig(int type, const void* data, int len);

    // Adds a crypto session for a sender (an SSRC already present keeps its
    // place and takes the new ROC). At most 255.
    int addSender(uint32_t ssrc, uint32_t roc);
    int getSender(uint32_t ssrc, uint32_t& roc) const;

    // The SRTP master key (+ salt) the initiator message carries: 30 bytes are
    // split 16 key + 14 salt, 46 bytes 32 + 14; other lengths travel as one TGK.
    int setSrtpInputKey(const void* key, int len);
    // TGK followed by its salt; len in: capacity, out: bytes written.
    int getSrtpInputKey(void* key, int& len) const;
    // The key validity field as received (0 bytes for NULL validity).
    int getKvDataInfo(void* data, int& len) const;

    // Base64 text of the initiator message, zero-terminated; len in: room, out:
    // characters written (without the zero).
    int initiatorCreateMessage(char* text, int& len);
    // True when the base64 text of an initiator message decodes, parses and
    // authenticates; only then is its key material taken over.
    bool responderAuthenticate(const char* text, int len);
    // Base64 text of the verification message answering the authenticated one.
    int responderCreateMessage(char* text, int& len);

    // Traffic-encrypting key of a sender: PRF(TGK, 0x2AD01C64 || CS ID ||
    // CSB ID || RAND), 16 bytes, CS ID = the sender's place in the map (from
    // 1); an SSRC outside the map derives with CS ID 0. len in: room.
    int generateTEK(uint32_t ssrc, unsigned char* key, int& len) const;

    // Why the last responderAuthenticate refused (for logs; never key bytes).
    const std::string& lastError() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace Corsa
