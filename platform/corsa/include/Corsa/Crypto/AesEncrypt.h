#pragma once
// Private-frame ciphers. Each form encrypts a range of a frame's payload with
// a length-preserving cipher and marks the frame with an extension record that
// carries a fresh random IV (and, for the configured forms, a key check), so a
// receiver needs nothing but the key. Header, other extension records and
// trailer stay readable. Decoding removes the record again; a frame without
// the record is passed on unchanged and reported as not encrypted.
//
// Decoding takes every frame that carries its form's record, whatever the
// work mode (receivers often do not know the frame types); the work mode
// decides what encoding selects.
//
// Records written (all little-endian; byte 1 is the record's length as the
// private frame format wants for tags 0xB0..0xFE):
//   key form 0xB7, 19 bytes: 2 work mode, 3..18 IV (AES-128-CTR)
//   ZLV form 0xB3, 31 bytes: 2..3 key check low 16, 4..5 key index,
//            6..7 key check high 16, 8 enctype, 9..10 offset, 11..14 length, 15..30 IV
//   B5  form 0xB5, 47 bytes: 2 cipher type, 4..7 offset, 9..24 VK id,
//            25..26 CRC-16 key check, 27..30 length, 31..46 IV

#include "Corsa/MediaFrame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Corsa {

// Which frames a configured cipher or modifier takes (the "mediatype" of the
// configuration records); inter frames are 'P', 'B' and type 2.
enum FrameSelection : uint32_t {
    selectNone = 0,
    selectKeyFrames = 1,
    selectKeyFramesAndAudio = 2,
    selectAllMedia = 3,
    selectAllButInterFrames = 4,
};

// Ciphers of the configuration records' "enctype" (the ZLV form and the
// service's version 3 and 4 records); 6 is the service's initial value,
// which turns no cipher on.
enum RecordCipher : uint32_t {
    cipherAes = 0,        // AES-128/192/256-OFB, chosen by key length
    cipherDes = 1,        // single DES, refused
    cipherTripleDes = 2,  // 3DES-OFB
    cipherAes256Ofb = 3,
    cipherSm4Ofb = 4,     // through the host cipher component
    cipherUnset = 6,
};

// Configured frame cipher (the ZLV form). The first six fields mirror the
// service's configuration record.
struct ZLVEncryptConfigExt {
    uint32_t enctype = cipherAes; // RecordCipher: cipherAes .. cipherAes256Ofb
    uint32_t mediatype = selectNone; // FrameSelection
    uint16_t offset = 0;      // first payload byte encrypted
    uint16_t reserved0 = 0;
    uint32_t encLen = 0;      // bytes encrypted from offset, 0 = to the end of the payload
    char encKey[256] = {};    // key bytes (text); the key check uses it up to its first zero
    uint32_t keyLen = 0;      // key bytes used, 0 = up to the first zero
    uint8_t checkKeyFlag = 0; // receivers: 1 = check the 0xB3 key check before decoding
    uint8_t reserved1[3] = {};
    uint32_t keyIndex = 0;    // key index written into the 0xB3 record (low 16 bits)
    uint8_t reserved2[28] = {};
};
static_assert(sizeof(ZLVEncryptConfigExt) == 312);

class CAESEncrypt {
public:
    enum workMode { keyFramesOnly = 0, allFrames = 1 };

    static constexpr uint8_t kKeyFormTag = 0xB7;
    static constexpr uint8_t kZlvTag = 0xB3;
    static constexpr uint8_t kB5Tag = 0xB5;
    static constexpr size_t kKeyFormKeySize = 16;  // AES-128 traffic key read from `key`

    // Cipher types of the B5 form.
    static constexpr int kB5Unset = -1; // a modifier not yet configured
    static constexpr int kB5Aes256Ofb = 1;
    static constexpr int kB5Sm4Ofb = 6;

    struct B5EncryptConfig {
        int32_t type = kB5Unset; // kB5Aes256Ofb or kB5Sm4Ofb once configured (decoding takes it from the frame)
        uint32_t offset = 0;
        uint32_t encLen = 0;     // 0 = to the end of the payload
        uint8_t vkId[16] = {};   // written into the record; enters the key check
        uint16_t crc16 = 0;      // key check code the owner computed (the cipher recomputes it)
        uint8_t refresh[16] = {};// owner's refresh value; the IV is drawn from the CSPRNG instead
        char key[256] = {};
        uint32_t keyLen = 0;     // encoding: at least the cipher's key length; decoding: 0 = the cipher's length
        uint32_t sizeWord = 0;
        uint8_t reserved[60] = {};
    };

    // --- CMediaFrame edge (frame attributes are copied to `out`) ---
    static int aesEncodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const uint8_t* key, workMode mode);
    static int aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const uint8_t* key, workMode mode);
    static int aesEncodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const ZLVEncryptConfigExt& config);
    static int aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const ZLVEncryptConfigExt& config);
    static int aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const ZLVEncryptConfigExt& config,
                                bool& wasEncrypted);
    static int aesEncodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const B5EncryptConfig& config,
                                std::string& error);
    static int aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const B5EncryptConfig& config,
                                std::string& error);
    static int aesDecodeOXFrame(const CMediaFrame& in, CMediaFrame& out, const B5EncryptConfig& config,
                                std::string& error, bool& wasEncrypted);
    // 0 the frame's key check matches `key`, -1 it does not, 1 nothing to decide
    // (no valid frame, no record of that tag). Tags 0xB5 and 0xB3 (key index from the record).
    static int checkKey(const CMediaFrame& frame, const char* key, size_t keyLen, int tag);

    // --- byte level (frame type = the media frame's type: 'I', 'P', 'A', 1, 2, 4 ...) ---
    // Results: 0 done (see *encrypted), -1 refused (bad frame, key, type or no room).
    static int encodeKeyForm(std::span<const uint8_t> in, int frameType, const uint8_t* key, workMode mode,
                             std::vector<uint8_t>& out, bool* encrypted = nullptr);
    static int decodeKeyForm(std::span<const uint8_t> in, const uint8_t* key, std::vector<uint8_t>& out,
                             bool* wasEncrypted = nullptr);
    static int encodeZlv(std::span<const uint8_t> in, int frameType, const ZLVEncryptConfigExt& config,
                         std::vector<uint8_t>& out, bool* encrypted = nullptr);
    static int decodeZlv(std::span<const uint8_t> in, const ZLVEncryptConfigExt& config, std::vector<uint8_t>& out,
                         bool* wasEncrypted = nullptr);
    static int encodeB5(std::span<const uint8_t> in, const B5EncryptConfig& config, std::string& error,
                        std::vector<uint8_t>& out, bool* encrypted = nullptr);
    static int decodeB5(std::span<const uint8_t> in, const B5EncryptConfig& config, std::string& error,
                        std::vector<uint8_t>& out, bool* wasEncrypted = nullptr);
    static int checkKey(std::span<const uint8_t> frame, const char* key, size_t keyLen, int tag);

    // CRC-16/CCITT-FALSE over type || data || key.
    static uint16_t generateCRC16(unsigned char type, const unsigned char* data, size_t dataLen, const char* key,
                                  size_t keyLen);
    // CRC-32/IEEE of MD5-hex-upper(key text up to its first zero) + magic + decimal key index.
    static uint32_t zlvKeyCheckValue(const char* key, size_t keyLen, const uint8_t magic[4], uint16_t keyIndex);

    // Frame selection shared by the configured forms and the stream
    // modifiers; false for an unknown strategy.
    static bool frameSelected(uint32_t strategy, int frameType);
    static bool isKeyFrameType(int frameType) { return FrameType::isKey(frameType); }
};
static_assert(sizeof(CAESEncrypt::B5EncryptConfig) == 372);

}  // namespace Corsa
