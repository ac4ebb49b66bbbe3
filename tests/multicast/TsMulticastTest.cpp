// The MPEG-TS multicast service: configured entries go out as MPEG-TS to
// their groups (ffprobe and ffmpeg read them), a changed entry restarts the
// multicast on the new group a few seconds later, and a configuration that
// shrank never restarts channels it no longer has.

#include "support/MissingPeer.h"
#include "FakeLiveSource.h"
#include "support/LoopbackMulticast.h"
#include "MulticastTestSupport.h"

#include "Component/Component.h"
#include "Corsa/RtspServiceTypes.h"
#include "Flumen/IMulticastService.h"
#include "Fundus/Error.h"
#include "Multicast/TsMulticastChannel.h"
#include "Multicast/TsMulticastService.h"
#include "Multicast/UdpMulticastService.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Flumen/IFlumen.h"
#include "Flumen/InitFlumen.h"
#include "support/Ffprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using namespace Ostrel::Flumen;
using namespace MulticastTest;

namespace {

const char* const avSdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ts\r\nt=0 0\r\n"
                          "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                          "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\na=control:trackID=1\r\n";

MulticastChannelConfig tsEntry(const std::string& group, int port, bool enable = true)
{
    MulticastChannelConfig e;
    e.enable = enable;
    e.channel = 0;
    e.streamType = "Main";
    e.localAddrType = "IPV4";
    e.multicastAddr = group;
    e.port = port;
    e.ttl = 1;
    return e;
}

CMulticastConfig tsConfig(const std::vector<MulticastChannelConfig>& entries)
{
    CMulticastConfig c;
    c.m_ts_multicast = entries;
    c.m_ts_multicast_count = static_cast<int32_t>(entries.size());
    return c;
}

// The service is one per process: every test hands it a configuration of
// its own, with its fake source behind the RTSP service's live procedure.
// The TS service outlives each test and deletes stopped channels (with their
// sources, which read the factory's frames and counters) on its own timer;
// TearDown waits for that. The factory lives for the whole process.
CFakeSourceFactory& processFactory()
{
    static CFakeSourceFactory* factory = new CFakeSourceFactory;
    return *factory;
}

class TsMulticast : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (m_factory.frames.empty())
            m_factory.frames = loadClip("h264_aac.mp4");
        m_factory.counters.created = 0;
        {
            std::lock_guard<std::mutex> g(m_factory.mutex);
            m_factory.contents.clear();
        }
        m_factory.sdp = avSdp;
        m_factory.speed = 1;
        m_factory.loop = true;
        Corsa::LiveSourceCreateProc proc = m_factory.proc();
        SettingProc setting;
        std::memcpy(static_cast<void*>(&setting), &proc, sizeof setting);
        createFlumenObject()->setConfig(Corsa::RtspSvrConfigLiveSrcCreateProc, &setting);
    }
    void TearDown() override
    {
        // Stop everything this test started; the timer deletes what stopped.
        CTsMulticastService& service = CTsMulticastService::instance();
        service.updateConfig(tsConfig({tsEntry("239.10.1.250", 40000, false)}));
        for (int i = 0; i < 4; ++i)
            if (CTsMulticastChannel* c = service.channelAt(i)) {
                if (c->started()) c->stopMulticast();
            }
        waitFor([&] { return service.releasePending() == 0; }, 10000);
        // The sources' threads end inside the test: a thread that ran on
        // into the process's exit would end after the crypto library's own
        // clean-up, which then never frees that thread's random generator.
        EXPECT_TRUE(waitFor([&] { return m_factory.counters.alive.load() == 0; }, 20000))
            << m_factory.counters.alive.load() << " sources still alive";
        SettingProc empty{};
        createFlumenObject()->setConfig(Corsa::RtspSvrConfigLiveSrcCreateProc, &empty);
    }

    CFakeSourceFactory& m_factory = processFactory();
};

bool ffmpegReads(const std::string& group, int port, int seconds, std::string& errors)
{
    TestSupport::CTempFolder tmp("ts-multicast");
    std::string log = tmp.file("ffmpeg.log");
    std::string cmd = "timeout 40 ffmpeg -hide_banner -nostdin -v error -i 'udp://@" + group + ":" +
                      std::to_string(port) + "?timeout=10000000' -t " + std::to_string(seconds) + " -f null - 2>" + log;
    int rc = std::system(cmd.c_str());
    TestSupport::readFile(log, errors);
    return rc == 0;
}

} // namespace

TEST_F(TsMulticast, ReceiversSeeAndDecodeTheStream)
{
    REQUIRE_LOOPBACK_MULTICAST();
    if (m_factory.frames.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffprobeAvailable() || !TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    std::string group = TestSupport::testGroup(10);
    int port = TestSupport::freeEvenUdpPort();

    // ffmpeg listens before the stream starts, so that it sees it from its
    // first key frame on, as a receiver that was there all along.
    std::string errors;
    bool decoded = false;
    std::thread ffmpeg([&] { decoded = ffmpegReads(group, port, 5, errors); });
    ASSERT_TRUE(waitFor([&] { return TestSupport::udpPortBound(port); }, 20000));

    CTsMulticastService& service = CTsMulticastService::instance();
    ASSERT_TRUE(service.updateConfig(tsConfig({tsEntry(group, port)})));
    CTsMulticastChannel* channel = service.channelAt(0);
    ASSERT_NE(nullptr, channel);
    ffmpeg.join();
    EXPECT_TRUE(decoded) << errors;
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_TRUE(channel->started());
    EXPECT_GE(channel->localPort(), CTsMulticastChannel::firstLocalPort);
    EXPECT_EQ(1, m_factory.counters.created.load());
    ASSERT_EQ(1u, m_factory.contents.size());
    EXPECT_EQ("cam/realmonitor?channel=1&subtype=0", m_factory.contents[0]);

    // A receiver joining later finds both streams.
    TestSupport::CTempFolder tmp("ts-probe");
    std::string out = tmp.file("probe.json");
    std::string cmd = "timeout 30 ffprobe -v quiet -show_streams -of json 'udp://@" + group + ":" +
                      std::to_string(port) + "?timeout=10000000' >" + out;
    ASSERT_EQ(0, std::system(cmd.c_str()));
    std::string text;
    ASSERT_TRUE(TestSupport::readFile(out, text));
    EXPECT_NE(std::string::npos, text.find("\"codec_name\": \"h264\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"codec_name\": \"aac\"")) << text;

    // The same configuration again changes nothing.
    EXPECT_TRUE(service.updateConfig(tsConfig({tsEntry(group, port)})));
    EXPECT_EQ(channel, service.channelAt(0));
    EXPECT_EQ(1, m_factory.counters.created.load());
}

TEST_F(TsMulticast, ChangedEntryRestartsOnTheNewGroup)
{
    REQUIRE_LOOPBACK_MULTICAST();
    if (m_factory.frames.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::string first = TestSupport::testGroup(11), second = TestSupport::testGroup(12);
    int port = TestSupport::freeEvenUdpPort();
    CGroupReceiver before, after;
    ASSERT_TRUE(before.open(first, port));
    ASSERT_TRUE(after.open(second, port));
    CTsMulticastService& service = CTsMulticastService::instance();
    ASSERT_TRUE(service.updateConfig(tsConfig({tsEntry(first, port)})));
    ASSERT_TRUE(waitFor([&] { return before.count() > 50; }, 15000));
    std::vector<uint8_t> packet = before.first();
    ASSERT_FALSE(packet.empty());
    EXPECT_EQ(0, packet.size() % 188);
    EXPECT_EQ(0x47, packet[0]);

    CTsMulticastChannel* old = service.channelAt(0);
    ASSERT_TRUE(service.updateConfig(tsConfig({tsEntry(second, port)})));
    // The running channel stops at once and waits for its release.
    EXPECT_EQ(nullptr, service.channelAt(0));
    EXPECT_TRUE(before.waitQuiet(500, 10000));
    EXPECT_EQ(0, after.count());
    // Three to four ticks later a fresh channel sends to the new group.
    ASSERT_TRUE(waitFor([&] { return after.count() > 50; }, 15000));
    CTsMulticastChannel* fresh = service.channelAt(0);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(second, fresh->entry().multicastAddr);
    (void)old;
    EXPECT_EQ(2, m_factory.counters.created.load());
}

// A configuration that lost entries keeps the channels of the dropped
// indices running; when one of them stops later there is no entry to restart
// it with, and it is not restarted.
TEST_F(TsMulticast, ShrunkConfigurationDoesNotRestartDroppedEntries)
{
    CTsMulticastService& service = CTsMulticastService::instance();
    EXPECT_FALSE(service.updateConfig(CMulticastConfig())); // no MPEG-TS entries

    // Disabled entries: nothing is sent, the channels only hold the entries.
    ASSERT_TRUE(service.updateConfig(
        tsConfig({tsEntry("239.10.1.1", 40100, false), tsEntry("239.10.1.2", 40102, false)})));
    CTsMulticastChannel* dropped = service.channelAt(1);
    ASSERT_NE(nullptr, dropped);
    ASSERT_TRUE(service.updateConfig(tsConfig({tsEntry("239.10.1.3", 40104, false)})));
    EXPECT_EQ(dropped, service.channelAt(1));
    EXPECT_EQ("239.10.1.2", dropped->entry().multicastAddr);

    // The dropped channel's source reports an SDP change while running.
    Corsa::TransformatParameterEx change;
    change.text = avSdp;
    dropped->onSdpEvent(1, &change); // failure: marks it started, then stops it
    EXPECT_EQ(nullptr, service.channelAt(1));
    EXPECT_EQ(1u, service.releasePending());
    ASSERT_TRUE(waitFor([&] { return service.releasePending() == 0; }, 10000));
    EXPECT_EQ(nullptr, service.channelAt(1));
    EXPECT_NE(nullptr, service.channelAt(0));
}

TEST(MulticastServices, FoundThroughTheComponentFramework)
{
    initFlumenTsMulticastServiceComponent();
    initFlumenTsMulticastServiceComponent(); // logs again, registers nothing twice
    initFlumenUdpMulticastServiceComponent();
    auto ts = Component::getComponentInstance<IMulticastService>(Component::ClassID("TsMulticast"),
                                                                  Component::ServerInfo::none);
    auto udp = Component::getComponentInstance<IMulticastService>(Component::ClassID("UdpMulticast"),
                                                                   Component::ServerInfo::none);
    auto ps = Component::getComponentInstance<IMulticastService>(Component::ClassID("PsMulticast"),
                                                                  Component::ServerInfo::none);
    ASSERT_TRUE(ts);
    ASSERT_TRUE(udp);
    EXPECT_FALSE(ps);
    EXPECT_EQ(static_cast<IMulticastService*>(&CTsMulticastService::instance()), ts.get());
    EXPECT_EQ(static_cast<IMulticastService*>(&CUdpMulticastService::instance()), udp.get());
    EXPECT_EQ(std::string("TsMulticastService"), ts->getVersion().getName());

    Fundus::setLastError(0);
    EXPECT_FALSE(udp->updateTransStrategy(CEncodeConfig()));
    EXPECT_EQ(Fundus::errReserved, Fundus::getLastError());
    EXPECT_TRUE(ts->stopByConfig(CRemoteChannelsConfig()));
    EXPECT_TRUE(ts->updateTransStrategy(CEncodeConfig()));

    // Releasing the pointers leaves the services alive.
    ts = {};
    auto again = Component::getComponentInstance<IMulticastService>(Component::ClassID("TsMulticast"),
                                                                     Component::ServerInfo::none);
    EXPECT_EQ(static_cast<IMulticastService*>(&CTsMulticastService::instance()), again.get());
}
