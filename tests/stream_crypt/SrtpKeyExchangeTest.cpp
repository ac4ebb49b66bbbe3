// SRTP keying: SDES lines, and MIKEY between our server and client sides
// (both ways: the server's message in the SDP, the client's with SETUP).
#include "Encrypt/KeyExchange/CryptoSvrKey.h"
#include "Encrypt/KeyExchange/MikeyClientKey.h"
#include "Encrypt/KeyExchange/MikeySvrKey.h"

#include "Component/Component.h"
#include "Corsa/Crypto/Mikey.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/KeyExchangeComponents.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace Ostrel::Flumen;

// The key bytes count up from seed, so seed 1 and length 30 give 1 to 30. The fill stops at 128
// bytes while keyLen keeps the value asked for, which lets RefusedRecordsAndSdps build a record
// that claims 129.
Corsa::SrtpKeyConfig keyRecord(int index, int type, int keyLen, uint32_t ssrc = 0x1234, uint8_t seed = 1)
{
    Corsa::SrtpKeyConfig r{};
    r.trackIndex = index;
    r.encryptType = type;
    r.keyLen = keyLen;
    for (int i = 0; i < keyLen && i < 128; ++i)
        r.key[i] = uint8_t(seed + i);
    r.ssrc = ssrc;
    // A roc other than zero, so a test reading it back can tell a real value from a zeroed record.
    r.roc = 3;
    return r;
}

// The last argument is the media's track id. The ids 0 and 1 match the trackIndex of the key
// records, which is how a key finds its media.
void avSdp(Corsa::CSdpParser& sdp)
{
    sdp.addMedia("video", 0, 0, "RTP/AVP", "96", 0);
    sdp.addMedia("audio", 0, 0, "RTP/AVP", "8", 1);
}

class SdesKeys : public ::testing::Test {
protected:
    // The switch lives outside the fixture and PlainRtspOnlyWhenAllowed turns it on, so it is put
    // back here or later tests in the same process would see it on.
    void TearDown() override { setFlumenSdesOverPlainRtsp(false); }
};

TEST_F(SdesKeys, CryptoLinesOverTls)
{
    CCryptoSvrKey keys("rtsps://cam/live");
    // Type 1 shows up as the _80 suite and type 2 as the _32 suite in the lines checked below. The
    // audio key starts at 50, so mixing up the two tracks would show.
    Corsa::SrtpKeyConfig video = keyRecord(0, 1, 30), audio = keyRecord(1, 2, 30, 0x99, 50);
    ASSERT_EQ(keys.setKeyConfig(&video, sizeof(video)), 0);
    ASSERT_EQ(keys.setKeyConfig(&audio, sizeof(audio)), 0);
    Corsa::CSdpParser sdp;
    avSdp(sdp);
    ASSERT_EQ(keys.initSdpInfo(sdp), 0);
    EXPECT_EQ(sdp.getMediaProtocol(0), "RTP/SAVP");
    char inlineKey[64];
    // 30 bytes are ten groups of three and become 40 characters with no padding, which leaves room
    // for the terminating zero in 64.
    Utils::base64Encode(inlineKey, sizeof(inlineKey), video.key, 30);
    EXPECT_EQ(std::strlen(inlineKey), 40u);
    EXPECT_EQ(sdp.getMediaAttrByIndex(0, "crypto"), std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + inlineKey);
    EXPECT_EQ(sdp.getMediaAttrByIndex(1, "crypto").rfind("1 AES_CM_128_HMAC_SHA1_32 inline:", 0), 0u);

    Corsa::SrtpKeyConfig back{};
    // The track index alone selects the record; ssrc, roc and key are filled in by the call.
    back.trackIndex = 1;
    ASSERT_EQ(keys.getKeyConfig(&back, sizeof(back)), 0);
    EXPECT_EQ(back.ssrc, 0x99u);
    EXPECT_EQ(back.roc, 3u);
    EXPECT_EQ(0, std::memcmp(back.key, audio.key, 30));
    // SDES expects no message from the client, so even a null one of length 0 counts as success.
    EXPECT_EQ(keys.parseKeyExchange(nullptr, 0), 0);
}

TEST_F(SdesKeys, PlainRtspOnlyWhenAllowed)
{
    CCryptoSvrKey keys("rtsp://cam/live");
    Corsa::SrtpKeyConfig video = keyRecord(0, 1, 30);
    ASSERT_EQ(keys.setKeyConfig(&video, sizeof(video)), 0);
    Corsa::CSdpParser sdp;
    sdp.addMedia("video", 0, 0, "RTP/AVP", "96", 0);
    // The refusal must leave the SDP without a crypto line, because the same object and the same
    // SDP are used again once the switch is on. The switch therefore takes effect when initSdpInfo
    // runs, not at construction.
    EXPECT_EQ(keys.initSdpInfo(sdp), -1);
    EXPECT_FALSE(sdp.hasMediaAttr(0, "crypto"));
    setFlumenSdesOverPlainRtsp(true);
    EXPECT_EQ(keys.initSdpInfo(sdp), 0);
    EXPECT_TRUE(sdp.hasMediaAttr(0, "crypto"));
}

TEST_F(SdesKeys, RefusedRecordsAndSdps)
{
    CCryptoSvrKey keys("rtsps://cam/live");
    Corsa::SrtpKeyConfig r = keyRecord(0, 1, 30);
    // Neither length is taken, while sizeof(r) succeeds further down: the caller has to pass the
    // size of the record it really holds.
    for (int length : {375, 377})
        EXPECT_EQ(keys.setKeyConfig(&r, length), -1);
    EXPECT_EQ(keys.getKeyConfig(&r, 375), -1);
    Corsa::SrtpKeyConfig bad = keyRecord(8, 1, 30);
    EXPECT_EQ(keys.setKeyConfig(&bad, sizeof(bad)), -1);
    EXPECT_EQ(keys.getKeyConfig(&bad, sizeof(bad)), -1);
    // One byte more than the 128 that a record's key may claim.
    bad = keyRecord(0, 1, 129);
    EXPECT_EQ(keys.setKeyConfig(&bad, sizeof(bad)), -1);

    // Track id 8 fails before any line of that media.
    ASSERT_EQ(keys.setKeyConfig(&r, sizeof(r)), 0);
    Corsa::CSdpParser sdp;
    sdp.addMedia("video", 0, 0, "RTP/AVP", "96", 8);
    EXPECT_EQ(keys.initSdpInfo(sdp), -1);
    EXPECT_FALSE(sdp.hasMediaAttr(0, "crypto"));

    // Not encrypted: refused.
    Corsa::CSdpParser plain;
    // The one key stored so far belongs to track 0, so this media with track id 1 has none.
    plain.addMedia("audio", 0, 0, "RTP/AVP", "8", 1);
    EXPECT_EQ(keys.initSdpInfo(plain), -1);

    // 96 bytes make 128 Base64 characters: too long.
    Corsa::SrtpKeyConfig big = keyRecord(2, 1, 96);
    // Storing succeeds because 96 is within the 128-byte key limit. The length is refused later,
    // when initSdpInfo has to write the key as text.
    ASSERT_EQ(keys.setKeyConfig(&big, sizeof(big)), 0);
    Corsa::CSdpParser sdp2;
    sdp2.addMedia("video", 0, 0, "RTP/AVP", "96", 2);
    EXPECT_EQ(keys.initSdpInfo(sdp2), -1);
}

TEST(MikeyKeys, ServerMessageInSdpReachesClient)
{
    // With srtpmode=1 in the URL the server puts its own MIKEY message into the SDP. The next test
    // leaves it out and finds no key-mgmt attribute.
    CMikeySvrKey server("rtsp://cam/live?ch=1&srtpmode=1");
    // Both records use the default seed, so they hold the same key and differ in index and SSRC.
    // That is why video.key is the expected value for either track in the loop below.
    Corsa::SrtpKeyConfig video = keyRecord(0, 1, 30, 0x1111), audio = keyRecord(1, 1, 30, 0x2222);
    ASSERT_EQ(server.setKeyConfig(&video, sizeof(video)), 0);
    ASSERT_EQ(server.setKeyConfig(&audio, sizeof(audio)), 0);
    Corsa::CSdpParser sdp;
    avSdp(sdp);
    ASSERT_EQ(server.initSdpInfo(sdp), 0);
    EXPECT_EQ(sdp.getMediaProtocol(1), "RTP/SAVP");
    char message[4096];
    const int length = sdp.getMikeyMessage(message, sizeof(message));
    ASSERT_GT(length, 0);

    CMikeyClientKey client;
    // The message has to be parsed first: the records set afterwards carry no key, so what
    // getKeyConfig returns comes from here.
    ASSERT_EQ(client.parseKeyExchange(message, length), 0);
    for (int index : {0, 1}) {
        Corsa::SrtpKeyConfig set{};
        set.trackIndex = index;
        // keyLen and roc stay 0 in this record. It tells the client the type and SSRC of the track
        // and must not wipe the key taken from the message.
        set.encryptType = 1;
        set.ssrc = index == 0 ? 0x1111 : 0x2222;
        ASSERT_EQ(client.setKeyConfig(&set, sizeof(set)), 0);
        Corsa::SrtpKeyConfig fromClient{}, fromServer{};
        fromClient.trackIndex = fromServer.trackIndex = index;
        ASSERT_EQ(client.getKeyConfig(&fromClient, sizeof(fromClient)), 0);
        ASSERT_EQ(server.getKeyConfig(&fromServer, sizeof(fromServer)), 0);
        // Checked with ASSERT because the comparisons below read 30 bytes.
        ASSERT_EQ(fromClient.keyLen, 30);
        EXPECT_EQ(fromServer.keyLen, 30);
        EXPECT_EQ(0, std::memcmp(fromClient.key, fromServer.key, 30));
        EXPECT_EQ(0, std::memcmp(fromClient.key, video.key, 30));  // the server's own key travelled
        EXPECT_EQ(fromClient.ssrc, set.ssrc);
        // The record given to the client had roc 0, so the 3 can only have come from the server's
        // message.
        EXPECT_EQ(fromClient.roc, 3u);
    }
}

TEST(MikeyKeys, WithoutSrtpModeTheClientSendsTheMessage)
{
    CMikeySvrKey server("rtsp://cam/live?ch=1");
    Corsa::CSdpParser sdp;
    avSdp(sdp);
    ASSERT_EQ(server.initSdpInfo(sdp), 0);
    EXPECT_FALSE(sdp.hasSessionAttribute("key-mgmt"));

    // The client's initiator message for media 1, as a SETUP would carry it.
    Corsa::CMikey initiator;
    ASSERT_GE(initiator.setMikeyConfig(0, "", 0), 0);
    initiator.addSender(0xABCD, 0);
    char text[2048];
    // The length goes in as the buffer's capacity and comes back as the bytes used, which is what
    // the message is cut to below. expectedLen works the same way.
    int len = sizeof(text);
    ASSERT_GE(initiator.initiatorCreateMessage(text, len), 0);
    uint8_t expectedKey[128];
    int expectedLen = sizeof(expectedKey);
    // The initiator's own view of the key, to be compared with what the server derives from the
    // message.
    ASSERT_GE(initiator.getSrtpInputKey(expectedKey, expectedLen), 0);

    KeyExchangeMessage msg;
    msg.mediaIndex = 1;
    msg.message.assign(text, size_t(len));
    // One byte short of the structure is refused before the same message is accepted at its full
    // size.
    EXPECT_EQ(server.parseKeyExchange(&msg, int(sizeof(msg)) - 1), -1);
    ASSERT_EQ(server.parseKeyExchange(&msg, sizeof(msg)), 0);
    Corsa::SrtpKeyConfig r{};
    r.trackIndex = 1;
    ASSERT_EQ(server.getKeyConfig(&r, sizeof(r)), 0);
    ASSERT_EQ(r.keyLen, expectedLen);
    EXPECT_EQ(0, std::memcmp(r.key, expectedKey, size_t(expectedLen)));
    // Only that media took the key.
    Corsa::SrtpKeyConfig other{};
    other.trackIndex = 0;
    // A track without a key is not an error: the call returns 0 and keyLen is 0, so callers must
    // look at keyLen. An index out of range gives -1 instead.
    ASSERT_EQ(server.getKeyConfig(&other, sizeof(other)), 0);
    EXPECT_EQ(other.keyLen, 0);

    // The message is still the one accepted above, so the media index alone causes the refusal.
    msg.mediaIndex = 8;
    EXPECT_EQ(server.parseKeyExchange(&msg, sizeof(msg)), -1);
}

TEST(MikeyKeys, ClientRefusals)
{
    CMikeyClientKey client;
    EXPECT_EQ(client.parseKeyExchange(nullptr, 4), -1);
    EXPECT_EQ(client.parseKeyExchange("not mikey at all", 16), -1);
    // A message that failed leaves no key behind.
    Corsa::SrtpKeyConfig r{};
    r.trackIndex = 0;
    ASSERT_EQ(client.getKeyConfig(&r, sizeof(r)), 0);
    EXPECT_EQ(r.keyLen, 0);
    r.trackIndex = 8;
    EXPECT_EQ(client.getKeyConfig(&r, sizeof(r)), -1);
    // A negative index has to be caught as well, since it would otherwise reach before the first
    // track.
    r.trackIndex = -1;
    EXPECT_EQ(client.setKeyConfig(&r, sizeof(r)), -1);
    EXPECT_EQ(client.setKeyConfig(&r, 377), -1);

    // A truncated message is refused too.
    CMikeySvrKey server("rtsp://cam/x&srtpmode=1");
    Corsa::CSdpParser sdp;
    avSdp(sdp);
    // No key record was set on this server, yet it still writes a message.
    ASSERT_EQ(server.initSdpInfo(sdp), 0);
    char message[4096];
    const int length = sdp.getMikeyMessage(message, sizeof(message));
    // More than 8 bytes, so that half of the message is still a few bytes long and the refusal is
    // not just that of an empty input.
    ASSERT_GT(length, 8);
    EXPECT_EQ(client.parseKeyExchange(message, length / 2), -1);
}

TEST(MikeyKeys, FactoriesRegistered)
{
    // Registration comes first; the factory looks the classes up by the ids used below.
    initFlumenCryptoSvrKeyComponent();
    initFlumenRtspSvrSrtpComponent();
    initFlumenRtspClientSrtpComponent();
    auto sdes = Component::createComponentObject<ISvrKeyExchange>(nullptr, Component::ClassID("Local.CryptoSvrKey"),
                                                                  std::string("rtsps://x/"));
    auto mikey = Component::createComponentObject<ISvrKeyExchange>(nullptr, Component::ClassID("Local.MikeySvrKey"),
                                                                   std::string("rtsp://x/"));
    // The client side takes no URL, unlike the two server classes, which read their options from
    // it.
    auto client = Component::createComponentObject<IClientKeyExchange>(nullptr,
                                                                       Component::ClassID("Local.MikeyClientKey"));
    ASSERT_TRUE(sdes && mikey && client);
    EXPECT_EQ(sdes->getVersion().getName(), "CCryptoSvrKey");
    EXPECT_EQ(mikey->getVersion().getName(), "CMikeySvrKey");
    EXPECT_EQ(client->getVersion().getName(), "CMikeyClientKey");
}

} // namespace
