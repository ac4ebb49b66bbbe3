#include "support/MissingPeer.h"
#include "FrameBuilder.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/SdpMaker.h"
#include "StreamSink/LocalTalkStreamSink.h"
#include "StreamSink/TalkStreamSinkBase.h"
#include "components/sources/RemoteMediaSink.h"
#include "components/sources/TalkbackDecoder.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Ostrel::Flumen;

namespace {

int ignoreEvent(int, const Corsa::TransformatParameter*) { return 0; }
Corsa::SourceEventProc eventProc() { return Corsa::SourceEventProc(&ignoreEvent); }

// The talkback audio of a test: the G.711 clip as a client would send it.
std::vector<Corsa::CMediaFrame> talkFrames(size_t count)
{
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    const std::string clip = TestSupport::testMediaFile("g711a.wav");
    if (!clip.empty())
        TestSupport::readMediaFrames(clip, frames, error, count);
    return frames;
}

class Talkback : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_decoder = std::make_unique<Host::CTalkbackDecoder>(m_dir.file("talk.raw"));
        m_decoderFactory = std::make_unique<Host::CTalkbackDecoderFactory>(*m_decoder);
        m_decoderFactory->registerFactory(Media::IAudioDec::IFactory::iid());
        m_sinkFactory.registerFactory(IMediaSink::IFactory::iid());
    }
    void TearDown() override
    {
        m_decoderFactory->unregisterFactory(Media::IAudioDec::IFactory::iid());
        m_sinkFactory.unregisterFactory(IMediaSink::IFactory::iid());
    }

    TestSupport::CTempFolder m_dir{"flumen-talk"};
    std::unique_ptr<Host::CTalkbackDecoder> m_decoder;
    std::unique_ptr<Host::CTalkbackDecoderFactory> m_decoderFactory;
    Host::CRemoteMediaSinkFactory m_sinkFactory;
};

struct SinkDeleter {
    void operator()(IStreamSink* s) const
    {
        if (s)
            s->destroy();
    }
};
using SinkPtr = std::unique_ptr<IStreamSink, SinkDeleter>;

std::string backChannelOf(const std::string& sdpText)
{
    const size_t at = sdpText.find("a=control:trackID=5");
    if (at == std::string::npos)
        return "";
    const size_t m = sdpText.rfind("m=", at);
    const size_t next = sdpText.find("m=", at);
    return sdpText.substr(m, next == std::string::npos ? std::string::npos : next - m);
}

} // namespace

TEST_F(Talkback, LocalDecoderGetsFramesInOrder)
{
    auto frames = talkFrames(50);
    if (frames.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    SinkPtr sink(COnvifTalkStreamSinkBase::create("cam/realmonitor?channel=1&subtype=0&level=1"));
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(dynamic_cast<CLocalOnvifTalkStreamSink*>(sink.get()), nullptr);
    Corsa::CMediaFrame none;
    EXPECT_EQ(sink->put(5, frames[0]), -1); // not started
    ASSERT_EQ(sink->init(eventProc()), 0);
    std::string expected;
    for (Corsa::CMediaFrame& f : frames) {
        ASSERT_EQ(sink->put(5, f), 0);
        expected.append(reinterpret_cast<const char*>(f.getBuffer()), f.size());
    }
    EXPECT_EQ(sink->put(5, none), -1);
    EXPECT_EQ(sink->stop(), 0);
    std::string written;
    ASSERT_TRUE(TestSupport::readFile(m_dir.file("talk.raw"), written));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(m_decoder->device(), nullptr); // released by stop
}

TEST_F(Talkback, RemoteSinkGetsFramesInOrder)
{
    auto frames = talkFrames(20);
    if (frames.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const char* content = "cam/realmonitor?channel=3&subtype=0&level=2";
    SinkPtr sink(COnvifTalkStreamSinkBase::create(content));
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(sink->init(eventProc()), 0);
    for (Corsa::CMediaFrame& f : frames)
        ASSERT_EQ(sink->put(5, f), 0);
    const auto sinks = m_sinkFactory.sinks();
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_EQ(sinks[0]->content(), content);
    const auto got = sinks[0]->received();
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].mediaIndex, 5);
        EXPECT_EQ(got[i].bytes, std::vector<uint8_t>(frames[i].getBuffer(), frames[i].getBuffer() + frames[i].size()));
    }
    Corsa::CSdpParser sdp;
    sink->initTalkSdp(sdp);
    EXPECT_NE(sdp.getStream().find("a=rtpmap:0 PCMU/8000"), std::string::npos) << sdp.getStream();
}

TEST_F(Talkback, EncryptedStreamNeedsItsLiveSource)
{
    EXPECT_EQ(COnvifTalkStreamSinkBase::create("cam/realmonitor?channel=1&encrypt=2"), nullptr);
    EXPECT_EQ(COnvifTalkStreamSinkBase::create(nullptr), nullptr);
    SinkPtr plain(COnvifTalkStreamSinkBase::create("cam/realmonitor?channel=1&encrypt=5"));
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->init(eventProc()), 0);
    auto frame = StreamSourceTest::toMediaFrame(StreamSourceTest::makeFrameBytes(0xF0, 0, {0x83, 1, 14, 2}, {1, 2}), 'A');
    EXPECT_EQ(plain->put(5, frame), 0);
}

TEST_F(Talkback, SetOptionChecksTheRecord)
{
    SinkPtr sink(CLocalOnvifTalkStreamSink::create("x"));
    auto* base = dynamic_cast<COnvifTalkStreamSinkBase*>(sink.get());
    ASSERT_NE(base, nullptr);
    const uint32_t two = 2;
    sink->setOption(0, nullptr, 4);
    sink->setOption(3, &two, sizeof(two));
    EXPECT_EQ(base->decDescribe(), 1u);
    const uint8_t shortRecord = 2;
    sink->setOption(0, &shortRecord, 1);
    EXPECT_EQ(base->decDescribe(), 1u);
    sink->setOption(0, &two, sizeof(two));
    EXPECT_EQ(base->decDescribe(), 2u);
}

TEST_F(Talkback, LocalSinkDescribesItsDecoder)
{
    SinkPtr sink(CLocalOnvifTalkStreamSink::create("x"));
    Corsa::CSdpParser sdp;
    sink->initTalkSdp(sdp); // no decoder yet: nothing
    EXPECT_EQ(sdp.getMediaTotal(), 0);
    ASSERT_EQ(sink->init(eventProc()), 0);
    sink->initTalkSdp(sdp);
    EXPECT_NE(sdp.getStream().find("a=rtpmap:8 PCMA/8000"), std::string::npos) << sdp.getStream();
    const uint32_t all = 2;
    sink->setOption(0, &all, sizeof(all));
    sink->initTalkSdp(sdp); // rewrites the same media
    EXPECT_EQ(sdp.getMediaTotal(), 1);
    const std::string text = sdp.getStream();
    EXPECT_NE(text.find("m=audio 0 RTP/AVP 8 0"), std::string::npos) << text;
    EXPECT_NE(text.find("a=rtpmap:0 PCMU/8000"), std::string::npos) << text;
}

TEST(BackChannelSdp, FormsAndPayloadNumbers)
{
    auto config = [](const char* name, int freq) {
        Json::Value c;
        c["Compression"] = name;
        c["Frequency"] = freq;
        return c;
    };
    struct Case {
        const char* name;
        std::vector<Json::Value> configs;
        uint32_t form;
        const char* mline;
        std::vector<const char*> rtpmaps;
    } cases[] = {
        {"pcma preferred", {config("PCMU", 8000), config("G711", 8000)}, 2, "m=audio 0 RTP/AVP 8 0",
         {"a=rtpmap:8 PCMA/8000", "a=rtpmap:0 PCMU/8000"}},
        {"duplicates first", {config("G726-32", 8000), config("AAC", 8000)}, 2, "m=audio 0 RTP/AVP 97 100",
         {"a=rtpmap:97 G726-32/8000", "a=rtpmap:100 MPEG4-GENERIC/8000"}},
        {"duplicates last", {config("G726-32", 8000), config("AAC", 8000)}, 3, "m=audio 0 RTP/AVP 100 97",
         {"a=rtpmap:100 MPEG4-GENERIC/8000", "a=rtpmap:97 G726-32/8000"}},
        {"rate rows", {config("ADPCM", 16000), config("ADPCM", 11025)}, 2, "m=audio 0 RTP/AVP 6 5",
         {"a=rtpmap:6 DVI4/16000", "a=rtpmap:5 DVI4/11025"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinkPtr sink(CLocalOnvifTalkStreamSink::create("x"));
        auto* base = dynamic_cast<COnvifTalkStreamSinkBase*>(sink.get());
        Json::Value configs(Json::arrayValue);
        for (const Json::Value& v : c.configs)
            configs.append(v);
        Corsa::CSdpParser sdp;
        base->initSdpDec(configs, sdp, c.form);
        const std::string media = backChannelOf(sdp.getStream());
        EXPECT_NE(media.find(c.mline), std::string::npos) << media;
        size_t last = 0;
        for (const char* r : c.rtpmaps) {
            const size_t at = media.find(r);
            ASSERT_NE(at, std::string::npos) << r << "\n" << media;
            EXPECT_GE(at, last) << r;
            last = at;
        }
        EXPECT_NE(media.find("a=sendonly"), std::string::npos);
    }
}

TEST(BackChannelSdp, NothingWhenNoCodecIsKnown)
{
    SinkPtr sink(CLocalOnvifTalkStreamSink::create("x"));
    auto* base = dynamic_cast<COnvifTalkStreamSinkBase*>(sink.get());
    Corsa::CSdpParser sdp;
    Json::Value object(Json::objectValue);
    object["Compression"] = "PCMA";
    object["Frequency"] = 8000;
    base->initSdpDec(object, sdp, 2); // not an array
    EXPECT_EQ(sdp.getMediaTotal(), 0);
    Json::Value bad;
    bad["Compression"] = "nonsense";
    bad["Frequency"] = 8000;
    base->initSdpTalkConfig(bad, sdp);
    EXPECT_EQ(sdp.getMediaTotal(), 0);
    Json::Value badList(Json::arrayValue);
    badList.append(bad);
    base->initSdpDec(badList, sdp, 3);
    EXPECT_EQ(sdp.getMediaTotal(), 0);

    // An SDP that has a back channel already gets it rewritten, not a second one.
    CSdpMaker maker;
    ASSERT_EQ(maker.init(), 0);
    AudioEncodeInfo aac;
    aac.tracks[0].encodeType = 26;
    aac.tracks[0].sampleRate = 16000;
    ASSERT_EQ(maker.init_backchannel_audio_sdp(aac), 0);
    base->initSdpTalkConfig(object, *maker.getSdpParser());
    EXPECT_EQ(maker.getSdpParser()->getMediaTotal(), 1);
    const std::string text = maker.getSdpParser()->getStream();
    EXPECT_NE(text.find("m=audio 0 RTP/AVP 8"), std::string::npos) << text;
    EXPECT_NE(text.find("a=rtpmap:8 PCMA/8000"), std::string::npos) << text;
    EXPECT_EQ(text.find("MPEG4-GENERIC"), std::string::npos) << text;
}

namespace {

// A stream's modifier as the live source registers it: its key check and
// decode answers are the test's.
class CFakeModifier : public IStreamModifier {
public:
    int keyAnswer = 0;
    bool decodeAnswer = true;
    int checks = 0;
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CFakeModifier", 1, 0, 0, "", ""); }
    int addRef() override { return 1; }
    int release() override { return 1; }
    int checkKey(int, const Corsa::CMediaFrame&) override
    {
        ++checks;
        return keyAnswer;
    }
    bool decode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override
    {
        out = decodeAnswer ? in : Corsa::CMediaFrame();
        return decodeAnswer;
    }
    bool getError(bool, std::string& text) override
    {
        text = "bad block";
        return true;
    }
};

struct EventLog {
    std::vector<int> events;
    std::string lastText;
    int onEvent(int event, const Corsa::TransformatParameter* record)
    {
        events.push_back(event);
        lastText = record ? record->text : "";
        return 0;
    }
};

} // namespace

TEST_F(Talkback, DecryptsWithTheLiveStreamsModifier)
{
    auto frames = talkFrames(3);
    if (frames.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const char* content = "cam/realmonitor?channel=1&subtype=0&encrypt=2";
    CFakeModifier modifier;
    CStreamModifierHelper::instance().setDecodeInfo(content, &modifier, StreamModifierPtr(&modifier, nullptr));
    {
        // A key that does not match on the first frame drops every frame.
        modifier.keyAnswer = -1;
        SinkPtr sink(COnvifTalkStreamSinkBase::create(content));
        ASSERT_NE(sink, nullptr);
        ASSERT_EQ(sink->init(eventProc()), 0);
        for (Corsa::CMediaFrame& f : frames)
            EXPECT_EQ(sink->put(5, f), -1);
        EXPECT_EQ(modifier.checks, 1);
    }
    {
        modifier.keyAnswer = 1; // nothing to check
        modifier.decodeAnswer = false;
        SinkPtr sink(COnvifTalkStreamSinkBase::create(content));
        EventLog log;
        ASSERT_EQ(sink->init(Corsa::SourceEventProc(&EventLog::onEvent, &log)), 0);
        EXPECT_EQ(sink->put(5, frames[0]), -1);
        ASSERT_EQ(log.events, std::vector<int>{27});
        EXPECT_EQ(log.lastText, "bad block");
        modifier.decodeAnswer = true;
        EXPECT_EQ(sink->put(5, frames[1]), 0);
    }
    CStreamModifierHelper::instance().clearDecodeInfo(content, &modifier);
}
