#include "StreamSource/SourceSettings.h"
#include "StreamSource/RemoteLiveStreamSource.h"
#include "StreamSource/StreamSourceCreation.h"
#include "components/Encoders.h"
#include "components/HostFactory.h"
#include "Media/ILogicDeviceManager.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

class CFourInputs : public Host::IMediaInputs {
public:
    int videoInputCount() const override { return 4; }
    int audioInputCount() const override { return 0; }
    Host::CLiveStream* videoStream(int, int) const override { return nullptr; }
    Host::CLiveStream* audioStream(int, int) const override { return nullptr; }
};

class CLogicDevices : public Media::ILogicDeviceManager {
public:
    std::vector<std::string> types;
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CLogicDevices", 1, 0, 0, "", ""); }
    bool getDeviceCount(DeviceCount& count) override
    {
        count.local = 0;
        count.remote = static_cast<uint32_t>(types.size());
        return true;
    }
    bool getDevice(int index, Json::Value& device) override
    {
        if (index < 0 || index >= static_cast<int>(types.size()))
            return false;
        device["Type"] = types[index];
        return true;
    }
};

class SourceCreation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_videoIn.registerFactory(Media::IDevVideoIn::IFactory::iid());
        m_logicFactory.registerFactory(Media::ILogicDeviceManager::IFactory::iid());
    }
    void TearDown() override
    {
        m_videoIn.unregisterFactory(Media::IDevVideoIn::IFactory::iid());
        m_logicFactory.unregisterFactory(Media::ILogicDeviceManager::IFactory::iid());
        setStreamSourceSettings(StreamSourceSettings());
    }
    CFourInputs m_inputs;
    Host::CDevVideoInFactory m_videoIn{m_inputs};
    CLogicDevices m_logic;
    Host::TSharedInstanceFactory<Media::ILogicDeviceManager> m_logicFactory{m_logic};
};

} // namespace

TEST_F(SourceCreation, RemoteChannelsAfterLocalOnes)
{
    int channel = 3;
    EXPECT_FALSE(isRemoteChannel(channel));
    EXPECT_EQ(channel, 3);
    channel = 6;
    EXPECT_TRUE(isRemoteChannel(channel));
    EXPECT_EQ(channel, 2);
}

TEST_F(SourceCreation, RemoteChannelsFirst)
{
    StreamSourceSettings settings;
    settings.remoteChannelAhead = 1;
    setStreamSourceSettings(settings);
    m_logic.types = {"Remote", "Remote", "Local", "Local"};
    for (int c : {1, 2}) {
        int channel = c;
        EXPECT_TRUE(isRemoteChannel(channel));
        EXPECT_EQ(channel, c);
    }
    int channel = 3;
    EXPECT_FALSE(isRemoteChannel(channel));
    EXPECT_EQ(channel, 1);
    m_logic.types = {"Remote", "Remote"};
    channel = 2;
    EXPECT_FALSE(isRemoteChannel(channel)); // no local device: everything local
    EXPECT_EQ(channel, 2);
}

TEST_F(SourceCreation, DefaultLiveProcedure)
{
    Corsa::ILiveStreamSource* local = createLiveStreamSource("cam/realmonitor?channel=1&subtype=0");
    ASSERT_NE(local, nullptr);
    local->destroy();
    EXPECT_EQ(createLiveStreamSource(nullptr), nullptr);
    EXPECT_EQ(defaultLiveStreamSourceCreateProc("not a url"), nullptr);
    EXPECT_EQ(defaultLiveStreamSourceCreateProc("cam/realmonitor?subtype=0"), nullptr); // channel -1
    // Channel 6 of a device with four inputs is its remote channel 2.
    Corsa::ILiveStreamSource* remote = defaultLiveStreamSourceCreateProc("cam/realmonitor?channel=6&subtype=0");
    ASSERT_NE(remote, nullptr);
    EXPECT_NE(dynamic_cast<CRemoteLiveStreamSource*>(remote), nullptr);
    remote->destroy();
    EXPECT_EQ(createVodStreamSource(nullptr), nullptr);
}

#include "Component/Component.h"
#include "Media/IAudioDec.h"
#include "Media/IEncode.h"
#include "components/sources/SourceComponents.h"

TEST(SourceComponents, RegisterAndUnregisterTogether)
{
    CFourInputs inputs;
    {
        Host::CSourceComponents components(inputs, "/dev/null");
        components.registerAll();
        EXPECT_TRUE(Component::getComponentInstance<Media::IEncode>(Component::ClassID::local,
                                                                    Component::ServerInfo::none));
        EXPECT_TRUE(Component::getComponentInstance<Media::IAudioDec>(Component::ClassID::local,
                                                                      Component::ServerInfo::none));
        Json::Value streams;
        EXPECT_TRUE(components.encode().getRealEncode(3, streams));
        EXPECT_FALSE(components.encode().getRealEncode(4, streams));
    }
    EXPECT_FALSE(Component::getComponentInstance<Media::IEncode>(Component::ClassID::local,
                                                                 Component::ServerInfo::none));
}
