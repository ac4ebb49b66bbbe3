// The RTMP server's play source of a live channel: what it holds or drops
// while it learns the channel's media (from the frames, or from the host's
// SDP), when it is ready, and which frames it passes on.
#include "RtmpClientTestSupport.h"

#include "Component/Component.h"
#include "Corsa/Events.h"
#include "Flumen/IRtmpStreams.h"
#include "Rtmp/StreamSource/RtmpLiveStreamSource.h"
#include "support/MissingPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace RtmpClientTest;
using namespace Ostrel::Flumen;

namespace {

// A host channel that sends no frame of its own (the test hands them to the
// source); with `sdp` set it describes the channel itself when started,
// with `noAudio` it says the channel has no audio.
struct ChannelSetup {
    std::string sdp;
    bool noAudio = false;
};
ChannelSetup g_setup;

class CTestChannel : public IRtmpLiveStream {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("TestChannel", 1, 0, 0, "", ""); }
    bool start(const FrameProc&) override
    {
        if (!m_sdp.empty()) m_sdp(true, g_setup.sdp.c_str());
        return true;
    }
    bool stop(const FrameProc&) override { return true; }
    bool setIFrame() override { return true; }
    bool setSdpProc(const SdpProc& proc) override
    {
        if (g_setup.sdp.empty()) return false;
        m_sdp = proc;
        return true;
    }
    void checkAudioInfo(uint8_t* audioReady) override
    {
        if (g_setup.noAudio && audioReady) *audioReady = 1;
    }

private:
    SdpProc m_sdp;
};

class CTestChannelFactory : public IRtmpLiveStream::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string&) override { return new CTestChannel(); }
};

// H.264 and AAC, as a host describes a channel.
const char* const hostSdp =
    "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=c\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==,aO8PyA==\r\n"
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\na=control:trackID=1\r\n"
    "a=fmtp:97 streamtype=5;mode=AAC-hbr;config=1190;sizeLength=13\r\n";

// One play: the media session's part (start once the SDP is out, as the
// session does) and what reached it.
class Play {
public:
    explicit Play(const std::string& name) : m_source(new CRtmpLiveStreamSource(name))
    {
        initialised = m_source->init(Corsa::SourceEventProc(&Play::onEvent, this)) == 0;
    }
    ~Play()
    {
        m_source->stop();
        m_source->destroy();
    }
    void feed(const Corsa::CMediaFrame& frame, int type = -1)
    {
        Corsa::CMediaFrame copy = frame;
        if (type >= 0) copy.setType(type);
        m_source->handle_frame(0, copy);
    }
    bool ready() const { return !sdp.empty(); }
    // The types delivered, in order; every video on one index, audio on another.
    std::vector<int> types() const
    {
        std::vector<int> out;
        for (const auto& d : delivered) out.push_back(d.second);
        return out;
    }
    bool indexesConsistent() const
    {
        int video = -1, audio = -1;
        for (const auto& [index, type] : delivered) {
            int& seen = type == Corsa::FrameType::audio ? audio : video;
            if (seen >= 0 && seen != index) return false;
            seen = index;
        }
        return video < 0 || audio < 0 || video != audio;
    }

    bool initialised = false;
    std::string sdp;
    std::vector<std::pair<int, int>> delivered;

private:
    int onEvent(int event, const Corsa::TransformatParameter* param)
    {
        if (event == Corsa::streamEventInitSdpSuccess) {
            sdp = param ? param->text : std::string("?");
            m_source->start(Corsa::SourceFrameProc(&Play::onFrame, this));
        }
        return 0;
    }
    int onFrame(int index, Corsa::CMediaFrame& frame)
    {
        delivered.emplace_back(index, frame.getType());
        return 0;
    }

    CRtmpLiveStreamSource* m_source;
};

class LiveSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!loadClip("h264_aac.mp4", m_frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
        for (const auto& f : m_frames) {
            if (!m_key && f.getType() == 'I') m_key = &f;
            if (!m_p && f.getType() == 'P') m_p = &f;
            if (!m_audio && f.getType() == 'A') m_audio = &f;
        }
        ASSERT_TRUE(m_key && m_p && m_audio);
        ASSERT_TRUE(m_factory.registerFactory(IRtmpLiveStream::IFactory::iid()));
        g_setup = ChannelSetup();
    }
    void TearDown() override
    {
        m_factory.unregisterFactory(IRtmpLiveStream::IFactory::iid());
        g_setup = ChannelSetup();
    }
    // Plays of one name share a feed: each case has a name of its own.
    static std::string uniqueName()
    {
        static int n = 0;
        return "live/source-test-" + std::to_string(++n);
    }

    std::vector<Corsa::CMediaFrame> m_frames;
    const Corsa::CMediaFrame* m_key = nullptr;
    const Corsa::CMediaFrame* m_p = nullptr;
    const Corsa::CMediaFrame* m_audio = nullptr;
    CTestChannelFactory m_factory;
};

} // namespace

// Learning from the frames: what came before the first key frame (P frames,
// audio) is not passed on; the play starts at the key frame with the audio
// after it.
TEST_F(LiveSource, NothingBeforeTheFirstKeyFrameIsPassedOn)
{
    Play play(uniqueName());
    ASSERT_TRUE(play.initialised);
    for (const auto* f : {m_p, m_audio, m_p, m_key, m_audio, m_p}) play.feed(*f);
    ASSERT_TRUE(play.ready());
    EXPECT_NE(play.sdp.find("m=video"), std::string::npos);
    EXPECT_NE(play.sdp.find("m=audio"), std::string::npos);
    EXPECT_EQ(play.types(), (std::vector<int>{'I', 'A', 'P'}));
    EXPECT_TRUE(play.indexesConsistent());
}

// A channel without audio is ready without waiting for any: at once when
// the host says it has none, else after about a second of video alone; the
// frames held meanwhile go out from the key frame on, in order.
TEST_F(LiveSource, VideoOnlyChannelGetsReady)
{
    {
        g_setup.noAudio = true;
        Play play(uniqueName());
        ASSERT_TRUE(play.initialised);
        play.feed(*m_key);
        ASSERT_TRUE(play.ready()) << "the host said: no audio";
        play.feed(*m_p);
        EXPECT_EQ(play.types(), (std::vector<int>{'I', 'P'}));
    }
    {
        g_setup.noAudio = false;
        Play play(uniqueName());
        play.feed(*m_p);
        play.feed(*m_key);
        int fed = 1;
        while (!play.ready() && fed < 200) {
            play.feed(*m_p);
            ++fed;
        }
        ASSERT_TRUE(play.ready());
        EXPECT_GT(fed, 20) << "it waited for audio a while";
        EXPECT_LT(fed, 100);
        EXPECT_EQ(play.sdp.find("m=audio"), std::string::npos) << play.sdp;
        std::vector<int> expected{'I'};
        expected.insert(expected.end(), static_cast<size_t>(fed - 1), 'P');
        EXPECT_EQ(play.types(), expected);
    }
}

// The host's own SDP: the play is ready at once, and the frames wait for a
// key frame: P frames and audio before it are dropped.
TEST_F(LiveSource, WithTheHostsSdpFramesWaitForAKeyFrame)
{
    g_setup.sdp = hostSdp;
    Play play(uniqueName());
    ASSERT_TRUE(play.initialised);
    ASSERT_TRUE(play.ready());
    EXPECT_EQ(play.sdp, hostSdp);
    for (const auto* f : {m_p, m_audio, m_p, m_key, m_p, m_audio}) play.feed(*f);
    EXPECT_EQ(play.types(), (std::vector<int>{'I', 'P', 'A'}));
    EXPECT_TRUE(play.indexesConsistent());
}

// Frames of other tracks (a second channel, assist data) never reach the
// play, neither while the source learns the media nor after.
TEST_F(LiveSource, OtherTracksAreDropped)
{
    const int others[] = {Corsa::FrameType::secondChannel, Corsa::FrameType::assistM, Corsa::FrameType::assistX};
    Play play(uniqueName());
    ASSERT_TRUE(play.initialised);
    play.feed(*m_key);
    for (int type : others) play.feed(*m_p, type);
    play.feed(*m_audio);
    ASSERT_TRUE(play.ready());
    for (int type : others) play.feed(*m_p, type);
    play.feed(*m_p);
    EXPECT_EQ(play.types(), (std::vector<int>{'I', 'A', 'P'}));
}
