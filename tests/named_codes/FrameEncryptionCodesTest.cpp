// The frame-encryption settings' levels, key types, record ciphers and frame
// selections (and the private HTTP records' defaults of them), the B5 form's
// cipher types, the SRTP key records' encrypt types, the MIKEY types our own
// ends configure and the key-data and key-validity types of a KEMAC, the
// video-key exchange's config type, the message envelope's encrypt types
// and the decryptor a stream-verify record reports.
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Crypto/Mikey.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/HttpOxConfigRecords.h"
#include "Flumen/IMessageModifier.h"
#include "Flumen/RtspClientSession.h"
#include "Flumen/StreamEncryptConfig.h"
#include "SecurityUnit/IVkExchange.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, FrameEncryptionCodes)
{
    const NamedCode table[] = {
        {PwqtLevel::none, 0},                   {PwqtLevel::keyFrames, 1},
        {PwqtLevel::keyFramesToo, 2},           {PwqtLevel::allButInter, 3},
        {PwqtLevel::legacyKeyFrames, 4},        {PwqtKeyType::noStreamEncryption, 3},
        {PwqtAlg::initial, 6},                  {Corsa::CMikey::kPskType, 0},
        {Corsa::cipherAes, 0},                  {Corsa::cipherDes, 1},
        {Corsa::cipherTripleDes, 2},            {Corsa::cipherAes256Ofb, 3},
        {Corsa::cipherSm4Ofb, 4},               {Corsa::cipherUnset, 6},
        {MsgEncryptType::plain, 0},             {MsgEncryptType::aes256Ofb, 1},
        {MsgEncryptType::aes256Ofb << MsgEncryptType::headShift, 0x08},
        {MsgEncryptType::headMask, 0x07},       {StreamDecryptState::none, 0},
        {StreamDecryptState::keyAdapter, 1},    {StreamDecryptState::zlvEncrypt, 2},
        {StreamDecryptState::oxEncrypt3, 3},    {StreamDecryptState::oxEncrypt4, 4},
        {StreamDecryptState::pvEncrypt5, 5},   {Corsa::selectNone, 0},
        {Corsa::selectKeyFrames, 1},            {Corsa::selectKeyFramesAndAudio, 2},
        {Corsa::selectAllMedia, 3},             {Corsa::selectAllButInterFrames, 4},
        {Corsa::srtpNone, 0},                   {Corsa::srtpAesCm128HmacSha1_80, 1},
        {Corsa::srtpAesCm128HmacSha1_32, 2},
    };
    EXPECT_CODES(table);
}

TEST(NamedCodes, KeyExchangeAndCipherTypes)
{
    using Corsa::CAESEncrypt;
    const NamedCode table[] = {
        {Corsa::CMikey::kLastPskType, 2},
        {Corsa::MikeyKeyDataType::tgk, 0},
        {Corsa::MikeyKeyDataType::tgkSalt, 1},
        {Corsa::MikeyKeyDataType::tek, 2},
        {Corsa::MikeyKeyDataType::tekSalt, 3},
        {Corsa::MikeyKeyValidity::null, 0},
        {Corsa::MikeyKeyValidity::spiMki, 1},
        {Corsa::MikeyKeyValidity::interval, 2},
        {SecurityUnit::IVkExchange::configAlgorithms, 1},
        {CAESEncrypt::kB5Unset, -1},
        {CAESEncrypt::kB5Aes256Ofb, 1},
        {CAESEncrypt::kB5Sm4Ofb, 6},
        {CAESEncrypt::B5EncryptConfig{}.type, -1},
        {HttpOxZLVEncryptConfig{}.enctype, 0},
        {HttpOxZLVEncryptConfig{}.mediatype, 0},
        {HttpOxOXEncrypt3Config{}.enctype, 6},
        {HttpOxOXEncrypt3Config{}.strategy, 0},
        {HttpOxOXEncrypt4Config{}.enctype, 4},
        {HttpOxOXEncrypt4Config{}.strategy, 4},
    };
    EXPECT_CODES(table);
    // Only the salted types carry a salt after the key.
    EXPECT_FALSE(Corsa::MikeyKeyDataType::hasSalt(Corsa::MikeyKeyDataType::tgk));
    EXPECT_TRUE(Corsa::MikeyKeyDataType::hasSalt(Corsa::MikeyKeyDataType::tgkSalt));
    EXPECT_FALSE(Corsa::MikeyKeyDataType::hasSalt(Corsa::MikeyKeyDataType::tek));
    EXPECT_TRUE(Corsa::MikeyKeyDataType::hasSalt(Corsa::MikeyKeyDataType::tekSalt));
}

} // namespace
