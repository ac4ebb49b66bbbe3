// The raw-UDP multicast service over the sample host's live channel: each
// media of the stream goes to the group on its own port as bare payload
// (ffmpeg reads the video as an H.264 stream), a changed entry restarts the
// same channel at once on the new group.

#include "support/MissingPeer.h"
#include "support/LoopbackMulticast.h"
#include "MulticastTestSupport.h"

#include "Component/Component.h"
#include "Flumen/IMulticastService.h"
#include "Media/IDevAudioEnc.h"
#include "Media/IDevAudioIn.h"
#include "Media/IDevVideoEnc.h"
#include "Media/IDevVideoIn.h"
#include "Multicast/UdpMulticastChannel.h"
#include "Multicast/UdpMulticastService.h"
#include "components/Encoders.h"
#include "components/sources/SourceComponents.h"
#include "device/LiveStream.h"
#include "support/Ffprobe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace Ostrel::Flumen;
using namespace MulticastTest;

namespace {

// One local channel playing the clip, as the sample host's device does.
class CClipInputs : public Host::IMediaInputs {
public:
    explicit CClipInputs(int count = 1) : m_count(count) {}
    bool open(const std::string& path)
    {
        m_stream = std::make_unique<Host::CLiveStream>(0, 0);
        return m_stream->open(path) == 0;
    }
    int videoInputCount() const override { return m_count; }
    int audioInputCount() const override { return m_count; }
    Host::CLiveStream* videoStream(int channel, int stream) const override
    {
        return channel == 0 && stream == 0 ? m_stream.get() : nullptr;
    }
    Host::CLiveStream* audioStream(int channel, int streamType) const override
    {
        return channel == 0 && streamType == 0 ? m_stream.get() : nullptr;
    }
    void close()
    {
        if (m_stream) m_stream->close();
    }

private:
    int m_count;
    std::unique_ptr<Host::CLiveStream> m_stream;
};

MulticastChannelConfig udpEntry(const std::string& group, int port, int channel = 0)
{
    MulticastChannelConfig e;
    e.enable = true;
    e.channel = channel;
    e.streamType = "Main";
    e.localAddrType = "IPV4";
    e.multicastAddr = group;
    e.port = port;
    e.ttl = 1;
    return e;
}

CMulticastConfig udpConfig(const std::vector<MulticastChannelConfig>& entries)
{
    CMulticastConfig c;
    c.m_udp_multicast = entries;
    c.m_udp_multicast_count = static_cast<int32_t>(entries.size());
    return c;
}

class UdpMulticast : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (m_clip.empty() || !m_inputs.open(m_clip)) return;
        m_videoIn.registerFactory(Media::IDevVideoIn::IFactory::iid());
        m_audioIn.registerFactory(Media::IDevAudioIn::IFactory::iid());
        m_videoEnc.registerFactory(Media::IDevVideoEnc::IFactory::iid());
        m_audioEnc.registerFactory(Media::IDevAudioEnc::IFactory::iid());
        m_sources.registerAll();
        m_ready = true;
    }
    void TearDown() override
    {
        // Stop what this test started (the service keeps its channels).
        CUdpMulticastService& service = CUdpMulticastService::instance();
        for (int i = 0; i < 4; ++i)
            if (auto c = service.channelAt(i)) c->stopMulticast(); // lets go of the host's source
        m_sources.unregisterAll();
        m_videoIn.unregisterFactory(Media::IDevVideoIn::IFactory::iid());
        m_audioIn.unregisterFactory(Media::IDevAudioIn::IFactory::iid());
        m_videoEnc.unregisterFactory(Media::IDevVideoEnc::IFactory::iid());
        m_audioEnc.unregisterFactory(Media::IDevAudioEnc::IFactory::iid());
        m_inputs.close();
    }

    std::string m_clip;
    CClipInputs m_inputs;
    Host::CDevVideoInFactory m_videoIn{m_inputs};
    Host::CDevAudioInFactory m_audioIn{m_inputs};
    Host::CDevVideoEncFactory m_videoEnc{m_inputs};
    Host::CDevAudioEncFactory m_audioEnc{m_inputs};
    Host::CSourceComponents m_sources{m_inputs, "/dev/null"};
    bool m_ready = false;
};

} // namespace

TEST_F(UdpMulticast, FfmpegDecodesTheVideoAndEntryChangesRestartInPlace)
{
    REQUIRE_LOOPBACK_MULTICAST();
    if (!m_ready) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    std::string group = TestSupport::testGroup(20), moved = TestSupport::testGroup(21);
    int port = TestSupport::freeEvenUdpPort();
    CUdpMulticastService& service = CUdpMulticastService::instance();

    TestSupport::CTempFolder tmp("udp-multicast");
    std::string log = tmp.file("ffmpeg.log");
    std::string cmd = "timeout 40 ffmpeg -hide_banner -nostdin -v error -f h264 -i 'udp://@" + group + ":" +
                      std::to_string(port) + "?timeout=10000000' -t 5 -f null - 2>" + log;
    int rc = -1;
    std::thread ffmpeg([&] { rc = std::system(cmd.c_str()); });
    ASSERT_TRUE(waitFor([&] { return TestSupport::udpPortBound(port); }, 20000));

    ASSERT_TRUE(service.updateConfig(udpConfig({udpEntry(group, port)})));
    auto channel = service.channelAt(0);
    ASSERT_TRUE(channel);
    ffmpeg.join();
    std::string errors;
    TestSupport::readFile(log, errors);
    EXPECT_EQ(0, rc) << errors;
    EXPECT_TRUE(errors.empty()) << errors;
    ASSERT_TRUE(channel->started());
    // Video is media 0 on the entry's port, audio media 1 on the next one.
    EXPECT_EQ((std::vector<int>{0, 1}), channel->dataChannels());

    // The same configuration twice is refused; a changed entry restarts the
    // same channel at once on the new group.
    EXPECT_FALSE(service.updateConfig(udpConfig({udpEntry(group, port)})));
    CGroupReceiver oldGroup, video;
    ASSERT_TRUE(oldGroup.open(group, port));
    ASSERT_TRUE(video.open(moved, port));
    ASSERT_TRUE(service.updateConfig(udpConfig({udpEntry(moved, port)})));
    EXPECT_EQ(channel, service.channelAt(0));
    ASSERT_TRUE(waitFor([&] { return video.count() > 20; }, 15000));
    EXPECT_TRUE(channel->started());
    EXPECT_TRUE(oldGroup.waitQuiet(500, 10000));
    // Bare payload: the video datagrams start with an Annex B start code.
    std::vector<uint8_t> first = video.first();
    ASSERT_GE(first.size(), 4u);
    EXPECT_TRUE((first[0] == 0 && first[1] == 0 && first[2] == 0 && first[3] == 1) ||
                (first[0] == 0 && first[1] == 0 && first[2] == 1));
}

TEST_F(UdpMulticast, RemoteChannelSettingsAndEmptyConfigurations)
{
    if (!m_ready) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CUdpMulticastService& service = CUdpMulticastService::instance();
    EXPECT_FALSE(service.updateConfig(CMulticastConfig()));

    // One local input: remote channel n is device channel n + 1.
    EXPECT_EQ(1, GetRealChannel(0));
    EXPECT_EQ(4, GetRealChannel(3));

    // A channel of a remote input this device cannot open stays requested.
    ASSERT_TRUE(service.updateConfig(udpConfig({udpEntry("239.10.2.1", 40200, 3)})));
    auto channel = service.channelAt(0);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->started());
    CRemoteChannelsConfig remote;
    RemoteChannelConfig entry;
    entry.enable = false;
    entry.channel = 2;
    remote.entries.push_back(entry);
    remote.count = 1;
    EXPECT_TRUE(service.stopByConfig(remote));
    EXPECT_FALSE(channel->started());
    remote.entries[0].enable = true;
    EXPECT_TRUE(service.stopByConfig(remote));
    EXPECT_EQ("239.10.2.1", channel->entry().multicastAddr);
}

// Host threads may hand over configurations while another stops remote
// channels: the service serialises them (its table is never changed by two
// threads at once).
TEST(UdpMulticastService, ConcurrentConfigurationCallsAreSerialised)
{
    CUdpMulticastService& service = CUdpMulticastService::instance();
    auto configFor = [](int round) {
        std::vector<MulticastChannelConfig> entries;
        for (int i = 0; i < 1 + round % 5; ++i) {
            MulticastChannelConfig e = udpEntry("239.10.4." + std::to_string(1 + i), 40300 + 2 * i, 40 + i);
            e.enable = false; // nothing is opened: only the table changes
            e.ttl = round;
            entries.push_back(e);
        }
        return udpConfig(entries);
    };
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        CRemoteChannelsConfig remote;
        remote.entries.resize(1);
        remote.count = 1;
        while (!stop) service.stopByConfig(remote);
    });
    std::thread second([&] {
        for (int round = 1000; round < 1200; ++round) service.updateConfig(configFor(round));
    });
    for (int round = 0; round < 200; ++round) service.updateConfig(configFor(round));
    second.join();
    stop = true;
    stopper.join();
    for (int i = 0; i < 5; ++i) {
        auto channel = service.channelAt(i);
        ASSERT_TRUE(channel);
        EXPECT_FALSE(channel->started());
    }
}
