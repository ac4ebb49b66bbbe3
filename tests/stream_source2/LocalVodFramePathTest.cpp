// The playback source's frame path against a reader the test drives by
// hand: end-of-playback marks, missing packet types, the key service error
// and damaged frames.
#include "support/MissingPeer.h"
#include "Corsa/RtspExtError.h"
#include "PlaybackFixture.h"
#include "StreamSource/LocalVodStreamSource.h"
#include "components/HostFactory.h"
#include "support/PrivateFrames.h"

#include <json/reader.h>

#include <cstring>

using namespace Ostrel::Flumen;
using PlaybackTest::Events;
using PlaybackTest::Frames;

namespace {

class CHandFileStream : public Stream::IStreamSource {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Host::hostComponentVersion("HandFileStream"); }
    bool start(FrameProc p) override
    {
        proc = p;
        return true;
    }
    bool stop(FrameProc) override { return true; }
    bool seek(uint32_t, int origin) override
    {
        atEnd = origin == 2;
        return true;
    }
    bool getTime(Fundus::CTime& time) override
    {
        if (!timeKnown)
            return false;
        time = Fundus::CTime(static_cast<uint64_t>(atEnd ? 1004 : 1000));
        return true;
    }
    bool seekByTime(const Fundus::CTime&) override { return true; }
    bool setSpeed(float) override { return true; }
    bool getError(int& code) override
    {
        code = errorCode;
        return true;
    }
    bool getEncodeFormat(Json::Value& format) override
    {
        if (description.isNull())
            return reserved();
        format = description;
        return true;
    }
    bool getPacketType(int& type) override
    {
        if (!reportsTypes)
            return reserved();
        type = packetType;
        return true;
    }

    FrameProc proc;
    bool atEnd = false;
    bool timeKnown = true;
    int errorCode = 0;
    bool reportsTypes = true;
    int packetType = 0;
    Json::Value description;
};

class CHandFileFactory : public Stream::IStreamSource::IFactory {
public:
    explicit CHandFileFactory(CHandFileStream& stream) : m_stream(stream) {}
    const char* getClassID() override { return "Local.MediaFileStream"; }
    using Stream::IStreamSource::IFactory::create;
    Component::IUnknown* create(const std::string&, const std::string&) override { return &m_stream; }

private:
    CHandFileStream& m_stream;
};

class VodFramePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string error;
        ASSERT_TRUE(TestSupport::readPrivateFrames(clip, m_clipFrames, error, 200)) << error;
        ASSERT_TRUE(m_factory.registerFactory(Stream::IStreamSource::IFactory::iid()));
        m_registered = true;
    }
    void TearDown() override
    {
        if (m_source)
            m_source->destroy();
        if (m_registered)
            m_factory.unregisterFactory(Stream::IStreamSource::IFactory::iid());
    }
    // Feeds the clip's frames until the SDP is reported; the index of the
    // next frame to feed.
    size_t describe()
    {
        m_source = CLocalVodStreamSource::create("rec1.mp4");
        EXPECT_NE(m_source, nullptr);
        if (!m_source || m_source->init(m_events.proc()) != 0)
            return 0;
        size_t i = 0;
        while (i < m_clipFrames.size() && m_events.count(12) == 0)
            m_stream.proc(Stream::CMediaFrame(m_clipFrames[i++]));
        return i;
    }
    void feed(size_t from, size_t count)
    {
        for (size_t i = from; i < from + count && i < m_clipFrames.size(); ++i)
            m_stream.proc(Stream::CMediaFrame(m_clipFrames[i]));
    }

    std::vector<Memory::CPacket> m_clipFrames;
    CHandFileStream m_stream;
    CHandFileFactory m_factory{m_stream};
    bool m_registered = false;
    Corsa::IVodStreamSource* m_source = nullptr;
    Events m_events;
    Frames m_frames;
};

} // namespace

TEST_F(VodFramePath, LastPacketMarkThenEndGivePlayCompleteAndPlayOver)
{
    const size_t next = describe();
    ASSERT_EQ(m_events.count(12), 1);
    uint64_t duration = 0;
    m_source->getFileRange(duration);
    EXPECT_EQ(duration, 4000000u);
    m_source->enableOneMedia(0);
    m_source->enableOneMedia(1);
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    feed(next, 10);
    EXPECT_GT(m_frames.count(), 0);
    EXPECT_EQ(m_events.count(3), 0);
    m_stream.packetType = 1;
    feed(next + 10, 1);
    EXPECT_EQ(m_events.count(3), 1);
    // The empty packet after the last one: play over, without asking the
    // reader anything more.
    m_stream.packetType = 0;
    m_stream.proc(Stream::CMediaFrame());
    EXPECT_EQ(m_events.count(11), 1);
    EXPECT_EQ(m_events.count(4), 0);
}

TEST_F(VodFramePath, ReaderWithoutPacketTypesOrWithAnOddEnd)
{
    const size_t next = describe();
    ASSERT_EQ(m_events.count(12), 1);
    m_source->enableOneMedia(0);
    m_source->enableOneMedia(1);
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    m_stream.reportsTypes = false;
    feed(next, 3);
    EXPECT_EQ(m_events.count(4), 3);
    m_stream.reportsTypes = true;
    m_stream.packetType = 0;
    m_stream.proc(Stream::CMediaFrame());  // empty, but not the end
    EXPECT_EQ(m_events.count(4), 4);
    m_stream.packetType = 2;
    m_stream.proc(Stream::CMediaFrame());
    EXPECT_EQ(m_events.count(11), 1);
}

TEST_F(VodFramePath, KeyServiceDownDuringTheProbe)
{
    m_source = CLocalVodStreamSource::create("rec1.mp4");
    ASSERT_NE(m_source, nullptr);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    m_stream.errorCode = Stream::IStreamSource::errKeyServiceDown;
    m_stream.proc(Stream::CMediaFrame());
    ASSERT_EQ(m_events.count(1), 1);
    EXPECT_EQ(m_events.text(1), Corsa::rtspExtErrStr[Corsa::rtspExtStreamKeyError]);
    // The probe goes on.
    m_stream.errorCode = 0;
    feed(0, m_clipFrames.size());
    EXPECT_EQ(m_events.count(12), 1);
}

TEST_F(VodFramePath, DamagedFramesAreDroppedAndNamed)
{
    m_source = CLocalVodStreamSource::create("rec1.mp4");
    ASSERT_NE(m_source, nullptr);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    Stream::CMediaFrame junk(64);
    junk.resize(64);
    std::memset(junk.getBuffer(), 0x5a, 64);
    m_stream.proc(junk);
    std::string info;
    m_source->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[frame:Frame No AV Flag]"), std::string::npos) << info;
    // A frame cut short: its header announces more than it holds.
    const Memory::CPacket& whole = m_clipFrames[0];
    Stream::CMediaFrame cut(whole.size());
    cut.append(whole.getBuffer(), whole.size() - 1);
    m_stream.proc(cut);
    m_source->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[frame:Frame Size Invalid]"), std::string::npos) << info;
    EXPECT_EQ(m_events.count(1), 0);
    // A recording that ends before anything could be described.
    m_stream.proc(Stream::CMediaFrame());
    EXPECT_EQ(m_events.count(1), 1);
    EXPECT_EQ(dynamic_cast<CLocalVodStreamSource*>(m_source)->sdpState(), 3);
}

// A reader that cannot tell its times refuses the measuring, and init fails.
TEST_F(VodFramePath, UnreadableTimeFailsInit)
{
    m_stream.timeKnown = false;
    m_source = CLocalVodStreamSource::create("rec1.mp4");
    ASSERT_NE(m_source, nullptr);
    EXPECT_EQ(m_source->init(m_events.proc()), -1);
    std::string info;
    m_source->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[get file range failed]"), std::string::npos) << info;
    Fundus::CTime t(static_cast<uint64_t>(77));
    EXPECT_EQ(m_source->getTime(t), -1);
    EXPECT_EQ(t.makeTime(), 77u);
}

// A recording whose description says it has no audio is described at its
// first key frame, without an audio medium.
TEST_F(VodFramePath, DescriptionWithoutAudioEndsTheProbeAtTheFirstKeyFrame)
{
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(R"({"AudioEnable":false,"Audio":{"Compression":"AAC","Frequency":44100}})",
                             m_stream.description));
    const size_t fed = describe();
    ASSERT_EQ(m_events.count(12), 1);
    EXPECT_LE(fed, 3u);  // the clip starts with its key frame
    const std::string sdp = m_events.text(0);
    EXPECT_NE(sdp.find("m=video"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("m=audio"), std::string::npos) << sdp;
}
