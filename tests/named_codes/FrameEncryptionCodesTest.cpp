// The frame-encryption settings' levels, key types, record ciphers and frame
// selections, the SRTP key records' encrypt types, the MIKEY type our own
// ends configure, the message envelope's encrypt types
// and the decryptor a stream-verify record reports.
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Crypto/Mikey.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/IMessageModifier.h"
#include "Flumen/RtspClientSession.h"
#include "Flumen/StreamEncryptConfig.h"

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

} // namespace
