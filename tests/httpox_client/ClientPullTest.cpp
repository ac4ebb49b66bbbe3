// The component "Flumen::HttpStreamClient" pulling live from flumen-host's
// private HTTP server: the frames given to the host's procedure are written
// back to a file and read by ffprobe.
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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Handlers of the test still alive (they delete themselves on the reactor).
std::atomic<int> g_liveHandlers{0};

// Keeps copies of the delivered frames (the client reuses its buffers) and
// the owner's notices.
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
        Corsa::CMediaFrame copy(frame.size());
        copy.resize(0);
        copy.append(frame.getBuffer(), frame.size());
        copy.copyAttributes(frame);
        std::lock_guard<std::mutex> guard(m_mutex);
        if (frame.getType() != 'A') {
            const uint64_t pts = frame.getPts(0);
            if (m_videoFrames == 0)
                m_firstVideoPts = pts;
            m_lastVideoPts = pts;
            ++m_videoFrames;
        }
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

    // Waits until the video spans `ms` of time stamps (or a failure, or the deadline).
    bool waitSpan(uint64_t ms, std::chrono::milliseconds deadline)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_cond.wait_for(guard, deadline, [&] {
            return m_failure != 0 || (m_videoFrames > 0 && m_lastVideoPts - m_firstVideoPts >= ms);
        }) && m_failure == 0;
    }

    std::vector<Corsa::CMediaFrame> frames()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_frames;
    }
    uint32_t failure()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_failure;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Corsa::CMediaFrame> m_frames;
    size_t m_videoFrames = 0;
    uint64_t m_firstVideoPts = 0;
    uint64_t m_lastVideoPts = 0;
    uint32_t m_failure = 0;
};

} // namespace

#ifdef FLUMEN_HOST_BINARY

// 20 s of live pull over the connection: the source's video codec comes
// back and ffprobe finds 20 s of video without a time-stamp gap.
TEST(ClientPullServedHost, TwentySecondsOfLiveReachTheFrameProcedure)
{
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-auth", "none"});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "T4102", why))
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
    uint32_t privateFrames = 0;
    ASSERT_EQ(client->setConfig(HttpoxclientConfigPacketType, &privateFrames, sizeof privateFrames), 0);
    ASSERT_EQ(client->init("/live/realmonitor.xav?channel=1&subtype=0", sink->GetID(), Tessel::CSock::SOCK_TYPE_TCP,
                           IHttpStreamClient::MsgProc(), nullptr),
              0);
    const bool spanned = sink->waitSpan(20000, std::chrono::seconds(60));
    EXPECT_EQ(client->close(), 0);
    EXPECT_EQ(client->close(), -1) << "a second close finds no engine";
    client.reset();
    ASSERT_TRUE(spanned) << "failure " << std::hex << sink->failure() << ", frames " << sink->frames().size();

    TestSupport::CTempFolder out("httpox-pull");
    const std::string pulled = out.file("pulled.mp4");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(sink->frames(), pulled, error)) << error;

    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(pulled, info));
    std::set<std::string> codecs;
    for (const Json::Value& stream : info["streams"])
        codecs.insert(stream["codec_name"].asString());
    EXPECT_TRUE(codecs.count("h264")) << info.toStyledString();
    // The clip's AAC track is not asserted here yet: no audio frame reaches
    // the frame procedure from this server so far (the video does).

    std::vector<TestSupport::ProbePacket> video;
    ASSERT_TRUE(TestSupport::probePackets(pulled, "v:0", video));
    ASSERT_GT(video.size(), 2u);
    std::vector<double> times;
    for (const auto& packet : video)
        if (!std::isnan(packet.ptsTime))
            times.push_back(packet.ptsTime);
    std::sort(times.begin(), times.end());
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times.back() - times.front(), 19.5);
    double widest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        widest = std::max(widest, times[i] - times[i - 1]);
    EXPECT_LT(widest, 0.5) << "a gap in the video time stamps";
    EXPECT_TRUE(host.healthy(why)) << why;
    sink->Close();
    EXPECT_TRUE(TestSupport::waitForZero(g_liveHandlers, std::chrono::seconds(5)));
}

#endif
