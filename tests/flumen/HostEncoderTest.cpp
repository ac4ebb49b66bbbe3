#include "support/MissingPeer.h"
#include "Component/Component.h"
#include "HostFixture.h"
#include "Media/IDevAudioEnc.h"
#include "Media/IDevVideoEnc.h"
#include "device/LiveStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

// Inputs with one channel whose main stream plays a test clip.
class ClipInputs : public FakeInputs {
public:
    explicit ClipInputs(Host::CLiveStream& live) : m_live(live) {}
    Host::CLiveStream* videoStream(int c, int s) const override { return c == 0 && s == 0 ? &m_live : nullptr; }
    Host::CLiveStream* audioStream(int c, int s) const override { return c == 0 && s == 0 ? &m_live : nullptr; }
    bool hasVideo(int c, int s) const override { return videoStream(c, s) != nullptr; }
    bool hasAudio(int c, int s) const override { return audioStream(c, s) != nullptr; }

private:
    Host::CLiveStream& m_live;
};

struct PacketCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int packets = 0;
    int lastChannel = -1;
    void onPacket(int channel, Memory::CPacket& packet)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (packet.valid() && packet.size() > 24) {
            ++packets;
            lastChannel = channel;
        }
        changed.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return packets >= count; });
    }
};

} // namespace

TEST(HostEncoders, DeliverTheChannelsPrivateFrames)
{
    const char* media = std::getenv("FLUMEN_TEST_MEDIA");
    const std::filesystem::path clip = media ? std::filesystem::path(media) / "default.mp4" : "";
    if (!media || !std::filesystem::exists(clip)) {
        FLUMEN_SKIP_OR_FAIL() << "needs the generated test media";
    }
    Host::CLiveStream live(0, 0);
    ASSERT_EQ(live.open(clip.string()), 0) << live.lastError();
    Host::CConfigTables tables;
    ClipInputs inputs(live);
    Host::CHostComponents components(tables, inputs, {});
    components.registerAll();

    auto video = Component::getComponentInstance<Media::IDevVideoEnc>(Component::ClassID::local,
                                                                      Component::ServerInfo::none, 0, 0, 0);
    ASSERT_TRUE(video);
    EXPECT_FALSE(Component::getComponentInstance<Media::IDevVideoEnc>(Component::ClassID::local,
                                                                      Component::ServerInfo::none, 1, 0, 0));
    auto audio = Component::getComponentInstance<Media::IDevAudioEnc>(Component::ClassID::local,
                                                                      Component::ServerInfo::none, 0, 0);
    ASSERT_TRUE(audio);

    PacketCounter videoPackets, audioPackets;
    Media::IDevVideoEnc::PacketProc videoProc(&PacketCounter::onPacket, &videoPackets);
    Media::IDevAudioEnc::PacketProc audioProc(&PacketCounter::onPacket, &audioPackets);
    ASSERT_TRUE(video->start(videoProc));
    EXPECT_FALSE(video->start(videoProc));  // once per procedure
    ASSERT_TRUE(audio->start(audioProc));
    EXPECT_TRUE(videoPackets.waitFor(3));
    EXPECT_TRUE(audioPackets.waitFor(3));
    EXPECT_TRUE(video->setIFrame());
    EXPECT_TRUE(video->stop(videoProc));
    EXPECT_FALSE(video->stop(videoProc));
    EXPECT_TRUE(audio->stop(audioProc));
    EXPECT_EQ(videoPackets.lastChannel, 0);
    live.close();
}
