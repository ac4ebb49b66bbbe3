// The component "Flumen::HttpStreamClient" pulling live and playback from
// flumen-host's private HTTP server, over the connection and over UDP: the
// frames given to the host's procedure are written back to a file and read
// by ffprobe.
#include "Flumen/IHttpStreamClient.h"

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "support/WaitForZero.h"

#include "Component/Component.h"
#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Handlers of the test still alive (they delete themselves on the reactor).
std::atomic<int> g_liveHandlers{0};

// Keeps copies of the delivered frames (the client reuses its buffers), the
// time-stamp spans of video and audio, and the owner's notices.
class CPullSink : public Tessel::CNetHandler {
public:
    CPullSink() { ++g_liveHandlers; }
    int handle_close(Tessel::CNetHandler*) override
    {
        delete this;
        --g_liveHandlers;
        return 0;
    }
    void onFrame(int, Corsa::CMediaFrame& frame)
    {
        const bool audio = frame.getType() == Corsa::FrameType::audio;
        std::lock_guard<std::mutex> guard(m_mutex);
        // A live pull may join inside a group of pictures: the host keeps
        // what comes from the first key frame on, as a player would.
        if (m_video.count == 0 && (audio || !Corsa::FrameType::isKey(frame.getType())))
            return;
        Corsa::CMediaFrame copy(frame.size());
        copy.resize(0);
        copy.append(frame.getBuffer(), frame.size());
        copy.copyAttributes(frame);
        (audio ? m_audio : m_video).add(frame.getPts(0));
        m_frames.push_back(copy);
        m_cond.notify_all();
    }

    int handle_message(long, unsigned int msg, long param) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (msg == HttpClientNotice::failed)
            m_failure = static_cast<uint32_t>(param);
        m_cond.notify_all();
        return 0;
    }

    // Waits until both video and audio span `ms` of time stamps (or a
    // failure, or the deadline).
    bool waitSpan(uint64_t ms, std::chrono::milliseconds deadline)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_cond.wait_for(guard, deadline, [&] {
            return m_failure != 0 || (m_video.span() >= ms && m_audio.span() >= ms);
        }) && m_failure == 0;
    }

    std::vector<Corsa::CMediaFrame> frames()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_frames;
    }
    std::string describe()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::ostringstream text;
        text << "failure " << std::hex << m_failure << std::dec << ", video " << m_video.count << " frames over "
             << m_video.span() << " ms, audio " << m_audio.count << " frames over " << m_audio.span() << " ms";
        return text.str();
    }

private:
    struct Span {
        size_t count = 0;
        uint64_t first = 0;
        uint64_t last = 0;
        void add(uint64_t pts)
        {
            if (count++ == 0)
                first = pts;
            last = pts;
        }
        uint64_t span() const { return count > 0 && last > first ? last - first : 0; }
    };
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Corsa::CMediaFrame> m_frames;
    Span m_video;
    Span m_audio;
    uint32_t m_failure = 0;
};

// The sorted time stamps (s) of one track of a file ffprobe reads.
std::vector<double> trackTimes(const std::string& path, const char* track)
{
    std::vector<TestSupport::ProbePacket> packets;
    std::vector<double> times;
    if (!TestSupport::probePackets(path, track, packets))
        return times;
    for (const auto& packet : packets)
        if (!std::isnan(packet.ptsTime))
            times.push_back(packet.ptsTime);
    std::sort(times.begin(), times.end());
    return times;
}

double widestGap(const std::vector<double>& times)
{
    double widest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        widest = std::max(widest, times[i] - times[i - 1]);
    return widest;
}

} // namespace

#ifdef FLUMEN_HOST_BINARY

namespace {

// The host's two channels: the clip with AAC and the clip with G.711 A-law.
const char* const twoChannelCamera = R"({"Name": "Test Camera", "SerialNumber": "T4102", "Channels": [
    {"Name": "Aac", "Streams": ["h264_aac.mp4"]}, {"Name": "Alaw", "Streams": ["h264_alaw.mkv"]}]})";

struct PullCase {
    const char* name;
    const char* path;
    bool privateFrames; // ask for private frames on the connection (UDP carries RTP only)
    uint64_t seconds;   // of media to pull (a playback clip is 4 s long)
    const char* audioCodec;
};

void PrintTo(const PullCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientPullServedHost : public ::testing::TestWithParam<PullCase> {};

} // namespace

// What a pull gives the host's frame procedure, written back to a file:
// ffprobe finds the source's video and audio codecs, pictures that decode,
// the seconds of media the pull lasted on both tracks, and no hole in
// either track's time stamps.
TEST_P(ClientPullServedHost, VideoAndAudioReachTheFrameProcedure)
{
    const PullCase& c = GetParam();
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-auth", "none"});
    std::string why;
    if (!host.start(FLUMEN_HOST_BINARY, twoChannelCamera, {"h264_aac.mp4", "h264_alaw.mkv"}, why))
        FLUMEN_SKIP_OR_FAIL() << why;

    initFlumenHttpStreamClientComponent();
    auto client = Component::createComponentObject<IHttpStreamClient>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(client);
    auto* sink = new CPullSink();

    HttpOxServerInfo server;
    server.ip = "127.0.0.1";
    server.port = static_cast<uint16_t>(host.httpPort());
    ASSERT_EQ(client->setConfig(HttpoxclientConfigServerInfo, &server, sizeof server), 0);
    HttpOxDataProc proc;
    proc.proc = HttpClientFrameProc(&CPullSink::onFrame, sink);
    ASSERT_EQ(client->setConfig(HttpoxclientConfigDataProc, &proc, sizeof proc), 0);
    if (c.privateFrames) {
        uint32_t privateFrames = 0;
        ASSERT_EQ(client->setConfig(HttpoxclientConfigPacketType, &privateFrames, sizeof privateFrames), 0);
    }
    ASSERT_EQ(client->init(c.path, sink->GetID(), Tessel::CSock::SOCK_TYPE_TCP, IHttpStreamClient::MsgProc(), nullptr),
              0);
    const uint64_t wantedMs = c.seconds * 1000;
    // Both tracks span the pull's seconds, less the last audio or video frame interval.
    const bool spanned = sink->waitSpan(wantedMs - 200, std::chrono::seconds(c.seconds * 3 + 30));
    EXPECT_EQ(client->close(), 0);
    EXPECT_EQ(client->close(), -1) << "a second close finds no engine";
    client.reset();
    ASSERT_TRUE(spanned) << sink->describe();

    TestSupport::CTempFolder out("httpox-pull");
    const std::string pulled = out.file("pulled.mkv");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(sink->frames(), pulled, error)) << error;

    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(pulled, info));
    std::set<std::string> codecs;
    for (const Json::Value& stream : info["streams"])
        codecs.insert(stream["codec_name"].asString());
    EXPECT_TRUE(codecs.count("h264")) << info.toStyledString();
    EXPECT_TRUE(codecs.count(c.audioCodec)) << info.toStyledString();

    const double seconds = static_cast<double>(c.seconds);
    // The pictures decode (the clips have 25 a second), not only parse.
    EXPECT_GE(TestSupport::countDecodedFrames(pulled, "v:0"), static_cast<long>(c.seconds * 20));
    for (const char* track : {"v:0", "a:0"}) {
        SCOPED_TRACE(track);
        const std::vector<double> times = trackTimes(pulled, track);
        ASSERT_GT(times.size(), 2u);
        EXPECT_GE(times.back() - times.front(), seconds - 0.5);
        // A live pull stops when asked; the whole clip is the most a playback gives.
        EXPECT_LE(times.back() - times.front(), seconds + 2.0);
        EXPECT_LT(widestGap(times), 0.5) << "a gap in the time stamps";
    }
    EXPECT_TRUE(host.healthy(why)) << why;
    sink->Close();
    EXPECT_TRUE(TestSupport::waitForZero(g_liveHandlers, std::chrono::seconds(5)));
}

INSTANTIATE_TEST_SUITE_P(
    Pulls, ClientPullServedHost,
    ::testing::Values(
        PullCase{"LiveAacOverTheConnection", "/live/realmonitor.xav?channel=1&subtype=0", true, 20, "aac"},
        PullCase{"LiveAlawOverTheConnection", "/live/realmonitor.xav?channel=2&subtype=0", true, 10, "pcm_alaw"},
        PullCase{"LiveAacRtpOverTheConnection", "/live/realmonitor.rtpxav?channel=1&subtype=0", false, 10, "aac"},
        PullCase{"LiveAacOverUdp", "/live/realmonitor.rtpxav?channel=1&subtype=0&transtype=udp", false, 10, "aac"},
        PullCase{"LiveAlawOverUdp", "/live/realmonitor.rtpxav?channel=2&subtype=0&transtype=udp", false, 10,
                 "pcm_alaw"},
        PullCase{"PlaybackAacOverTheConnection", "/vod/playback.xav/h264_aac.mp4", true, 4, "aac"},
        PullCase{"PlaybackAlawRtpOverTheConnection", "/vod/playback.rtpxav/h264_alaw.mkv", false, 4, "pcm_alaw"},
        PullCase{"PlaybackAlawOverUdp", "/vod/playback.rtpxav/h264_alaw.mkv?transtype=udp", false, 4, "pcm_alaw"}),
    [](const ::testing::TestParamInfo<PullCase>& info) { return std::string(info.param.name); });

#endif
