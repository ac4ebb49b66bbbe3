// The live, playback and push sources and the sink base against fake host
// components fed the test clips' private frames; the media-session
// components' sharing of multicast objects.
#include "Component/Component.h"
#include "Corsa/Events.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/HttpOxHostInterfaces.h"
#include "Flumen/HttpOxMediaInterfaces.h"
#include "Flumen/IStreamModifier.h"
#include "Flumen/SdpMaker.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"
#include "Http/HttpOx/Server/MulticastSession.h"
#include "Http/HttpOx/StreamSink/HttpStreamSinkBase.h"
#include "Http/HttpOx/StreamSource/HttpLiveStreamSource.h"
#include "Http/HttpOx/StreamSource/HttpPushStreamSource.h"
#include "Http/HttpOx/StreamSource/HttpVodStreamSource.h"
#include "StreamSource/StreamModifierHelper.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Ostrel::Flumen;

// ------------------------------------------------------------ clip

struct Clip {
    std::vector<Corsa::CMediaFrame> frames;
    VideoEncodeInfo video;
    AudioEncodeInfo audio;
};

bool loadClip(Clip& clip, size_t maxFrames = 200)
{
    const std::string path = TestSupport::testMediaFile("h264_aac.mp4");
    if (path.empty()) return false;
    std::string error;
    if (!TestSupport::readMediaFrames(path, clip.frames, error, maxFrames)) {
        ADD_FAILURE() << error;
        return false;
    }
    CSdpMaker maker;
    clip.audio.channelCount = 1;
    clip.audio.tracks[0].configured = 1;
    for (Corsa::CMediaFrame& f : clip.frames) {
        if (clip.video.valid == 0 && f.getType() == Corsa::FrameType::videoI) {
            maker.init_video_encode_info(f, clip.video);
        }
        if (clip.audio.valid == 0 && f.getType() == Corsa::FrameType::audio) {
            maker.init_audio_encode_info(f, clip.audio);
        }
    }
    return clip.video.valid != 0;
}

// ------------------------------------------------------------ fake live host

struct LiveHostLog {
    std::mutex mutex;
    std::vector<std::string> contents;
    std::vector<int> enables;
    std::vector<int> disables;
    int starts = 0;
    int stops = 0;
    bool refuseStart = false;
    bool asyncSdp = false;
    HttpOxSdpProc sdpProc;
    HttpOxFrameProc frameProc;
    Clip* clip = nullptr;
};
LiveHostLog* g_live = nullptr;

class CFakeLiveStream : public IHttpLiveStream {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {}; }
    bool start(const HttpOxFrameProc& proc) override
    {
        std::lock_guard<std::mutex> lock(g_live->mutex);
        ++g_live->starts;
        if (g_live->refuseStart) return false;
        g_live->frameProc = proc;
        return true;
    }
    int stop(const HttpOxFrameProc&) override
    {
        std::lock_guard<std::mutex> lock(g_live->mutex);
        ++g_live->stops;
        g_live->frameProc = HttpOxFrameProc();
        return 0;
    }
    bool setIFrame() override { return true; }
    void getTalkAudioEncode(AudioEncodeInfo&) override {}
    bool initAsynSdp(const HttpOxSdpProc& proc) override
    {
        g_live->sdpProc = proc;
        return g_live->asyncSdp;
    }
    bool getMediaEncode(VideoEncodeInfo& video, AudioEncodeInfo& audio) override
    {
        if (g_live->clip == nullptr) return false;
        video = g_live->clip->video;
        audio = g_live->clip->audio;
        return true;
    }
    void enableOneMedia(int index, int) override
    {
        std::lock_guard<std::mutex> lock(g_live->mutex);
        g_live->enables.push_back(index);
    }
    void disableOneMedia(int index, void*) override
    {
        std::lock_guard<std::mutex> lock(g_live->mutex);
        g_live->disables.push_back(index);
    }
    bool getStreamState(int& state) override
    {
        state = 0;
        return true;
    }
    void getStreamInfo(int, Json::Value&) override {}
    bool resume() override { return true; }
    void getTraceInfo(std::string&) override {}
    void getTalkVideoEncode(VideoEncodeInfo&) override {}
    void setEventProc(const HttpOxEventProc&) override {}
    int streamControl(const Json::Value&) override { return 0; }
    int setOption(int, const void*, unsigned int) override { return 0; }
};

class CFakeLiveFactory : public IHttpLiveStream::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    IHttpLiveStream* create(const std::string& content) override
    {
        std::lock_guard<std::mutex> lock(g_live->mutex);
        g_live->contents.push_back(content);
        return new CFakeLiveStream();
    }
};

// Events and frames a source hands its media session.
struct SessionSide {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> events;
    std::vector<int> kinds;
    std::vector<std::pair<int, Corsa::CMediaFrame>> frames;
    int onEvent(int event, const Corsa::TransformatParameter* p)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(event, p != nullptr ? std::string(p->text) : std::string());
        kinds.push_back(p != nullptr ? p->type : -1);
        return 0;
    }
    int onFrame(int index, Corsa::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.emplace_back(index, frame);
        return 0;
    }
    Corsa::SourceEventProc eventProc() { return Corsa::SourceEventProc(&SessionSide::onEvent, this); }
    Corsa::SourceFrameProc frameProc() { return Corsa::SourceFrameProc(&SessionSide::onFrame, this); }
};

class HttpOxLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_live = &m_log;
        ASSERT_TRUE(m_factory.registerFactory(IHttpLiveStream::IFactory::iid()));
        CHttpOxConfig::instance().resetForTest();
    }
    void TearDown() override
    {
        m_factory.unregisterFactory(IHttpLiveStream::IFactory::iid());
        CHttpOxConfig::instance().resetForTest();
        g_live = nullptr;
    }
    void feed(const Clip& clip)
    {
        HttpOxFrameProc proc;
        {
            std::lock_guard<std::mutex> lock(m_log.mutex);
            proc = m_log.frameProc;
        }
        ASSERT_FALSE(proc.empty());
        for (const Corsa::CMediaFrame& f : clip.frames) {
            Corsa::CMediaFrame copy = f;
            proc(f.getType() == Corsa::FrameType::audio ? 1 : 0, copy);
        }
    }
    LiveHostLog m_log;
    CFakeLiveFactory m_factory;
};

TEST_F(HttpOxLiveTest, SdpFromTheHostsEncodingAndFramesFfprobeReads)
{
    Clip clip;
    if (!loadClip(clip)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    m_log.clip = &clip;
    Corsa::ILiveStreamSource* source = CHttpLiveStreamSource::create("channel=1&subtype=0");
    ASSERT_NE(source, nullptr);
    SessionSide side;
    ASSERT_EQ(source->init(side.eventProc()), 0);
    ASSERT_GE(side.events.size(), 2u);
    EXPECT_EQ(side.events[0].first, Corsa::streamEventInitSdpSuccess);
    EXPECT_EQ(side.events[1].first, Corsa::streamEventSourceReady);
    EXPECT_EQ(side.kinds[0], 2);
    Corsa::CSdpParser sdp;
    ASSERT_GE(sdp.attach(side.events[0].second.c_str()), 0);
    EXPECT_EQ(sdp.getSessionAttribute("range"), "npt=now-");
    bool h264 = false;
    bool aac = false;
    std::vector<int> tracks;
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        tracks.push_back(Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i)));
        const std::string rtpmap = sdp.getMediaAttrByIndex(i, "rtpmap");
        h264 = h264 || rtpmap.find("H264/90000") != std::string::npos;
        if (rtpmap.find("MPEG4-GENERIC") != std::string::npos || rtpmap.find("AAC") != std::string::npos) {
            aac = sdp.getMediaAttrByIndex(i, "fmtp").find("mode=AAC-hbr") != std::string::npos;
        }
    }
    EXPECT_TRUE(h264) << side.events[0].second;
    EXPECT_TRUE(aac) << side.events[0].second;
    EXPECT_EQ(tracks, (std::vector<int>{0, 1, 2, 3, 4, 5, 6})) << side.events[0].second;

    ASSERT_EQ(source->start(side.frameProc()), 0);
    feed(clip);
    source->stop();
    source->destroy();
    ASSERT_EQ(side.frames.size(), clip.frames.size());
    std::vector<Corsa::CMediaFrame> delivered;
    for (auto& [index, frame] : side.frames) {
        EXPECT_EQ(index, frame.getType() == Corsa::FrameType::audio ? 1 : 0);
        delivered.push_back(frame);
    }
    if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    TestSupport::CTempFolder folder("httpox-live");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(delivered, folder.file("out.mp4"), error)) << error;
    Json::Value probe;
    ASSERT_TRUE(TestSupport::probeFile(folder.file("out.mp4"), probe));
    std::vector<std::string> codecs;
    for (const Json::Value& s : probe["streams"]) codecs.push_back(s["codec_name"].asString());
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264"), codecs.end());
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac"), codecs.end());
}

TEST_F(HttpOxLiveTest, MediaCountsReachTheHostAtTheEdgesOnly)
{
    Corsa::ILiveStreamSource* source = CHttpLiveStreamSource::create("channel=2");
    EXPECT_EQ(source->disableOneMedia(0), 0);
    EXPECT_TRUE(m_log.disables.empty()) << "a disable at 0 is ignored";
    source->enableOneMedia(0);
    source->enableOneMedia(0);
    source->disableOneMedia(0);
    EXPECT_EQ(m_log.enables, std::vector<int>{0});
    EXPECT_TRUE(m_log.disables.empty());
    source->disableOneMedia(0);
    EXPECT_EQ(m_log.disables, std::vector<int>{0});
    source->enableOneMedia(0);
    EXPECT_EQ(m_log.enables, (std::vector<int>{0, 0})) << "the next enable reaches the host again";
    EXPECT_EQ(source->enableOneMedia(8), -1);
    EXPECT_EQ(source->disableOneMedia(-1), -1);
    source->destroy();
}

TEST_F(HttpOxLiveTest, StartRetriesAfterTheHostRefusedAndEndWithoutStop)
{
    Clip clip;
    if (!loadClip(clip, 10)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    m_log.clip = &clip;
    Corsa::ILiveStreamSource* source = CHttpLiveStreamSource::create("channel=3");
    SessionSide side;
    EXPECT_EQ(source->start(side.frameProc()), -1) << "refused before init";
    ASSERT_EQ(source->init(side.eventProc()), 0);
    m_log.refuseStart = true;
    EXPECT_EQ(source->start(side.frameProc()), -1);
    m_log.refuseStart = false;
    EXPECT_EQ(source->start(side.frameProc()), 0);
    EXPECT_EQ(m_log.starts, 2) << "a refused start is not remembered as started";
    EXPECT_EQ(source->start(side.frameProc()), 0);
    EXPECT_EQ(m_log.starts, 2);
    // Destroyed without stop: the host's delivery ends all the same.
    source->destroy();
    EXPECT_EQ(m_log.stops, 1);
    EXPECT_TRUE(m_log.frameProc.empty());
}

TEST_F(HttpOxLiveTest, AsynchronousDescriptionIsCompleted)
{
    m_log.asyncSdp = true;
    Corsa::ILiveStreamSource* source = CHttpLiveStreamSource::create("channel=4");
    SessionSide side;
    ASSERT_EQ(source->init(side.eventProc()), 0);
    EXPECT_TRUE(side.events.empty());
    EXPECT_EQ(source->start(side.frameProc()), -1);
    const char* hostSdp = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=host\r\nt=0 0\r\n"
                          "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                          "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n"
                          "m=application 0 RTP/AVP 100\r\na=control:trackID=3\r\n"
                          "m=application 0 RTP/AVP 107\r\na=control:trackID=4\r\n";
    m_log.sdpProc(true, hostSdp);
    ASSERT_EQ(side.events.size(), 2u);
    EXPECT_EQ(side.kinds[0], 2);
    Corsa::CSdpParser sdp;
    ASSERT_GE(sdp.attach(side.events[0].second.c_str()), 0);
    ASSERT_EQ(sdp.getMediaTotal(), 7);
    EXPECT_EQ(Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(4)), 2);
    EXPECT_EQ(Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(5)), 5);
    EXPECT_TRUE(sdp.hasMediaAttr(5, "sendonly"));
    EXPECT_TRUE(sdp.hasMediaAttr(6, "recvonly"));
    EXPECT_EQ(source->start(side.frameProc()), 0);
    source->stop();
    source->destroy();
}

// ------------------------------------------------------------ encryption and sink

struct SinkHostLog {
    std::vector<std::pair<int, Corsa::CMediaFrame>> frames;
    std::vector<int> enables;
    int starts = 0;
    int stops = 0;
    Json::Value config;
};
SinkHostLog* g_sink = nullptr;

class CFakeSink : public IHttpStreamSink {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {}; }
    int start(EventProc) override
    {
        ++g_sink->starts;
        return 0;
    }
    int put(int index, Corsa::CMediaFrame& frame) override
    {
        g_sink->frames.emplace_back(index, frame);
        return 0;
    }
    int getConfig(Json::Value& config) override
    {
        config = g_sink->config;
        return 0;
    }
    int stop() override
    {
        ++g_sink->stops;
        return 0;
    }
    int enableOneMedia(int index) override
    {
        g_sink->enables.push_back(index);
        return 0;
    }
    int disableOneMedia(int, std::string&) override { return 0; }
};

class CFakeSinkFactory : public IHttpStreamSink::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    IHttpStreamSink* create(const std::string&) override { return new CFakeSink(); }
};

HttpOxOXEncrypt3Config oxRecord(const char* key)
{
    HttpOxOXEncrypt3Config record;
    record.enctype = 3;
    record.strategy = 3;
    std::strncpy(record.encKey, key, sizeof(record.encKey) - 1);
    record.keyLen = static_cast<uint32_t>(std::strlen(key));
    return record;
}

class HttpOxSinkTest : public HttpOxLiveTest {
protected:
    void SetUp() override
    {
        HttpOxLiveTest::SetUp();
        g_sink = &m_sinkLog;
        initFlumenOXEncrypt3Component();
        ASSERT_TRUE(m_sinkFactory.registerFactory(IHttpStreamSink::IFactory::iid()));
    }
    void TearDown() override
    {
        m_sinkFactory.unregisterFactory(IHttpStreamSink::IFactory::iid());
        g_sink = nullptr;
        HttpOxLiveTest::TearDown();
    }
    SinkHostLog m_sinkLog;
    CFakeSinkFactory m_sinkFactory;
};

TEST_F(HttpOxSinkTest, EncryptedLiveFramesAreDecryptedByTheTalkSink)
{
    Clip clip;
    if (!loadClip(clip, 30)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    m_log.clip = &clip;
    HttpOxOXEncrypt3Config record = oxRecord("0123456789abcdef0123456789ABCDEF");
    ASSERT_TRUE(CHttpOxConfig::instance().setConfig(HttpOxSvrConfigOXEncrypt3, &record, sizeof(record)));
    const char* sourceId = "channel=1&subtype=0&encrypt=3";
    EXPECT_EQ(CHttpStreamSinkBase::create(sourceId), nullptr) << "no live source registered a modifier yet";

    Corsa::ILiveStreamSource* source = CHttpLiveStreamSource::create(sourceId);
    SessionSide side;
    ASSERT_EQ(source->init(side.eventProc()), 0);
    ASSERT_FALSE(side.events.empty());
    ASSERT_EQ(source->start(side.frameProc()), 0);
    feed(clip);
    ASSERT_EQ(side.frames.size(), clip.frames.size());
    size_t changed = 0;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const Corsa::CMediaFrame& out = side.frames[i].second;
        const Corsa::CMediaFrame& in = clip.frames[i];
        if (out.size() != in.size() || std::memcmp(out.getBuffer(), in.getBuffer(), in.size()) != 0) ++changed;
    }
    EXPECT_EQ(changed, clip.frames.size()) << "every frame encrypted";

    IStreamSink* sink = CHttpStreamSinkBase::create(sourceId);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(sink->init(Corsa::SourceEventProc()), 0);
    EXPECT_TRUE(static_cast<CHttpStreamSinkBase*>(sink)->needDecrypt());
    ASSERT_EQ(sink->enableOneMediaEx(5, false), 0);
    ASSERT_EQ(sink->enableOneMediaEx(7, true), 0);
    EXPECT_EQ(m_sinkLog.enables, (std::vector<int>{5, 7}));
    EXPECT_EQ(m_sinkLog.starts, 1);
    for (auto& [index, frame] : side.frames) {
        EXPECT_EQ(sink->put(index, frame), 0);
    }
    ASSERT_EQ(m_sinkLog.frames.size(), clip.frames.size());
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const Corsa::CMediaFrame& back = m_sinkLog.frames[i].second;
        ASSERT_EQ(back.size(), clip.frames[i].size()) << i;
        EXPECT_EQ(0, std::memcmp(back.getBuffer(), clip.frames[i].getBuffer(), back.size())) << i;
    }
    sink->disableOneMedia(5);
    EXPECT_EQ(m_sinkLog.stops, 0) << "talk video still enabled";
    sink->disableOneMedia(7);
    EXPECT_EQ(m_sinkLog.stops, 1);
    sink->destroy();
    source->stop();
    source->destroy();
    StreamModifierPtr gone;
    CStreamModifierHelper::instance().getDecodeInfo(sourceId, gone);
    EXPECT_FALSE(gone) << "the stopped source cleared its registry entry";
}

TEST_F(HttpOxSinkTest, KeyMismatchDropsEveryFrame)
{
    Clip clip;
    if (!loadClip(clip, 10)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const char* sourceId = "channel=9&encrypt=3";
    // The client encrypted with another key than the live source registered.
    HttpOxOXEncrypt3Config theirs = oxRecord("another key of thirty-two bytes!");
    StreamModifierPtr client =
        Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID("Local.OXEncrypt3"), std::string(sourceId));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->init(&theirs, sizeof(theirs)));
    HttpOxOXEncrypt3Config ours = oxRecord("0123456789abcdef0123456789ABCDEF");
    StreamModifierPtr registered =
        Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID("Local.OXEncrypt3"), std::string(sourceId));
    ASSERT_TRUE(registered->init(&ours, sizeof(ours)));
    CStreamModifierHelper::instance().setDecodeInfo(sourceId, this, registered);

    IStreamSink* sink = CHttpStreamSinkBase::create(sourceId);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(sink->init(Corsa::SourceEventProc()), 0);
    sink->enableOneMedia(5);
    int dropped = 0;
    for (Corsa::CMediaFrame& f : clip.frames) {
        Corsa::CMediaFrame sealed;
        ASSERT_TRUE(client->encode(f.getType() == 'A' ? 1 : 0, f, sealed));
        if (sink->put(5, sealed) == -1) ++dropped;
    }
    EXPECT_EQ(dropped, static_cast<int>(clip.frames.size()));
    EXPECT_TRUE(m_sinkLog.frames.empty());
    sink->destroy();
    CStreamModifierHelper::instance().clearDecodeInfo(sourceId, this);
}

TEST_F(HttpOxSinkTest, PlainSourceIdPassesFramesAndHostMayRefuseDecryption)
{
    IStreamSink* plain = CHttpStreamSinkBase::create("channel=1&encrypt=5");
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->init(Corsa::SourceEventProc()), 0);
    EXPECT_FALSE(static_cast<CHttpStreamSinkBase*>(plain)->needDecrypt());
    plain->enableOneMedia(8);
    EXPECT_EQ(m_sinkLog.starts, 1);
    EXPECT_TRUE(m_sinkLog.enables.empty()) << "a pushed stream is no back channel";
    Corsa::CMediaFrame empty;
    EXPECT_EQ(plain->put(8, empty), -1);
    plain->destroy();

    const char* sourceId = "channel=7&encrypt=3";
    HttpOxOXEncrypt3Config ours = oxRecord("0123456789abcdef0123456789ABCDEF");
    StreamModifierPtr registered =
        Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID("Local.OXEncrypt3"), std::string(sourceId));
    ASSERT_TRUE(registered->init(&ours, sizeof(ours)));
    CStreamModifierHelper::instance().setDecodeInfo(sourceId, this, registered);
    m_sinkLog.config["needDecrypt"] = false;
    IStreamSink* raw = CHttpStreamSinkBase::create(sourceId);
    ASSERT_EQ(raw->init(Corsa::SourceEventProc()), 0);
    EXPECT_FALSE(static_cast<CHttpStreamSinkBase*>(raw)->needDecrypt());
    m_sinkLog.config["needDecrypt"] = "no";
    IStreamSink* odd = CHttpStreamSinkBase::create(sourceId);
    ASSERT_EQ(odd->init(Corsa::SourceEventProc()), 0);
    EXPECT_TRUE(static_cast<CHttpStreamSinkBase*>(odd)->needDecrypt()) << "a non-bool member counts as true";
    raw->destroy();
    odd->destroy();
    CStreamModifierHelper::instance().clearDecodeInfo(sourceId, this);
}

// A modifier whose decoding fails with an error text.
class CFailingModifier : public IStreamModifier {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {}; }
    bool decode(int, const Corsa::CMediaFrame&, Corsa::CMediaFrame&) override { return false; }
    int checkKey(int, const Corsa::CMediaFrame&) override { return 0; }
    bool getError(bool, std::string& text) override
    {
        text = "bad block";
        return true;
    }
};

TEST_F(HttpOxSinkTest, FailedDecryptionDropsThatFrameAfterEvent27)
{
    Clip clip;
    if (!loadClip(clip, 3)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const char* sourceId = "channel=8&encrypt=4";
    auto* failing = new CFailingModifier();
    failing->addRef();
    StreamModifierPtr held(failing, nullptr);
    CStreamModifierHelper::instance().setDecodeInfo(sourceId, this, held);
    IStreamSink* sink = CHttpStreamSinkBase::create(sourceId);
    ASSERT_NE(sink, nullptr);
    SessionSide side;
    ASSERT_EQ(sink->init(side.eventProc()), 0);
    sink->enableOneMedia(5);
    EXPECT_EQ(sink->put(5, clip.frames[0]), -1);
    ASSERT_EQ(side.events.size(), 1u);
    EXPECT_EQ(side.events[0].first, Corsa::streamEventDecryptFailed);
    EXPECT_EQ(side.events[0].second, "bad block");
    EXPECT_TRUE(m_sinkLog.frames.empty()) << "the undecrypted frame never reaches the host";
    sink->destroy();
    CStreamModifierHelper::instance().clearDecodeInfo(sourceId, this);
}

// ------------------------------------------------------------ playback

struct VodHostLog {
    bool download = false;
    bool scaleSupported = true;
    int scales = 0;
    int speeds = 0;
    int starts = 0;
    int stops = 0;
    Clip* clip = nullptr;
};
VodHostLog* g_vod = nullptr;

class CFakeVodStream : public IHttpVodStream {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {}; }
    bool start(const HttpOxFrameProc&) override
    {
        ++g_vod->starts;
        return true;
    }
    int stop(const HttpOxFrameProc&) override
    {
        ++g_vod->stops;
        return 0;
    }
    bool pause() override { return true; }
    bool resume() override { return true; }
    bool setSpeed(float) override
    {
        ++g_vod->speeds;
        return true;
    }
    bool getTime(Fundus::CTime& time) override
    {
        time = Fundus::CTime(2026, 1, 1, 10, 0, 5);
        return true;
    }
    bool seekByTime(const Fundus::CTime&) override { return true; }
    bool getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override
    {
        begin = Fundus::CTime(2026, 1, 1, 10, 0, 0);
        end = Fundus::CTime(2026, 1, 1, 10, 10, 0);
        return true;
    }
    bool isPlayCompleted() override { return true; }
    bool initAsynSdp(const HttpOxSdpProc&) override { return false; }
    bool getMediaEncode(VideoEncodeInfo& video, AudioEncodeInfo& audio) override
    {
        video = g_vod->clip->video;
        audio = g_vod->clip->audio;
        return true;
    }
    int getOption(int which, void* value, int) override
    {
        if (which == 0) *static_cast<uint8_t*>(value) = g_vod->scaleSupported ? 1 : 0;
        return 0;
    }
    bool setScale(float, int) override
    {
        ++g_vod->scales;
        return true;
    }
    bool getStreamInfo(Json::Value&) override { return false; }
    int getFileSize(uint64_t& size) override
    {
        size = 123456;
        return 0;
    }
    bool update(const std::string&) override { return true; }
    bool getFrameByTime(const std::string&, uint64_t, unsigned int, bool, void*) override { return false; }
    int clearFrameState() override { return 0; }
    int setOperId(unsigned int) override { return 0; }
};

class CFakeVodFactory : public IHttpVodStream::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    IHttpVodStream* create(const std::string&) override { return new CFakeVodStream(); }
};

TEST(HttpOxVod, RangeDownloadAndControls)
{
    Clip clip;
    if (!loadClip(clip, 5)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    VodHostLog log;
    log.clip = &clip;
    g_vod = &log;
    CFakeVodFactory factory;
    ASSERT_TRUE(factory.registerFactory(IHttpVodStream::IFactory::iid()));

    Corsa::IVodStreamSource* source = CHttpVodStreamSource::create("/vod/a.xav?channel=1");
    SessionSide side;
    ASSERT_EQ(source->init(side.eventProc()), 0);
    ASSERT_EQ(side.events.size(), 2u);
    EXPECT_EQ(side.kinds[0], 2);
    Corsa::CSdpParser sdp;
    ASSERT_GE(sdp.attach(side.events[0].second.c_str()), 0);
    EXPECT_EQ(sdp.getSessionAttribute("range"), "npt=0-600.000000");

    // setSpeed asks for the scale only when both sides want it.
    EXPECT_EQ(source->setSpeed(2.0f), 1);
    EXPECT_EQ(log.speeds, 1);
    uint8_t on = 1;
    source->setOption(Corsa::IVodStreamSource::optScaleWanted, &on);
    uint8_t supported = 0;
    source->getOption(Corsa::IVodStreamSource::optScaleSupported, &supported, 1);
    EXPECT_EQ(source->setSpeed(2.0f), 1);
    EXPECT_EQ(log.scales, 1);
    Fundus::CTime now;
    EXPECT_EQ(source->getTime(now), 1);
    std::string info;
    source->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[playcurtime:2026-01-01 10:00:05]"), std::string::npos) << info;
    Corsa::CMediaFrame report; // an end-of-data report without details
    static_cast<CHttpVodStreamSource*>(source)->handle_frame(0, report);
    EXPECT_EQ(side.events.back().first, Corsa::streamEventFilePlayComplete);

    ASSERT_EQ(source->start(side.frameProc()), 0);
    ASSERT_EQ(source->start(side.frameProc()), 0);
    EXPECT_EQ(log.starts, 1) << "a second start does not start the host again";
    ASSERT_EQ(source->update("/vod/b.xav?channel=1"), 0);
    ASSERT_EQ(source->start(side.frameProc()), 0);
    EXPECT_EQ(log.starts, 2) << "after an update the host starts again";
    source->stop();
    const int stopsAfterStop = log.stops;
    source->destroy();
    EXPECT_EQ(log.stops, stopsAfterStop) << "a stopped source is not stopped again";

    Corsa::IVodStreamSource* download = CHttpVodStreamSource::create("/vod/a.xav?channel=1&download=1");
    uint8_t yes = 1;
    ASSERT_EQ(download->setOption(Corsa::IVodStreamSource::optDownload, &yes), 0);
    SessionSide dside;
    ASSERT_EQ(download->init(dside.eventProc()), 0);
    ASSERT_EQ(dside.events.size(), 1u) << "no event 12 for a download";
    EXPECT_EQ(dside.events[0].second, "123456");
    EXPECT_EQ(dside.kinds[0], 0);
    uint8_t block = 9;
    download->getOption(Corsa::IVodStreamSource::optOption3, &block, 1);
    EXPECT_EQ(block, 0);
    download->stop();
    download->destroy();
    factory.unregisterFactory(IHttpVodStream::IFactory::iid());
    g_vod = nullptr;
}

// ------------------------------------------------------------ push

TEST(HttpOxPush, TalkSdpAndFrameIndexes)
{
    Corsa::ILiveStreamSource* made = CHttpPushStreamSource::create("http://device/talk");
    auto* push = static_cast<CHttpPushStreamSource*>(made);
    AudioEncodeInfo talk;
    talk.valid = 1;
    talk.tracks[0].encodeType = 14;
    talk.tracks[0].sampleRate = 8000;
    ASSERT_EQ(push->initSdp(0, VideoEncodeInfo(), AudioEncodeInfo(), talk), 0);
    Corsa::TransformatParameterEx param;
    ASSERT_EQ(push->getTransformatParam(param), 0);
    EXPECT_EQ(param.realSdp, 1);
    Corsa::CSdpParser sdp;
    ASSERT_GE(sdp.attach(param.text.c_str()), 0);
    EXPECT_NE(sdp.getMediaAttrByIndex(0, "rtpmap").find("disable"), std::string::npos);
    EXPECT_EQ(sdp.getMediaAttrByIndex(1, "rtpmap"), "0 disable/8000");
    EXPECT_EQ(sdp.getMediaAttrByIndex(2, "rtpmap"), "0 disable/8000");
    bool back = false;
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        if (Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i)) == 5) {
            back = sdp.getMediaAttrByIndex(i, "rtpmap") == "8 PCMA/8000";
        }
    }
    EXPECT_TRUE(back) << param.text;

    Clip clip;
    if (!loadClip(clip, 20)) {
        push->destroy();
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    }
    SessionSide side;
    EXPECT_EQ(push->put_frame(1, clip.frames[0]), 0) << "dropped before start";
    ASSERT_EQ(push->start(side.frameProc()), 0);
    for (Corsa::CMediaFrame& f : clip.frames) {
        const bool audio = f.getType() == Corsa::FrameType::audio;
        EXPECT_EQ(push->put_frame(audio ? 5 : 3, f), 0);
    }
    for (auto& [index, frame] : side.frames) {
        EXPECT_EQ(index, frame.getType() == Corsa::FrameType::audio ? 5 : 0);
    }
    EXPECT_EQ(side.frames.size(), clip.frames.size());
    push->stop();
    EXPECT_EQ(push->put_frame(0, clip.frames[0]), 0);
    EXPECT_EQ(side.frames.size(), clip.frames.size()) << "dropped after stop";
    Corsa::CMediaFrame broken(clip.frames[0]);
    Corsa::CMediaFrame shortFrame(8);
    shortFrame.append("OXAVjunk", 8);
    EXPECT_EQ(push->put_frame(0, shortFrame), -1);
    push->destroy();
}

// ------------------------------------------------------------ media sessions

TEST(HttpOxMediaSession, MulticastObjectsAreSharedByKey)
{
    initFlumenHttpOxSvrComponent();
    initFlumenHttpOxMulticastComponent();
    const int before = CMulticastSession::sharedCount();
    {
        auto a = createMediaSessionCompt(httpOxMulticastClassId, "channel=1&subtype=0", nullptr);
        auto b = createMediaSessionCompt(httpOxMulticastClassId, "channel=1&subtype=0", nullptr);
        auto c = createMediaSessionCompt(httpOxMulticastClassId, "channel=1&subtype=0&iptype=ipv6", nullptr);
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_NE(a.get(), c.get());
        EXPECT_EQ(CMulticastSession::sharedCount(), before + 2);
        EXPECT_EQ(a->disableMedia(0, 0), 0);
        EXPECT_FALSE(createMediaSessionCompt(httpOxMulticastClassId, nullptr, nullptr));
    }
    EXPECT_EQ(CMulticastSession::sharedCount(), before) << "the last release leaves the table";
    auto again = createMediaSessionCompt(httpOxMulticastClassId, "channel=1&subtype=0", nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getRefCount(), 1) << "a fresh object, never the released one";

    auto unicast = createMediaSessionCompt(httpOxUnicastClassId, nullptr, nullptr);
    ASSERT_TRUE(unicast);
    EXPECT_EQ(unicast->attachEvent(nullptr), -1);
    EXPECT_FALSE(unicast->addTransChannel(MulticastAddrInfo(), 0, nullptr));
    EXPECT_EQ(unicast->getVersion().getName(), "SvrMediasession");
}

} // namespace
