// How the RTSP client reports its stream decryption in the verification
// facts (the option ids that choose a decryptor are pinned with the other
// client options).
#include "Flumen/RtspClientSession.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, StreamDecryptStates)
{
    const NamedCode table[] = {
        {StreamDecryptState::none, 0},       {StreamDecryptState::keyAdapter, 1},
        {StreamDecryptState::zlvEncrypt, 2}, {StreamDecryptState::oxEncrypt3, 3},
        {StreamDecryptState::oxEncrypt4, 4}, {StreamDecryptState::pvEncrypt5, 5},
    };
    EXPECT_CODES(table);
}

} // namespace
