// The media-adapter factory, and the MIKEY client adapter against our own
// MIKEY frame encryption on the server side.
#include "MediaAdapter/ClientEncryptCreater.h"
#include "MediaAdapter/MediaAdapterComponent.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "MediaAdapter/MikeyAdapter.h"
#include "MediaAdapter/MikeyAdapterParameter.h"
#include "StreamSource/MikeyEncryptModifier.h"
#include "StreamSource/StreamEncryptSettings.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/MediaAdapterComponents.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using namespace Ostrel::Flumen;
using namespace StreamCryptTest;

// Counts destroyed adapters over the whole process, so tests compare it with a value read
// beforehand, not with zero.
std::atomic<int> g_deleted{0};

// Carries a number that tells which component made it, and reports its own destruction through the
// counter.
class CMarkedAdapter : public Corsa::IMediaAdapter {
public:
    explicit CMarkedAdapter(int kind) : kind(kind) {}
    ~CMarkedAdapter() override { ++g_deleted; }
    int kind;
};

class CFakeAdapterComponent : public IMediaAdapterComponent {
public:
    explicit CFakeAdapterComponent(int kind) : m_kind(kind) {}
    // Valid only for objects made with new, as the factory below does. An instance on the stack
    // must not be destroyed this way.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFakeAdapterComponent", 1, 0, 0, "", ""); }
    Corsa::ITransformat* createTransformat(int, int) override { return nullptr; }
    // The new adapter belongs to the caller. In the test it ends through destoryMediaAdapter,
    // which the deletion counter confirms.
    Corsa::IMediaAdapter* createMediaAdapter() override { return new CMarkedAdapter(m_kind); }

private:
    int m_kind;
};

class CFakeAdapterComponentFactory : public Component::IFactoryUnknown {
public:
    explicit CFakeAdapterComponentFactory(int kind) : m_kind(kind) {}
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return new CFakeAdapterComponent(m_kind); }

private:
    int m_kind;
};

// Gives -1 for null as well as for an adapter of another type, since dynamic_cast of a null
// pointer is null. A failed creation therefore shows as a wrong kind and not as a crash.
int kindOf(Corsa::IMediaAdapter* adapter)
{
    auto* marked = dynamic_cast<CMarkedAdapter*>(adapter);
    return marked ? marked->kind : -1;
}

TEST(MediaAdapterFactory, ChoosesMakerByTableOrder)
{
    CFakeAdapterComponentFactory rtmp(1), flv(2);
    // The names have to be exactly those the media-adapter factory looks up. The kinds 1 and 2
    // then show which component was chosen.
    ASSERT_TRUE(rtmp.registerFactory("Flumen.RtmpSteamComponent"));
    ASSERT_TRUE(flv.registerFactory("Flumen.FlvSteamComponent"));
    CMediaAdapterFactory& factory = CMediaAdapterFactory::instance();

    Corsa::IMediaAdapter* a = factory.createMediaAdapter("rtmp://host/app?from=http://x/", 0);
    EXPECT_EQ(kindOf(a), 1);
    Corsa::IMediaAdapter* b = factory.createMediaAdapter("x?http://host/live.flv", 0);
    EXPECT_EQ(kindOf(b), 2);
    // A URL whose component is not registered gives null, as does a type that is not known, such
    // as 7 below.
    EXPECT_EQ(factory.createMediaAdapter("ws://host/x", 0), nullptr);
    EXPECT_EQ(factory.createMediaAdapter("websocket://host/x", 0), nullptr);  // no such component
    EXPECT_EQ(factory.createMediaAdapter("rtmp://host/x", 1), nullptr);       // type 1 needs encrypt=1
    EXPECT_EQ(factory.createMediaAdapter("rtmp://host/x", 7), nullptr);

    // Read before the first release, so that the counts below are differences: one after the first
    // adapter, two after the second.
    const int before = g_deleted;
    factory.destoryMediaAdapter(a);
    EXPECT_EQ(g_deleted, before + 1);
    EXPECT_FALSE(factory.isRegistered(a));
    factory.destoryMediaAdapter(b);
    factory.destoryMediaAdapter(nullptr);
    // Not made here: left alone.
    CMarkedAdapter foreign(9);
    // This adapter lives on the stack, so deleting it would be an error. The count stays at before
    // + 2; its own destructor adds one only when the test ends.
    factory.destoryMediaAdapter(&foreign);
    EXPECT_EQ(g_deleted, before + 2);
    // Both factories are local objects, so they have to be taken out of the registry before they
    // go out of scope.
    rtmp.unregisterFactory("Flumen.RtmpSteamComponent");
    flv.unregisterFactory("Flumen.FlvSteamComponent");
}

TEST(MediaAdapterFactory, ClientEncryptAdapterEndsThroughFactory)
{
    // Has to run before the creation below, which needs the client encryption component.
    initFlumenOXEncryptClientComponent();
    CMediaAdapterFactory& factory = CMediaAdapterFactory::instance();
    Corsa::IMediaAdapter* adapter = factory.createMediaAdapter("rtsp://cam/live?ch=1&encrypt=1", 1);
    ASSERT_NE(dynamic_cast<CMikeyAdapter*>(adapter), nullptr);
    EXPECT_TRUE(factory.isRegistered(adapter));
    // Ending the adapter through its own destroy also takes it off the factory's list. Afterwards
    // the pointer serves only as a value to look up and must not be used as an object.
    adapter->destroy();
    EXPECT_FALSE(factory.isRegistered(adapter));
}

// ---- MIKEY client adapter ------------------------------------------------

const IStreamModifier::EventProc kProc(+[](IStreamModifier::EventType, void*) {});

// Runs a real server-side modifier once per test and keeps what a client would receive: the SDP
// text, the SSRCs and the channel numbers. Tests change these members and then build a parameter
// from them.
class MikeyAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&m_config, 0, sizeof(m_config));
        m_config.Level = 1;
        m_config.keyType = 0;
        std::strcpy(m_config.psk, "adapter psk");
        m_config.psklen = uint32_t(std::strlen(m_config.psk));
        // The record must be in the settings before init, because the server takes its
        // configuration from there.
        CStreamEncryptSettings::instance().set(m_config);
        ASSERT_TRUE(m_server.init(kProc));
        Corsa::CSdpParser sdp;
        sdp.addMedia("video", 0, 0, "RTP/AVP", "96", 0);
        sdp.addMedia("audio", 0, 0, "RTP/AVP", "8", 1);
        // The return value is the position of the media in the SDP, needed for the attribute on
        // the next line. It is not the track id, which is 5.
        const int back = sdp.addMedia("audio", 0, 0, "RTP/AVP", "8", 5);
        sdp.addAttributeToMedia(back, "sendonly", "");
        ASSERT_TRUE(m_server.initSdp(sdp));
        // Taken after initSdp, so that the text includes the key message the adapter needs.
        m_sdp = sdp.getStream();
        int count = 8;
        ASSERT_TRUE(m_server.getSsrc(m_ssrc, count));
        // The second value is the interleaved channel, twice the track id: tracks 0, 1 and 5 use
        // channels 0, 2 and 10. SSRCs are indexed by track id, so the third entry takes index 5,
        // not 2.
        m_media = {{m_ssrc[0], 0, 0}, {m_ssrc[1], 2, 1}, {m_ssrc[5], 10, 2}};
    }
    // gtest runs this even when an ASSERT ends a test early, so the shared settings do not leak
    // into the next one.
    void TearDown() override { CStreamEncryptSettings::instance().restoreDefaults(); }

    // The result only points into the fixture. Change m_media, m_sdp or m_config first and call
    // this afterwards, because assigning to m_sdp can invalidate the pointer from c_str().
    CMikeyAdapterParameter parameter()
    {
        CMikeyAdapterParameter p;
        p.media = &m_media;
        p.sdp = m_sdp.c_str();
        p.config = &m_config;
        return p;
    }

    static Corsa::CMediaFrame header(uint8_t channel, uint32_t length)
    {
        // Six bytes: the dollar sign, the channel and a four-byte length, high byte first. A
        // length of 700 is written as 00 00 02 BC.
        const Bytes h = {'$', channel, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                         uint8_t(length)};
        return toFrame(h, 0);
    }

    PWQTEncryptConfig m_config{};
    COXEncrypt m_server{""};
    std::string m_sdp;
    unsigned m_ssrc[8] = {};
    std::vector<CMikeyAdapterParameter::SetupMedia> m_media;
};

TEST_F(MikeyAdapter, DecryptsWhatTheServerEncrypts)
{
    CMikeyAdapter adapter;
    CMikeyAdapterParameter p = parameter();
    ASSERT_EQ(adapter.setParameter(&p), 0);
    // The mode is chosen per track from the SDP and the level: video is decrypted, forward audio
    // is copied, and the back channel is encrypted whole.
    EXPECT_EQ(adapter.modeOf(0), CMikeyAdapter::modeDecryptKey);
    EXPECT_EQ(adapter.modeOf(1), CMikeyAdapter::modeCopyIn);  // no "encrypt" attribute below level 3
    EXPECT_EQ(adapter.modeOf(5), CMikeyAdapter::modeEncryptAll);

    const Corsa::CMediaFrame plain = makeFrame('I', 700);
    Corsa::CMediaFrame wire;
    ASSERT_TRUE(m_server.encode(0, plain, wire));

    // A header alone, then the frame: header first with the decrypted length.
    Corsa::CMediaFrame h = header(0, uint32_t(wire.size()));
    // Zero means the header was taken but nothing is ready. It is held back because its length
    // must change once the frame is decrypted.
    EXPECT_EQ(adapter.put(0, h), 0);
    ASSERT_EQ(adapter.put(0, wire), 1);
    Corsa::CMediaFrame out;
    // get returns 0 for a header, 1 for a frame and -1 when the queue is empty, so a reader must
    // tell the first two apart by the result.
    ASSERT_EQ(adapter.get(0, out), 0);
    const Bytes hb = bytesOf(out);
    ASSERT_EQ(hb.size(), 6u);
    // The header went in with the encrypted size and comes out with the plain one, which is
    // smaller by what the encryption added.
    EXPECT_EQ(uint32_t(hb[2] << 24 | hb[3] << 16 | hb[4] << 8 | hb[5]), uint32_t(plain.size()));
    ASSERT_EQ(adapter.get(0, out), 1);
    EXPECT_EQ(bytesOf(out), bytesOf(plain));
    EXPECT_EQ(adapter.get(0, out), -1);

    // Inline header: dropped on the receiving side.
    Bytes inlined = bytesOf(header(0, uint32_t(wire.size())));
    const Bytes w = bytesOf(wire);
    inlined.insert(inlined.end(), w.begin(), w.end());
    Corsa::CMediaFrame inlineFrame = toFrame(inlined, 'I');
    ASSERT_EQ(adapter.put(0, inlineFrame), 1);
    ASSERT_EQ(adapter.get(0, out), 1);
    EXPECT_EQ(bytesOf(out), bytesOf(plain));
}

TEST_F(MikeyAdapter, BackChannelAudioReachesTheServer)
{
    CMikeyAdapter adapter;
    CMikeyAdapterParameter p = parameter();
    ASSERT_EQ(adapter.setParameter(&p), 0);
    const Corsa::CMediaFrame talk = makeFrame('A', 160);
    // Channel 10 belongs to track 5, the track passed to put.
    Bytes inlined = bytesOf(header(10, uint32_t(talk.size())));
    const Bytes t = bytesOf(talk);
    inlined.insert(inlined.end(), t.begin(), t.end());
    Corsa::CMediaFrame frame = toFrame(inlined, 'A');
    ASSERT_EQ(adapter.put(5, frame), 1);
    Corsa::CMediaFrame out;
    ASSERT_EQ(adapter.get(5, out), 1);
    const Bytes o = bytesOf(out);
    ASSERT_GT(o.size(), 6u);
    EXPECT_EQ(o[0], '$');
    // The length was rewritten for the encrypted frame, so it equals whatever follows the six
    // header bytes.
    EXPECT_EQ(uint32_t(o[2] << 24 | o[3] << 16 | o[4] << 8 | o[5]), uint32_t(o.size() - 6));
    // The header has to be cut off first, since the server decodes the bare frame.
    Corsa::CMediaFrame encrypted = toFrame(Bytes(o.begin() + 6, o.end()), 'A'), back;
    EXPECT_NE(bytesOf(encrypted), t);
    ASSERT_TRUE(m_server.decode(5, encrypted, back));
    EXPECT_EQ(bytesOf(back), t);

    // Header kept as the frame's ext head: it comes back with the new length.
    Corsa::CMediaFrame withExt = talk;
    const Bytes h = bytesOf(header(10, uint32_t(talk.size())));
    Stream::CMediaFrame ext(6);
    ext.append(h.data(), 6);
    withExt.setExtHead(ext);
    // A header supplied as ext head is returned as ext head, so out holds only the encrypted frame
    // and its size can be compared directly with the length field.
    ASSERT_EQ(adapter.put(5, withExt), 1);
    ASSERT_EQ(adapter.get(5, out), 1);
    const Stream::CMediaFrame& head = out.getExtHead();
    ASSERT_TRUE(head.valid());
    const uint8_t* hp = head.getBuffer();
    EXPECT_EQ(uint32_t(hp[2] << 24 | hp[3] << 16 | hp[4] << 8 | hp[5]), uint32_t(out.size()));
    // Neither inline nor ext head: refused.
    Corsa::CMediaFrame bare = talk;
    EXPECT_EQ(adapter.put(5, bare), -1);
}

TEST_F(MikeyAdapter, WithoutAudioEncryptTheBackChannelIsPlain)
{
    std::string sdp = m_sdp;
    // Both names are 13 characters long, so the rest of the text keeps its position. The loop ends
    // because the replacement does not contain the name searched for.
    for (size_t at; (at = sdp.find("audio-encrypt")) != std::string::npos;)
        sdp.replace(at, 13, "audio-other00");
    m_sdp = sdp;
    CMikeyAdapter adapter;
    CMikeyAdapterParameter p = parameter();
    ASSERT_EQ(adapter.setParameter(&p), 0);
    EXPECT_EQ(adapter.modeOf(5), CMikeyAdapter::modeCopyOut);
    Corsa::CMediaFrame talk = makeFrame('A', 100), out;
    // In this mode a frame without any header is accepted, whereas the encrypting mode above
    // refuses it.
    ASSERT_EQ(adapter.put(5, talk), 1);
    ASSERT_EQ(adapter.get(5, out), 1);
    EXPECT_EQ(bytesOf(out), bytesOf(talk));
}

TEST_F(MikeyAdapter, RefusalsAndPassThrough)
{
    {
        CMikeyAdapter adapter;
        EXPECT_EQ(adapter.setParameter(nullptr), -1);
        CMikeyAdapterParameter p = parameter();
        p.sdp = nullptr;
        EXPECT_EQ(adapter.setParameter(&p), -1);
    }
    {
        // Level 0: nothing to do, frames pass as they are.
        m_config.Level = 0;
        CMikeyAdapter adapter;
        CMikeyAdapterParameter p = parameter();
        EXPECT_EQ(adapter.setParameter(&p), 0);
        Corsa::CMediaFrame f = makeFrame('I'), out;
        ASSERT_EQ(adapter.put(0, f), 1);
        ASSERT_EQ(adapter.get(0, out), 1);
        EXPECT_EQ(bytesOf(out), bytesOf(f));
        // The blocks share one fixture, so each change has to be undone before the next block
        // relies on the normal values.
        m_config.Level = 1;
    }
    {
        std::strcpy(m_config.psk, "wrong psk");
        m_config.psklen = 9;
        CMikeyAdapter adapter;
        CMikeyAdapterParameter p = parameter();
        // A pre-shared key that does not fit gives -2, apart from the -1 for unusable parameters,
        // so a caller can tell the two cases.
        EXPECT_EQ(adapter.setParameter(&p), -2);
        std::strcpy(m_config.psk, "adapter psk");
        m_config.psklen = uint32_t(std::strlen(m_config.psk));
    }
    {
        // Channel 16 would be track 16 / 2 = 8, one past the last valid track, 7. One bad entry
        // makes the whole call fail although the three before it are good.
        m_media.push_back({1, 16, 0});
        CMikeyAdapter adapter;
        CMikeyAdapterParameter p = parameter();
        EXPECT_EQ(adapter.setParameter(&p), -1);
        m_media.pop_back();
    }
    {
        m_sdp = "not an sdp";
        CMikeyAdapter adapter;
        CMikeyAdapterParameter p = parameter();
        EXPECT_EQ(adapter.setParameter(&p), -1);
    }
    // setParameter is not called on this one: the track range and empty frames are refused without
    // any configuration.
    CMikeyAdapter adapter;
    Corsa::CMediaFrame f = makeFrame('I'), out, empty;
    EXPECT_EQ(adapter.put(-1, f), -1);
    EXPECT_EQ(adapter.put(8, f), -1);
    EXPECT_EQ(adapter.put(0, empty), -1);
    Corsa::CMediaFrame sized(16);  // room but no bytes
    EXPECT_EQ(adapter.put(0, sized), -1);
    EXPECT_EQ(adapter.get(8, out), -1);
    EXPECT_EQ(adapter.get(0, out), -1);
}

TEST_F(MikeyAdapter, CorruptFrameIsAnError)
{
    CMikeyAdapter adapter;
    CMikeyAdapterParameter p = parameter();
    ASSERT_EQ(adapter.setParameter(&p), 0);
    // Track 0 is in decrypting mode here, so bytes that do not form a frame are an error and are
    // not passed through.
    Corsa::CMediaFrame junk = toFrame(pattern(50), 'I');
    EXPECT_EQ(adapter.put(0, junk), -1);
}

} // namespace
