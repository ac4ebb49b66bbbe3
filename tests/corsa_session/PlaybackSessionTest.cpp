// A playback source behind a session: play ranges, speed and scale reach
// it in the forms the source interface fixes; pause and download marks too.

#include "SessionFixture.h"

#include "Corsa/IVodStreamSource.h"
#include "Fundus/Time.h"

#include <gtest/gtest.h>

using namespace Corsa;
using namespace SessionTest;

namespace {

class CFakeVod : public IVodStreamSource {
public:
    struct Log {
        std::mutex m;
        std::vector<std::string> calls;
        bool scaleSupported = false;
        void add(const std::string& c)
        {
            std::lock_guard<std::mutex> g(m);
            calls.push_back(c);
        }
        std::vector<std::string> all()
        {
            std::lock_guard<std::mutex> g(m);
            return calls;
        }
    };
    explicit CFakeVod(Log& log) : m_log(log) {}
    int init(SourceEventProc proc) override
    {
        m_log.add("init");
        TransformatParameter p;
        p.setText("v=0\r\ns=vod\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n");
        proc(0, &p); // at once, from inside init
        return 0;
    }
    int start(SourceFrameProc) override
    {
        m_log.add("start");
        return 0;
    }
    int stop() override { return 0; }
    int enableOneMedia(int i) override
    {
        m_log.add("enable" + std::to_string(i));
        return 0;
    }
    void destroy() override
    {
        m_log.add("destroy");
        delete this;
    }
    int pause() override
    {
        m_log.add("pause");
        return 0;
    }
    int resume() override
    {
        m_log.add("resume");
        return 0;
    }
    int setSpeed(float s) override
    {
        m_log.add("speed" + std::to_string(static_cast<int>(s * 10)));
        return 0;
    }
    int seekByTime(const Fundus::CTime& t) override
    {
        m_log.add("seek" + std::to_string(t.makeTime()));
        return 0;
    }
    int seekByIndex(int i) override
    {
        m_log.add("index" + std::to_string(i));
        return 0;
    }
    int getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override
    {
        begin = Fundus::CTime(1000);
        end = Fundus::CTime(2000);
        return 0;
    }
    int setOption(opiontype o, void*) override
    {
        m_log.add("option" + std::to_string(static_cast<int>(o)));
        return 0;
    }
    int getOption(opiontype o, void* v, int) override
    {
        if (o != optScaleSupported) return -1;
        *static_cast<uint8_t*>(v) = m_log.scaleSupported ? 1 : 0;
        return 0;
    }
    int setScale(float s) override
    {
        m_log.add("scale" + std::to_string(static_cast<int>(s * 10)));
        return 0;
    }

private:
    Log& m_log;
};

struct VodFactory {
    CFakeVod::Log log;
    IVodStreamSource* make(const char*) { return new CFakeVod(log); }
};

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    for (auto& x : v)
        if (x == s) return true;
    return false;
}

TEST(PlaybackSession, RangesSpeedScaleAndPauseReachTheSource)
{
    VodFactory factory;
    CObserver observer;
    auto* s = CMediaSession::create(&observer);
    MediaCreateInfoRequest req;
    req.urlType = 1;
    req.content = "file/1";
    req.vodCreate = VodSourceCreateProc(&VodFactory::make, &factory);
    ASSERT_EQ(0, s->createMedia(req));
    ASSERT_EQ(0, configTrack(s, 0, formRtp, 0));
    auto calls = factory.log.all();
    // init, then (its SDP event came inside init) start once init returned.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("init", calls[0]);
    EXPECT_EQ("start", calls[1]);
    EXPECT_TRUE(contains(calls, "enable0"));
    EXPECT_TRUE(observer.has("sdp0"));
    int kind = 0;
    uint64_t a, b;
    s->GetStatisticInfo(kind, a, b);
    EXPECT_EQ(1, kind); // stored media

    MediaPlayInfoRequest play;
    play.rangeType = rangeNpt;
    play.rangeNpt = {30.0, -1.0};
    play.hasSpeed = 1;
    play.speed = 2.0f;
    play.scale = 4.0f; // not supported: not passed on
    MediaPlayInfoResponse resp;
    ASSERT_EQ(0, s->playMedia(play, resp));
    EXPECT_EQ(static_cast<uint32_t>(rangeNpt), resp.range.type);
    EXPECT_EQ(30.0, resp.range.value.npt.start);
    calls = factory.log.all();
    EXPECT_TRUE(contains(calls, "seek1030"));
    EXPECT_TRUE(contains(calls, "speed20"));
    EXPECT_FALSE(contains(calls, "scale40"));
    EXPECT_NE(-1, resp.rtpInfo[0].track);

    ASSERT_EQ(0, s->pauseMedia(play));
    factory.log.scaleSupported = true;
    MediaPlayInfoRequest again;
    again.rangeType = rangeSliceIndex;
    again.rangeIndex = {7, -1};
    again.scale = 4.0f;
    ASSERT_EQ(0, s->playMedia(again, resp));
    calls = factory.log.all();
    EXPECT_TRUE(contains(calls, "pause"));
    EXPECT_TRUE(contains(calls, "resume"));
    EXPECT_TRUE(contains(calls, "index7"));
    EXPECT_TRUE(contains(calls, "option0")); // scale asked for first
    EXPECT_TRUE(contains(calls, "scale40"));
    MediaPlayInfoResponse last;
    s->getPlayResponseInfo(last);
    EXPECT_EQ(static_cast<uint32_t>(rangeSliceIndex), last.range.type);
    CMediaSession::destroy(s);
    EXPECT_EQ("destroy", factory.log.all().back());
}

TEST(PlaybackSession, ADownloadIsMarkedBeforeInit)
{
    VodFactory factory;
    CObserver observer;
    auto* s = CMediaSession::create(&observer);
    uint8_t on = 1;
    s->setOption(33, &on, 1);
    s->setOption(18, &on, 1);
    MediaCreateInfoRequest req;
    req.urlType = 1;
    req.content = "file/2";
    req.vodCreate = VodSourceCreateProc(&VodFactory::make, &factory);
    ASSERT_EQ(0, s->createMedia(req));
    auto calls = factory.log.all();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("option8", calls[0]);
    EXPECT_EQ("init", calls[1]);
    CMediaSession::destroy(s);
}

} // namespace

namespace {

// A playback source the test feeds by hand.
class CPushVod : public IVodStreamSource {
public:
    int init(SourceEventProc proc) override
    {
        TransformatParameter p;
        p.setText("v=0\r\ns=vod\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n");
        proc(0, &p);
        return 0;
    }
    int start(SourceFrameProc proc) override
    {
        frames = proc;
        return 0;
    }
    int stop() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int pause() override { return 0; }
    // A reading thread that runs at once delivers before the call returns
    // (a source may also go on reading as it seeks).
    int resume() override
    {
        if (pushOnResume) push(pushOnResume, 'P');
        return 0;
    }
    int setSpeed(float s) override
    {
        speeds.push_back(s);
        return 0;
    }
    int seekByTime(const Fundus::CTime&) override
    {
        if (pushOnSeek) push(pushOnSeek, 'I');
        return 0;
    }
    int getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override
    {
        begin = Fundus::CTime(1000);
        end = Fundus::CTime(2000);
        return 0;
    }
    void push(int index, char type)
    {
        auto f = frameOf(std::vector<uint8_t>{static_cast<uint8_t>(index)}, type);
        frames(0, f);
    }
    SourceFrameProc frames;
    std::vector<float> speeds;
    int pushOnSeek = 0;
    int pushOnResume = 0;
};

struct PushVodFactory {
    CPushVod* last = nullptr;
    IVodStreamSource* make(const char*) { return last = new CPushVod(); }
};

// The indexes of the private frames ('$' ch u32 length, one byte each) that arrive next.
std::vector<int> readIndexes(SocketPair& pair, size_t want)
{
    std::vector<uint8_t> got;
    std::vector<int> out;
    waitFor([&] {
        pair.read(got, 50);
        out.clear();
        for (size_t p = 0; p + 7 <= got.size(); p += 7) out.push_back(got[p + 6]);
        return out.size() >= want;
    }, 5000);
    return out;
}

// What the source delivers between playMedia and startStreaming (the PLAY
// reply goes out in between) is held and sent once streaming starts: after
// a seek from its key frame on, after a resume without waiting for one.
TEST(PlaybackSession, FramesBeforeTheReplyAreHeldNotLost)
{
    PushVodFactory factory;
    CObserver observer;
    SocketPair pair;
    auto* channel = CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(pair.sock, true));
    auto* s = CMediaSession::create(&observer);
    MediaCreateInfoRequest req;
    req.urlType = 1;
    req.content = "file/hold";
    req.vodCreate = VodSourceCreateProc(&PushVodFactory::make, &factory);
    ASSERT_EQ(0, s->createMedia(req));
    ASSERT_EQ(0, configTrack(s, 0, formPrivateInterleaved, 0));
    s->setTransport(channel);
    CPushVod& src = *factory.last;

    MediaPlayInfoRequest play;
    play.rangeType = rangeNpt;
    play.rangeNpt = {0.0, -1.0};
    MediaPlayInfoResponse resp;
    ASSERT_EQ(0, s->playMedia(play, resp));
    ASSERT_FALSE(src.speeds.empty());
    EXPECT_EQ(1.0f, src.speeds.back()); // no speed asked: real time
    src.push(1, 'P'); // before the seek point's key frame: not a place to start
    src.push(2, 'I');
    src.push(3, 'P');
    s->startStreaming(MediaFrameProc());
    src.push(4, 'P');
    EXPECT_EQ((std::vector<int>{2, 3, 4}), readIndexes(pair, 3));

    ASSERT_EQ(0, s->pauseMedia(play));
    src.push(5, 'P'); // paused: not sent
    MediaPlayInfoRequest resume;
    ASSERT_EQ(0, s->playMedia(resume, resp));
    src.push(6, 'P');
    s->startStreaming(MediaFrameProc());
    src.push(7, 'P');
    EXPECT_EQ((std::vector<int>{6, 7}), readIndexes(pair, 2));

    s->setTransport(nullptr);
    CMediaSession::destroy(s);
    channel->destroy();
}

// Without a transport (the HLS stores) frames go straight to the procedure:
// the key frame a paused source delivers while it seeks to a new position,
// and what it delivers while it resumes, are the start of that position and
// reach the procedure like every frame after them.
TEST(PlaybackSession, FramesDeliveredWhileThePausedSourceSeeksAndResumesAreSent)
{
    PushVodFactory factory;
    CObserver observer;
    auto* s = CMediaSession::create(&observer);
    MediaCreateInfoRequest req;
    req.urlType = 1;
    req.content = "file/resume";
    req.vodCreate = VodSourceCreateProc(&PushVodFactory::make, &factory);
    ASSERT_EQ(0, s->createMedia(req));
    ASSERT_EQ(0, configTrack(s, 0, formPrivateInterleaved, 0));
    CPushVod& src = *factory.last;
    CFrameCollector got;
    MediaPlayInfoRequest play;
    MediaPlayInfoResponse resp;
    ASSERT_EQ(0, s->playMedia(play, resp));
    ASSERT_EQ(0, s->startStreaming(got.proc()));
    src.push(1, 'I');
    ASSERT_EQ(0, s->pauseMedia(play));
    src.push(2, 'P'); // paused: not sent
    src.pushOnSeek = 3;
    src.pushOnResume = 4;
    MediaPlayInfoRequest seek;
    seek.rangeType = rangeNpt;
    seek.rangeNpt = {10.0, -1.0};
    ASSERT_EQ(0, s->playMedia(seek, resp));
    src.push(5, 'P');
    std::vector<int> indexes;
    {
        std::lock_guard<std::mutex> g(got.m);
        for (auto& [track, f] : got.frames) indexes.push_back(f.size() > 0 ? f.getBuffer()[f.size() - 1] : -1);
    }
    EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), indexes);
    CMediaSession::destroy(s);
}

} // namespace
