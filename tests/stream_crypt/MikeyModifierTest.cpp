// The MIKEY frame encryption: the SDP it writes is taken by a responder of
// the stream-server library's MIKEY codec, which derives the same traffic
// keys and decrypts the frames.
#include "StreamSource/MikeyEncryptModifier.h"
#include "StreamSource/StreamEncryptSettings.h"

#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Crypto/Mikey.h"
#include "Corsa/Sdp/SdpParser.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Ostrel::Flumen;
using namespace StreamCryptTest;

// Does nothing: these tests need a callback to give to init but do not look at events.
const IStreamModifier::EventProc kProc(+[](IStreamModifier::EventType, void*) {});

// Puts a level 1 record with a known key into the shared settings before each test and restores
// the defaults afterwards, even when an ASSERT ends the test early.
class MikeyModifier : public ::testing::Test {
protected:
    void SetUp() override { setRecord(1, 0, "stream pre-shared key"); }
    void TearDown() override { CStreamEncryptSettings::instance().restoreDefaults(); }

    // Affects modifiers initialised after the call, so tests that need another level call this
    // before init. The key must fit into psk with its closing zero, as strcpy does not check.
    static void setRecord(uint32_t level, uint32_t keyType, const char* psk)
    {
        PWQTEncryptConfig r{};
        r.Level = level;
        r.keyType = keyType;
        std::strcpy(r.psk, psk);
        r.psklen = uint32_t(std::strlen(psk));
        CStreamEncryptSettings::instance().set(r);
    }

    // The last argument is the track id, 0 for video and 1 for audio. There is no media for track
    // 5, yet its SSRC and key are usable later on.
    static void twoTrackSdp(Corsa::CSdpParser& sdp)
    {
        sdp.addMedia("video", 0, 0, "RTP/AVP", "96", 0);
        sdp.addMedia("audio", 0, 0, "RTP/AVP", "8", 1);
    }

    // The client's side: the traffic key of a track from the SDP's message.
    static bool clientKey(const Corsa::CSdpParser& sdp, const char* psk, uint32_t ssrc, uint8_t key[128])
    {
        char message[2048];
        const int len = sdp.getMikeyMessage(message, sizeof(message));
        if (len <= 0)
            return false;
        Corsa::CMikey responder;
        responder.setMikeyConfig(0, psk, int(std::strlen(psk)));
        // The responder needs the message before it can derive anything, and a wrong pre-shared
        // key stops here.
        if (!responder.responderAuthenticate(message, len))
            return false;
        // Passes the room in the buffer. It is written out as 128 because an array parameter is
        // only a pointer, so sizeof would give the pointer's size.
        int keyLen = 128;
        return responder.generateTEK(ssrc, key, keyLen) >= 0;
    }
};

TEST_F(MikeyModifier, ServiceInitialRecordRefuses)
{
    // Undoes the record from SetUp, so that init meets the initial one.
    CStreamEncryptSettings::instance().restoreDefaults();  // keyType 3
    COXEncrypt m("");
    EXPECT_FALSE(m.init(kProc));
}

TEST_F(MikeyModifier, ClientDerivesKeysAndDecrypts)
{
    COXEncrypt m("");
    ASSERT_TRUE(m.init(kProc));
    Corsa::CSdpParser sdp;
    twoTrackSdp(sdp);
    ASSERT_TRUE(m.initSdp(sdp));
    EXPECT_EQ(sdp.getSessionAttribute("audio-encrypt"), "supported");
    EXPECT_FALSE(sdp.hasMediaAttr(0, "encrypt"));  // only at level 3

    unsigned ssrc[8] = {};
    int count = 8;
    ASSERT_TRUE(m.getSsrc(ssrc, count));
    uint8_t videoKey[128] = {};
    // The SSRC selects the track's traffic key: index 0 for video here, index 5 for the back
    // channel below.
    ASSERT_TRUE(clientKey(sdp, "stream pre-shared key", ssrc[0], videoKey));

    const Corsa::CMediaFrame iframe = makeFrame('I');
    Corsa::CMediaFrame wire, back;
    ASSERT_TRUE(m.encode(0, iframe, wire));
    // Without this check, a modifier that copied frames could slip past unnoticed until the
    // decoding step.
    ASSERT_NE(bytesOf(wire), bytesOf(iframe));
    ASSERT_EQ(Corsa::CAESEncrypt::aesDecodeOXFrame(wire, back, videoKey, Corsa::CAESEncrypt::keyFramesOnly), 0);
    EXPECT_EQ(bytesOf(back), bytesOf(iframe));
    if (haveProgram("openssl")) {
        // The payload is AES-128-CTR under the traffic key and the record's IV.
        const Bytes w = bytesOf(wire), p = bytesOf(iframe);
        const int at = findRecord(w, Corsa::CAESEncrypt::kKeyFormTag);
        ASSERT_GE(at, 0);
        const size_t recordLen = w[24 + at + 1];
        const size_t payloadBegin = 24 + p[22];
        const Bytes payload(p.begin() + long(payloadBegin), p.end() - 8);
        const Bytes encrypted(w.begin() + long(payloadBegin + recordLen), w.end() - 8);
        // This record has its IV 3 bytes in, and AES-128 uses only the first 16 bytes of the
        // 128-byte key buffer. As elsewhere, the payload runs from 24 plus byte 22 up to the
        // 8-byte trailer.
        EXPECT_EQ(encrypted, opensslEnc("aes-128-ctr", videoKey, 16, &w[24 + at + 3], payload));
    }

    // Level 1: P frames and audio stay plain.
    for (int type : {'P', 'A'}) {
        const Corsa::CMediaFrame f = makeFrame(type);
        ASSERT_TRUE(m.encode(type == 'A' ? 1 : 0, f, wire));
        EXPECT_EQ(bytesOf(wire), bytesOf(f));
    }

    // The back channel: the client encrypts audio with track 5's key.
    uint8_t backKey[128] = {};
    ASSERT_TRUE(clientKey(sdp, "stream pre-shared key", ssrc[5], backKey));
    const Corsa::CMediaFrame talk = makeFrame('A', 160);
    Corsa::CMediaFrame talkWire;
    ASSERT_EQ(Corsa::CAESEncrypt::aesEncodeOXFrame(talk, talkWire, backKey, Corsa::CAESEncrypt::allFrames), 0);
    // The server is never handed backKey. Decoding works because both sides derive the same key
    // from the SDP message and the SSRC.
    ASSERT_TRUE(m.decode(5, talkWire, back));
    EXPECT_EQ(bytesOf(back), bytesOf(talk));
    // Video handed to decode comes back as it is.
    ASSERT_TRUE(m.decode(0, wire, back));
    EXPECT_EQ(bytesOf(back), bytesOf(wire));
}

TEST_F(MikeyModifier, WrongPreSharedKeyFailsAuthentication)
{
    COXEncrypt m("");
    ASSERT_TRUE(m.init(kProc));
    Corsa::CSdpParser sdp;
    twoTrackSdp(sdp);
    ASSERT_TRUE(m.initSdp(sdp));
    uint8_t key[128];
    // The SSRC value does not matter, since authentication fails before a key is derived for it.
    EXPECT_FALSE(clientKey(sdp, "not the key", 1, key));
}

TEST_F(MikeyModifier, LevelThreeEncryptsAudioAndMarksMedia)
{
    setRecord(3, 0, "k3");
    COXEncrypt m("");
    ASSERT_TRUE(m.init(kProc));
    Corsa::CSdpParser sdp;
    twoTrackSdp(sdp);
    ASSERT_TRUE(m.initSdp(sdp));
    EXPECT_EQ(sdp.getMediaAttrByIndex(0, "encrypt"), "mikeyencrypt");
    EXPECT_EQ(sdp.getMediaAttrByIndex(1, "encrypt"), "mikeyencrypt");
    const Corsa::CMediaFrame audio = makeFrame('A');
    Corsa::CMediaFrame wire;
    ASSERT_TRUE(m.encode(1, audio, wire));
    // Level 3 adds audio to the encrypted frames, but P frames stay plain, as the last check
    // shows.
    EXPECT_NE(bytesOf(wire), bytesOf(audio));
    const Corsa::CMediaFrame p = makeFrame('P');
    ASSERT_TRUE(m.encode(0, p, wire));
    EXPECT_EQ(bytesOf(wire), bytesOf(p));
}

TEST_F(MikeyModifier, LevelFourIsLevelTwoAndUnknownLevelsRefuse)
{
    setRecord(4, 0, "k4");
    COXEncrypt m("");
    ASSERT_TRUE(m.init(kProc));
    Corsa::CSdpParser sdp;
    twoTrackSdp(sdp);
    ASSERT_TRUE(m.initSdp(sdp));
    // Level 4 does not include what level 3 adds: the media carry no "encrypt" attribute and audio
    // stays plain.
    EXPECT_FALSE(sdp.hasMediaAttr(0, "encrypt"));
    Corsa::CMediaFrame wire;
    const Corsa::CMediaFrame audio = makeFrame('A');
    ASSERT_TRUE(m.encode(1, audio, wire));
    EXPECT_EQ(bytesOf(wire), bytesOf(audio));

    setRecord(7, 0, "k7");
    COXEncrypt bad("");
    // An unknown level passes both init and initSdp and is refused only by encode, which also
    // empties the audio frame left in wire.
    ASSERT_TRUE(bad.init(kProc));
    Corsa::CSdpParser sdp2;
    twoTrackSdp(sdp2);
    ASSERT_TRUE(bad.initSdp(sdp2));
    EXPECT_FALSE(bad.encode(0, makeFrame('I'), wire));
    EXPECT_FALSE(wire.valid() && wire.size() > 0);
}

TEST_F(MikeyModifier, NoKeysBeforeSdpAndBadTrackIds)
{
    COXEncrypt m("");
    ASSERT_TRUE(m.init(kProc));
    Corsa::CMediaFrame wire;
    EXPECT_FALSE(m.encode(0, makeFrame('I'), wire));  // initSdp has not run

    Corsa::CSdpParser sdp;
    // Track ids run from 0 to 7, so 8 is the first one out of range.
    sdp.addMedia("video", 0, 0, "RTP/AVP", "96", 8);
    EXPECT_FALSE(m.initSdp(sdp));
    // The failing initSdp has already written this attribute but no key message, so the SDP is
    // changed even on failure and should not be sent on.
    EXPECT_EQ(sdp.getSessionAttribute("audio-encrypt"), "supported");
    EXPECT_FALSE(sdp.hasSessionAttribute("key-mgmt"));
    EXPECT_FALSE(m.encode(0, makeFrame('I'), wire));
    EXPECT_FALSE(m.encode(9, makeFrame('I'), wire));
}

TEST_F(MikeyModifier, SsrcCountIsBounded)
{
    COXEncrypt m("");
    ASSERT_TRUE(m.init(kProc));
    // A count above 8 or below zero is treated as 8, so the caller's array must have eight entries
    // in those cases.
    for (int asked : {9, -1}) {
        unsigned ssrc[8] = {};
        int count = asked;
        ASSERT_TRUE(m.getSsrc(ssrc, count));
        EXPECT_EQ(count, 8);
    }
    unsigned two[2] = {};
    int count = 2;
    // A smaller count is kept, which is what stops the call from writing past this two-entry
    // array.
    ASSERT_TRUE(m.getSsrc(two, count));
    EXPECT_EQ(count, 2);
}

} // namespace
