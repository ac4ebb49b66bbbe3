// The configured schemes (ZLV, versions 3 and 4): real private frames
// encrypted and decrypted again, the encrypted range checked against the
// openssl command, wrong keys refused by the key check.
#include "support/MissingPeer.h"
#include "StreamSource/OXEncrypt3Modifier.h"
#include "StreamSource/OXEncrypt4Modifier.h"
#include "StreamSource/StreamEncryptSettings.h"
#include "StreamSource/ZLVEncryptModifier.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using namespace Ostrel::Flumen;
using namespace StreamCryptTest;

// ---- ZLV --------------------------------------------------------------

Corsa::ZLVEncryptConfigExt zlvRecord(const char* key, uint32_t mediatype)
{
    // Zero-filling first leaves a zero after the key, because the copy below stops one byte short
    // of the buffer.
    Corsa::ZLVEncryptConfigExt c{};
    c.enctype = 3;  // AES-256-OFB
    c.mediatype = mediatype;
    std::strncpy(c.encKey, key, sizeof(c.encKey) - 1);
    // The length is counted from the argument, not from the copied field, so a key passed here has
    // to fit into encKey with one byte to spare.
    c.keyLen = uint32_t(std::strlen(key));
    c.keyIndex = 7;
    return c;
}

// Thirty-two characters are the 256 bits AES-256 takes. The characters are used as raw key bytes,
// not as hex digits, which is why the openssl comparison below can pass the same pointer.
const char* kKey32 = "0123456789abcdef0123456789ABCDEF";

// The record is accepted by its exact byte count: 311 and 313 are both refused for the same valid
// contents, and a null record is refused even with the right count.
TEST(ZLVEncrypt, RecordSizeIsExact)
{
    CZLVEncrypt m("");
    Corsa::ZLVEncryptConfigExt c = zlvRecord(kKey32, 3);
    EXPECT_FALSE(m.init(&c, 311));
    EXPECT_FALSE(m.init(&c, 313));
    EXPECT_FALSE(m.init(nullptr, 312));
    EXPECT_TRUE(m.init(&c, 312));
    EXPECT_TRUE(m.init(&c, 312));  // may be given again
}

TEST(ZLVEncrypt, RoundTripAndKeyCheck)
{
    // Sender and receiver get the same record. The stranger's record differs in the key alone,
    // which is also 32 bytes long, so a refusal can come only from the key check and not from a
    // bad length.
    CZLVEncrypt sender(""), receiver(""), stranger("");
    Corsa::ZLVEncryptConfigExt c = zlvRecord(kKey32, 2);
    ASSERT_TRUE(sender.init(&c, 312));
    ASSERT_TRUE(receiver.init(&c, 312));
    Corsa::ZLVEncryptConfigExt other = zlvRecord("another key of thirty-two bytes!", 2);
    ASSERT_TRUE(stranger.init(&other, 312));

    for (int type : {'I', 'A'}) {
        const Corsa::CMediaFrame plain = makeFrame(type);
        Corsa::CMediaFrame wire, back;
        ASSERT_TRUE(sender.encode(0, plain, wire));
        // Guards the round trip: if encode merely copied the frame, the comparison after decode
        // would pass without proving anything.
        ASSERT_NE(bytesOf(wire), bytesOf(plain)) << char(type);
        EXPECT_EQ(receiver.checkKey(0, wire), 0);
        EXPECT_EQ(stranger.checkKey(0, wire), -1);
        ASSERT_TRUE(receiver.decode(0, wire, back));
        EXPECT_EQ(bytesOf(back), bytesOf(plain));
        // Starts as false so that the true expected below has to come from the call.
        bool flag = false;
        EXPECT_TRUE(receiver.getEncryptFlag(flag));
        EXPECT_TRUE(flag);
    }
    // Strategy 2 leaves P frames plain on both sides.
    const Corsa::CMediaFrame p = makeFrame('P');
    Corsa::CMediaFrame wire, back;
    ASSERT_TRUE(sender.encode(0, p, wire));
    EXPECT_EQ(bytesOf(wire), bytesOf(p));
    ASSERT_TRUE(receiver.decode(0, wire, back));
    EXPECT_EQ(bytesOf(back), bytesOf(p));
}

TEST(ZLVEncrypt, KeyCheckEdgesAndFailedDecode)
{
    CZLVEncrypt m("");
    Corsa::ZLVEncryptConfigExt c = zlvRecord(kKey32, 3);
    ASSERT_TRUE(m.init(&c, 312));
    Bytes junk = pattern(64);
    // The result 1 stands apart from 0 (key fits) and -1 (key does not fit): the frame holds
    // nothing to check a key against.
    EXPECT_EQ(m.checkKey(0, toFrame(junk, 'I')), 1);        // not a private frame
    EXPECT_EQ(m.checkKey(0, makeFrame('I')), 1);            // no 0xB3 record

    Corsa::CMediaFrame wire, back;
    ASSERT_TRUE(m.encode(0, makeFrame('I'), wire));
    // A good decode comes first so that the flag is set. Without it, the false expected after the
    // failed decode would prove nothing.
    ASSERT_TRUE(m.decode(0, wire, back));
    bool flag = false;
    m.getEncryptFlag(flag);
    EXPECT_TRUE(flag);
    // A frame cut short fails, leaves an empty frame and clears the flag.
    Bytes cut = bytesOf(wire);
    // Thirty bytes keep the 24-byte frame header and 6 bytes after it, so the frame still starts
    // properly but ends early.
    cut.resize(30);
    EXPECT_FALSE(m.decode(0, toFrame(cut, 'I'), back));
    // Accepts either form of an empty frame: one that is not valid, or one that is valid with no
    // bytes in it.
    EXPECT_FALSE(back.valid() && back.size() > 0);
    m.getEncryptFlag(flag);
    EXPECT_FALSE(flag);
}

TEST(ZLVEncrypt, UnusableCipherIsFailureNotPlain)
{
    CZLVEncrypt m("");
    Corsa::ZLVEncryptConfigExt c = zlvRecord(kKey32, 3);
    c.enctype = 1;  // DES: refused by the cipher
    // init does not reject the cipher type. The refusal shows up at the first encode, so a caller
    // cannot take a successful init as proof that frames can be encrypted.
    ASSERT_TRUE(m.init(&c, 312));
    // The output starts as a full plain frame, so the check below proves that a failing encode
    // empties it rather than leaving old bytes for the caller to send.
    Corsa::CMediaFrame out = makeFrame('I');
    EXPECT_FALSE(m.encode(0, makeFrame('I'), out));
    EXPECT_FALSE(out.valid() && out.size() > 0);
}

TEST(ZLVEncrypt, ServiceRecordAndChangeEvent)
{
    // The settings object is shared by the whole process, so the record set here would reach later
    // tests; restoreDefaults at the end puts it back.
    CStreamEncryptSettings& settings = CStreamEncryptSettings::instance();
    ZLVEncryptConfig record{};
    record.enctype = 3;
    record.mediatype = 1;
    std::strcpy(record.encKey, kKey32);
    record.keyLen = 32;
    settings.set(record);

    // A lambda turned into a plain function pointer by the unary plus cannot capture, so the
    // counter has static storage. It is reset by hand because a static keeps its value when the
    // test is repeated in one process.
    static std::atomic<int> events{0};
    events = 0;
    CZLVEncrypt m("");
    // An empty callback is refused. The next call succeeds with the same settings, so the callback
    // makes the difference.
    EXPECT_FALSE(m.init(IStreamModifier::EventProc()));
    ASSERT_TRUE(m.init(IStreamModifier::EventProc(+[](IStreamModifier::EventType t, void* d) {
        if (t == IStreamModifier::eventConfigChanged && d == nullptr)
            ++events;
    })));
    Corsa::CMediaFrame wire;
    // No record was passed to this object. It encrypts with the one placed in the settings before
    // init.
    ASSERT_TRUE(m.encode(0, makeFrame('I'), wire));
    EXPECT_EQ(m.checkKey(0, wire), 0);

    record.mediatype = 3;
    // The new mediatype makes the record differ from the stored one, which raises one event.
    // Setting it again leaves the count at 1.
    settings.set(record);
    EXPECT_EQ(events.load(), 1);
    settings.set(record);  // same bytes: no event
    EXPECT_EQ(events.load(), 1);
    // After stop the object no longer hears of changes: the record set next does differ, yet the
    // count stays at 1.
    m.stop();
    record.mediatype = 2;
    settings.set(record);
    EXPECT_EQ(events.load(), 1);
    settings.restoreDefaults();
}

// ---- version 3 -----------------------------------------------------------

OXEncrypt3Config v3Record(uint32_t enctype, uint32_t strategy, const char* key)
{
    // Built like the ZLV record: zero-filled, the key cut one byte short of its field, and keyLen
    // taken from the argument, so the key must fit.
    OXEncrypt3Config r{};
    r.enctype = enctype;
    r.strategy = strategy;
    std::strncpy(r.encKey, key, sizeof(r.encKey) - 1);
    r.keyLen = uint32_t(std::strlen(key));
    return r;
}

TEST(OXEncrypt3, InitRules)
{
    COXEncrypt3 m("");
    OXEncrypt3Config r = v3Record(0, 3, kKey32);
    EXPECT_FALSE(m.init(&r, 339));
    // A true result here does not mean configured. Since enctype 0 leaves the object open, the
    // init with enctype 3 below is still accepted, and only the one after that is refused.
    EXPECT_TRUE(m.init(&r, 340));   // enctype 0: stays unconfigured
    r.enctype = 3;
    EXPECT_TRUE(m.init(&r, 340));
    EXPECT_FALSE(m.init(&r, 340));  // inited already
    Corsa::CSdpParser sdp;
    EXPECT_TRUE(m.initSdp(sdp));
    EXPECT_EQ(sdp.getSessionAttribute("encryptalg"), "encrypt3");
    unsigned ssrc[8];
    int count = 8;
    // This scheme has no SSRC list to give, so the call fails even with room for eight entries.
    EXPECT_FALSE(m.getSsrc(ssrc, count));
}

TEST(OXEncrypt3, RoundTripMatchesOpensslAndChecksKey)
{
    COXEncrypt3 sender(""), receiver(""), stranger("");
    OXEncrypt3Config r = v3Record(3, 2, kKey32);
    ASSERT_TRUE(sender.init(&r, 340));
    ASSERT_TRUE(receiver.init(&r, 340));
    OXEncrypt3Config o = v3Record(3, 2, "another key of thirty-two bytes!");
    ASSERT_TRUE(stranger.init(&o, 340));

    const Corsa::CMediaFrame plain = makeFrame('I', 500);
    Corsa::CMediaFrame wire, back;
    ASSERT_TRUE(sender.encode(0, plain, wire));
    const Bytes w = bytesOf(wire), p = bytesOf(plain);
    // The offset counts from the end of the 24-byte frame header, hence the 24 added wherever it
    // indexes the frame. A missing record must stop the test here, before a negative offset is
    // used.
    const int at = findRecord(w, 0xB5);
    ASSERT_GE(at, 0);
    EXPECT_EQ(receiver.checkKey(0, wire), 0);
    EXPECT_LT(stranger.checkKey(0, wire), 0);
    ASSERT_TRUE(receiver.decode(0, wire, back));
    EXPECT_EQ(bytesOf(back), p);
    // A wrong key makes decode fail outright and leave an error text. It does not hand back
    // garbage as if it were a frame.
    EXPECT_FALSE(stranger.decode(0, wire, back));
    std::string error;
    // True asks for the error after a decode; the encode failure in the next test is read with
    // false.
    EXPECT_TRUE(stranger.getError(true, error));
    EXPECT_FALSE(error.empty());

    // Placed after the round trip, so those checks count even on a machine without openssl.
    if (!haveProgram("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl not installed";
    // The whole payload is encrypted (offset 0, length 0): compare it.
    const size_t recordLen = w[24 + at + 1];
    // Byte 22 holds the length of the area between header and payload. If it were 8, the plain
    // payload would start at 24 + 8 = 32. The encrypted frame carries the record in front of its
    // payload, so with a record of 48 bytes its payload would start at 80.
    const size_t payloadBegin = 24 + p[22];
    const Bytes payload(p.begin() + payloadBegin, p.end() - 8);
    // The last 8 bytes are left out on both sides because they are a trailer outside the encrypted
    // range.
    const Bytes encrypted(w.begin() + payloadBegin + recordLen, w.end() - 8);
    // The IV is read from the frame itself, 31 bytes into the record. A fixed one could not match,
    // since encode picks a new IV for each frame.
    const Bytes expected = opensslEnc("aes-256-ofb", reinterpret_cast<const uint8_t*>(kKey32), 32,
                                      &w[24 + at + 31], payload);
    EXPECT_EQ(encrypted, expected);
}

TEST(OXEncrypt3, FrameSelectionAndUnsupportedCipher)
{
    COXEncrypt3 m("");
    OXEncrypt3Config r = v3Record(3, 1, kKey32);
    ASSERT_TRUE(m.init(&r, 340));
    const Corsa::CMediaFrame audio = makeFrame('A', 100, 50);
    Corsa::CMediaFrame out;
    ASSERT_TRUE(m.encode(1, audio, out));  // strategy 1 leaves audio alone
    EXPECT_EQ(bytesOf(out), bytesOf(audio));

    // A stream that asked for encryption never goes out plain: an enctype
    // the version cannot use makes encode fail.
    COXEncrypt3 unusable("");
    OXEncrypt3Config des = v3Record(1, 3, kKey32);
    ASSERT_TRUE(unusable.init(&des, 340));
    // The output still holds the audio frame from the encode above, so finding it empty shows that
    // the failing call cleared it.
    EXPECT_FALSE(unusable.encode(0, makeFrame('I'), out));
    EXPECT_FALSE(out.valid() && out.size() > 0);
    std::string error;
    unusable.getError(false, error);
    EXPECT_FALSE(error.empty());
}

// OFB turns one key and IV into one keystream. If two frames shared an IV, XORing them would
// cancel the keystream, so encoding the same input twice must give different bytes.
TEST(OXEncrypt3, FreshIvPerFrame)
{
    COXEncrypt3 m("");
    OXEncrypt3Config r = v3Record(3, 3, kKey32);
    ASSERT_TRUE(m.init(&r, 340));
    Corsa::CMediaFrame a, b;
    ASSERT_TRUE(m.encode(0, makeFrame('I'), a));
    ASSERT_TRUE(m.encode(0, makeFrame('I'), b));
    EXPECT_NE(bytesOf(a), bytesOf(b));
}

// ---- version 4 -----------------------------------------------------------

// The host's cipher unit: a fixed SM4 key that the test can change.
class CFakeQZCipher : public SecurityUnit::IQZCipher {
public:
    // Does nothing because the cipher is a member of its factory, not a heap object. Deleting it
    // here would corrupt memory.
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFakeQZCipher", 1, 0, 0, "", ""); }
    // The parameters hide the members of the same names, hence this-> on the source side. When no
    // key is available, the buffers stay untouched and only the result tells the caller.
    bool getVideoKey(uint8_t key[videoKeySize], uint8_t keyId[videoKeyIdSize]) override
    {
        if (!available)
            return false;
        std::memcpy(key, this->key, videoKeySize);
        std::memcpy(keyId, this->keyId, videoKeyIdSize);
        return true;
    }
    // Lets a test take the key away while modifiers already hold the unit.
    std::atomic<bool> available{true};
    uint8_t key[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
    // Six characters; the remaining ten bytes are zero and belong to the id, which the test
    // compares over all 16.
    uint8_t keyId[16] = {'v', 'k', '-', '0', '0', '1'};
};

// Each create returns the same member object, so the sender, the receiver and the test share one
// key and one availability switch. The factory must outlive whatever obtained the cipher from it.
class CFakeQZCipherFactory : public SecurityUnit::IQZCipher::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &cipher; }
    CFakeQZCipher cipher;
};

// There is no key in this record, unlike versions 3 and ZLV: it comes from the cipher unit.
OXEncrypt4Config v4Record(uint32_t enctype, uint32_t strategy)
{
    OXEncrypt4Config r{};
    r.enctype = enctype;
    r.strategy = strategy;
    return r;
}

TEST(OXEncrypt4, NeedsTheHostCipherUnit)
{
    COXEncrypt4 m("");
    OXEncrypt4Config r = v4Record(4, 3);
    EXPECT_FALSE(m.init(&r, 79));
    // The size is right this time, so the missing unit is the cause. This holds only while no
    // other test leaves its factory registered, which is why those below unregister.
    EXPECT_FALSE(m.init(&r, 80));  // no "SecurityUnit::QZCipher" registered
}

TEST(OXEncrypt4, RoundTripMatchesOpensslSm4)
{
    CFakeQZCipherFactory factory;
    ASSERT_TRUE(factory.registerFactory(SecurityUnit::IQZCipher::IFactory::iid()));
    {
        // The inner block destroys both modifiers before the factory is unregistered and goes out
        // of scope with the cipher inside it.
        COXEncrypt4 sender(""), receiver("");
        OXEncrypt4Config r = v4Record(4, 3);
        ASSERT_TRUE(sender.init(&r, 80));
        EXPECT_FALSE(sender.init(&r, 80));  // inited already
        ASSERT_TRUE(receiver.init(&r, 80));
        EXPECT_EQ(receiver.checkKey(0, makeFrame('I')), 1);

        const Corsa::CMediaFrame plain = makeFrame('P', 400);
        Corsa::CMediaFrame wire, back;
        ASSERT_TRUE(sender.encode(0, plain, wire));
        const Bytes w = bytesOf(wire), p = bytesOf(plain);
        const int at = findRecord(w, 0xB5);
        ASSERT_GE(at, 0);
        EXPECT_EQ(0, std::memcmp(&w[24 + at + 9], factory.cipher.keyId, 16));  // the VK id names the key
        ASSERT_TRUE(receiver.decode(0, wire, back));
        EXPECT_EQ(bytesOf(back), p);

        // Without a key from the unit nothing goes out.
        factory.cipher.available = false;
        // The same frame was encoded a moment ago, so the unit is asked again after init. The copy
        // in w was taken earlier and is still good for the comparison below, although wire is now
        // emptied.
        EXPECT_FALSE(sender.encode(0, plain, wire));
        EXPECT_FALSE(wire.valid() && wire.size() > 0);
        factory.cipher.available = true;

        if (haveProgram("openssl")) {
            const size_t recordLen = w[24 + at + 1];
            const size_t payloadBegin = 24 + p[22];
            const Bytes payload(p.begin() + payloadBegin, p.end() - 8);
            const Bytes encrypted(w.begin() + payloadBegin + recordLen, w.end() - 8);
            // Same layout as version 3, with the IV 31 bytes into the record, but the key is the
            // 16 bytes held by the fake unit.
            const Bytes expected = opensslEnc("sm4-ofb", factory.cipher.key, 16, &w[24 + at + 31], payload);
            if (!expected.empty()) {  // an openssl without SM4 says nothing here
                EXPECT_EQ(encrypted, expected);
            }
        }
    }
    factory.unregisterFactory(SecurityUnit::IQZCipher::IFactory::iid());
}

TEST(OXEncrypt4, ServiceInitialRecordLeavesItUnconfigured)
{
    CFakeQZCipherFactory factory;
    ASSERT_TRUE(factory.registerFactory(SecurityUnit::IQZCipher::IFactory::iid()));
    {
        COXEncrypt4 m("");
        EXPECT_FALSE(m.init(IStreamModifier::EventProc()));
        ASSERT_TRUE(m.init(IStreamModifier::EventProc(+[](IStreamModifier::EventType, void*) {})));
        // Initial record: enctype 6, strategy 0: frames pass as they are.
        const Corsa::CMediaFrame plain = makeFrame('I');
        Corsa::CMediaFrame out;
        EXPECT_TRUE(m.encode(0, plain, out));
        EXPECT_EQ(bytesOf(out), bytesOf(plain));
        Corsa::CSdpParser sdp;
        m.initSdp(sdp);
        // The scheme is announced in the SDP even though this record leaves frames plain, so the
        // attribute does not prove that frames are encrypted.
        EXPECT_EQ(sdp.getSessionAttribute("encryptalg"), "encrypt4");
    }
    factory.unregisterFactory(SecurityUnit::IQZCipher::IFactory::iid());
}

} // namespace
