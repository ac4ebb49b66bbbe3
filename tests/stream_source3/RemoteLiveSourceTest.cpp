#include "support/MissingPeer.h"
#include "../stream_source2/SourceCollectors.h"
#include "Component/Component.h"
#include "Corsa/TransformatParameter.h"
#include "StreamSource/RemoteLiveStreamSource.h"
#include "StreamSource/SourceSettings.h"
#include "components/ConfigManager.h"
#include "components/HostFactory.h"
#include "components/streamsource/LiveStreamReader.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "device/LiveStream.h"
#include "device/ConfigTables.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

Json::Value parse(const char* text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

using SourceTest::Events;
using SourceTest::Frames;

// A remote channel's reader: the host's recording reader on a clip, with
// what the look-up asked for kept for the test.
class CFakeRemoteFactory : public Stream::IStreamSource::IFactory {
public:
    CFakeRemoteFactory(const char* classId, const Host::CRecordings& recordings)
        : m_classId(classId), m_recordings(recordings)
    {
    }
    const char* getClassID() override { return m_classId.c_str(); }
    using Stream::IStreamSource::IFactory::create;
    Component::IUnknown* instance(uint32_t channel, int stream, const std::string& rule) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++asked;
        askedChannel = static_cast<int>(channel);
        askedStream = stream;
        askedRule = rule;
        Component::IClient* client = Component::IClient::IFactory::instance(Component::IClient::getCurrentUserID());
        if (client) {
            Component::ServerInfo info;
            client->getServerInfo(info);
            address = info.address ? info.address : "";
            userName = info.userName ? info.userName : "";
            password = info.password ? info.password : "";
            protocolName = info.protocolName ? info.protocolName : "(null)";
            port = info.port;
            loginWord = info.loginWord;
            transport = info.transport;
            Component::CComponentHelper::release(client);
        }
        auto* source = new Host::CRecordingStreamSource();
        std::string error;
        if (source->open(m_recordings, "remote.mp4", error) < 0) {
            delete source;
            return nullptr;
        }
        source->setSpeed(4.0f);
        return source;
    }

    std::mutex m_mutex;
    int asked = 0;
    int askedChannel = -1;
    int askedStream = -1;
    std::string askedRule, address, userName, password, protocolName;
    int port = 0;
    int loginWord = 0;
    int transport = -1;

private:
    std::string m_classId;
    const Host::CRecordings& m_recordings;
};

// A reader the test drives by hand: it keeps the frame procedure and answers
// the packet type it is told.
class CHandStream : public Stream::IStreamSource {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Host::hostComponentVersion("HandStream"); }
    bool start(FrameProc p) override
    {
        proc = p;
        return true;
    }
    bool stop(FrameProc) override { return true; }
    bool getPacketType(int& type) override
    {
        type = packetType;
        return true;
    }
    bool setOptions(const Json::Value& options) override
    {
        newFormatNotify = options["NewFormatNotify"].asBool();
        return true;
    }
    bool setIFrame() override { return true; }
    bool getEncodeFormat(Json::Value& format) override
    {
        if (description.isNull())
            return reserved();
        format = description;
        return true;
    }
    FrameProc proc;
    Json::Value description;
    int packetType = 0;
    bool newFormatNotify = false;
};

class CHandStreamFactory : public Stream::IStreamSource::IFactory {
public:
    explicit CHandStreamFactory(CHandStream& stream) : m_stream(stream) {}
    const char* getClassID() override { return "Local.MediaRealStream"; }
    using Stream::IStreamSource::IFactory::create;
    Component::IUnknown* instance(uint32_t channel, int, const std::string&) override
    {
        askedChannel = static_cast<int>(channel);
        return &m_stream;
    }
    Component::IUnknown* create(const Json::Value& desc, const std::string&) override
    {
        askedDescription = desc;
        return &m_stream;
    }
    int askedChannel = -1;
    Json::Value askedDescription;

private:
    CHandStream& m_stream;
};

const char* remoteChannels = R"([{"Enable":false,"Device":"","Channel":0},
                                 {"Enable":true,"Device":"dev1","Channel":3}])";
const char* remoteDevices = R"({"dev1":{"Address":"10.0.0.5","HttpPort":8080,"UserName":"admin",
                                "Password":"secret","ProtocolType":"Onvif",
                                "VideoInputs":[{"ServiceType":"UDP"}]}})";

class RemoteLiveSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string bytes;
        ASSERT_TRUE(TestSupport::readFile(clip, bytes));
        ASSERT_TRUE(TestSupport::writeFile(m_media.file("remote.mp4"), bytes));
        ASSERT_EQ(m_recordings.setFolder(m_media.path()), 0);
        ASSERT_EQ(m_tables.setFolder(m_tablesFolder.path()), 0);
        ASSERT_TRUE(m_configFactory.registerFactory(Manager::IConfigManager::IFactory::iid()));
        ASSERT_TRUE(m_remoteFactory.registerFactory(Stream::IStreamSource::IFactory::iid()));
        m_registered = true;
        ASSERT_EQ(m_config.store("RemoteChannel", parse(remoteChannels)), 0);
        ASSERT_EQ(m_config.store("RemoteDevice", parse(remoteDevices)), 0);
    }
    void TearDown() override
    {
        if (m_source)
            destroySource();
        if (m_registered) {
            m_remoteFactory.unregisterFactory(Stream::IStreamSource::IFactory::iid());
            m_configFactory.unregisterFactory(Manager::IConfigManager::IFactory::iid());
        }
        setStreamSourceSettings(StreamSourceSettings());
    }
    // Remote channel 2 of a device whose own channels end at 4.
    CRemoteLiveStreamSource* make(int channel = 2, int stream = 0)
    {
        m_source = CRemoteLiveStreamSource::create(channel, stream, "cam/realmonitor?channel=6&subtype=0");
        if (m_source)
            m_source->SetChannelNo(6);
        return m_source;
    }
    void destroySource()
    {
        m_source->destroy();
        m_source = nullptr;
        // The reactor deletes it once its close is handled; nothing may
        // reach it from the readers after destroy returned.
    }

    TestSupport::CTempFolder m_media{"flumen-remote-media"};
    TestSupport::CTempFolder m_tablesFolder{"flumen-remote-tables"};
    Host::CRecordings m_recordings;
    Host::CConfigTables m_tables;
    Host::CConfigManager m_config{m_tables};
    Host::TSharedInstanceFactory<Manager::IConfigManager> m_configFactory{m_config};
    CFakeRemoteFactory m_remoteFactory{"Onvif.MediaRealStream", m_recordings};
    bool m_registered = false;
    CRemoteLiveStreamSource* m_source = nullptr;
    Events m_events;
    Frames m_frames;
};

} // namespace

// The remote device's "ServiceType" is the transport of the login record:
// AUTO (also when missing) lets the pull fall back to the other transport.
TEST_F(RemoteLiveSource, ServiceTypeIsTheTransportAskedFor)
{
    struct Case {
        const char* inputs;
        int transport;
    } cases[] = {
        {R"([{"ServiceType":"TCP"}])", 0},
        {R"([{"ServiceType":"UDP"}])", 1},
        {R"([{"ServiceType":"AUTO"}])", 2},
        {R"([{}])", 2},
    };
    for (const Case& c : cases) {
        std::string devices = R"({"dev1":{"Address":"10.0.0.5","HttpPort":8080,"UserName":"admin",
                                "Password":"secret","ProtocolType":"Onvif","VideoInputs":)" +
                              std::string(c.inputs) + "}}";
        ASSERT_EQ(m_config.store("RemoteDevice", parse(devices.c_str())), 0);
        ASSERT_NE(make(), nullptr);
        ASSERT_EQ(m_source->init(m_events.proc()), 0) << c.inputs;
        {
            std::lock_guard<std::mutex> lock(m_remoteFactory.m_mutex);
            EXPECT_EQ(m_remoteFactory.transport, c.transport) << c.inputs;
        }
        destroySource();
    }
}

TEST_F(RemoteLiveSource, RemoteDeviceFromTheTablesIsPlayedUntilItEnds)
{
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    {
        std::lock_guard<std::mutex> lock(m_remoteFactory.m_mutex);
        EXPECT_EQ(m_remoteFactory.asked, 1);
        EXPECT_EQ(m_remoteFactory.askedChannel, 3);
        EXPECT_EQ(m_remoteFactory.askedStream, 0);
        EXPECT_EQ(m_remoteFactory.askedRule, "Onvif");
        EXPECT_EQ(m_remoteFactory.address, "10.0.0.5");
        EXPECT_EQ(m_remoteFactory.port, 8080);
        EXPECT_EQ(m_remoteFactory.userName, "admin");
        EXPECT_EQ(m_remoteFactory.password, "secret");
        EXPECT_EQ(m_remoteFactory.protocolName, "(null)");
        EXPECT_EQ(m_remoteFactory.loginWord, 2000);
        EXPECT_EQ(m_remoteFactory.transport, 1);
    }
    ASSERT_TRUE(m_events.waitFor(12));
    const std::string sdp = m_events.text(0);
    EXPECT_NE(sdp.find("a=range:npt=now-"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
    EXPECT_EQ(m_events.text(12), sdp);
    EXPECT_EQ(m_source->enableOneMedia(0), 0);
    EXPECT_EQ(m_source->enableOneMedia(1), 0);
    EXPECT_EQ(m_source->enableOneMedia(7), 0);  // no such media: logged only
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    ASSERT_TRUE(m_events.waitFor(17));
    EXPECT_GT(m_frames.at(0), 10);
    EXPECT_GT(m_frames.at(1), 10);
    {
        std::lock_guard<std::mutex> lock(m_frames.mutex);
        // Nothing reaches the session before the first key frame.
        EXPECT_TRUE(m_frames.firstVideoType == 'I' || m_frames.firstVideoType == 1 ||
                    m_frames.firstVideoType == 4 || m_frames.firstVideoType == 'J')
            << m_frames.firstVideoType;
    }
    EXPECT_EQ(m_events.count(1), 0);
    EXPECT_EQ(m_events.count(4), 0);
    EXPECT_EQ(m_source->stop(), 0);
}

TEST_F(RemoteLiveSource, NewDevicePortWhileStreamingTakesTheChannelAway)
{
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    ASSERT_TRUE(m_events.waitFor(12));
    Json::Value devices = parse(remoteDevices);
    devices["dev1"]["HttpPort"] = 8081;
    ASSERT_EQ(m_config.store("RemoteDevice", devices), 0);
    ASSERT_TRUE(m_events.waitFor(1, 5));
    EXPECT_EQ(m_source->stop(), 0);
}

TEST_F(RemoteLiveSource, DisabledOrUnknownChannelFailsInit)
{
    for (int channel : {1, 3}) {  // entry 0 is disabled; there is no entry 2
        ASSERT_NE(make(channel), nullptr);
        Events events;
        EXPECT_EQ(m_source->init(events.proc()), -1) << channel;
        std::string info;
        EXPECT_EQ(m_source->getErrinfo(info, nullptr), 0);
        EXPECT_NE(info.find("[get data source failed]"), std::string::npos) << info;
        EXPECT_EQ(m_source->start(m_frames.proc()), -1);
        destroySource();
    }
    std::lock_guard<std::mutex> lock(m_remoteFactory.m_mutex);
    EXPECT_EQ(m_remoteFactory.asked, 0);
}

TEST_F(RemoteLiveSource, CreationChecksItsArguments)
{
    EXPECT_EQ(CRemoteLiveStreamSource::create(0, 0, "x"), nullptr);
    EXPECT_EQ(CRemoteLiveStreamSource::create(1, 0, nullptr), nullptr);
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(m_source->SetChannelNo(0), -1);
    EXPECT_EQ(m_source->init(Corsa::SourceEventProc()), -1);
}

TEST(RemoteLiveSourceClass, ProtocolTypesNameTheirReaders)
{
    struct Row {
        const char* type;
        const char* classId;
        const char* rule;
    };
    const Row rows[] = {
        {"Ostrel2", "Ostrel2.MediaRealStream", "Ostrel"}, {"Private", "Ostrel2.MediaRealStream", "Ostrel"},
        {"Private2", "Ostrel2.MediaRealStream", "Ostrel"}, {"Ostrel3", "Rtsp.MediaRealStream", "Ostrel"},
        {"Private3", "Rtsp.MediaRealStream", "Ostrel"},    {"Rtsp", "Rtsp.MediaRealStream", "Ostrel"},
        {"Onvif", "Onvif.MediaRealStream", "Onvif"},       {"General", "General.MediaRealStream", "General"},
    };
    for (const Row& row : rows) {
        std::string classId, rule;
        CRemoteLiveStreamSource::protocolClass(row.type, classId, rule);
        EXPECT_EQ(classId, row.classId) << row.type;
        EXPECT_EQ(rule, row.rule) << row.type;
    }
}

// The device's own live stream of the channel wins over the tables; the
// frame path's checks and end-of-stream answers, driven by hand.
TEST_F(RemoteLiveSource, OwnLiveStreamAndTheFramePathsChecks)
{
    CHandStream stream;
    CHandStreamFactory local(stream);
    ASSERT_TRUE(local.registerFactory(Stream::IStreamSource::IFactory::iid()));
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    EXPECT_EQ(local.askedChannel, 5);
    EXPECT_TRUE(stream.newFormatNotify);
    {
        std::lock_guard<std::mutex> lock(m_remoteFactory.m_mutex);
        EXPECT_EQ(m_remoteFactory.asked, 0);
    }
    ASSERT_FALSE(stream.proc.empty());
    // A packet without the private header, and one whose length disagrees.
    Stream::CMediaFrame junk(64);
    junk.resize(64);
    std::memset(junk.getBuffer(), 0x11, 64);
    stream.proc(junk);
    std::string info;
    m_source->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[frame:Frame No AV Flag]"), std::string::npos) << info;
    // The end of the stream before any SDP: type 2 is the stream's end,
    // anything else a lost remote device.
    stream.packetType = 2;
    stream.proc(Stream::CMediaFrame());
    EXPECT_EQ(m_events.count(17), 1);
    stream.packetType = 0;
    stream.proc(Stream::CMediaFrame());
    EXPECT_EQ(m_events.count(1), 1);
    m_source->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[maybe remote streamsource disconnect]"), std::string::npos) << info;
    destroySource();
    local.unregisterFactory(Stream::IStreamSource::IFactory::iid());
}

// With "level" above 1 the SDP comes from the remote stream's encode
// description at init, before any frame.
TEST_F(RemoteLiveSource, EncodeDescriptionGivesTheSdpAtInit)
{
    CHandStream stream;
    stream.description = parse(R"({"VideoEnable":true,
        "Video":{"Width":1280,"Height":720,"GOP":50,"Compression":"H.264","FPS":12.5,"SVCTLayer":2},
        "AudioEnable":true,"Audio":{"Compression":"G.711A","Frequency":8000,"Channels":[0,1]}})");
    CHandStreamFactory local(stream);
    ASSERT_TRUE(local.registerFactory(Stream::IStreamSource::IFactory::iid()));
    m_source = CRemoteLiveStreamSource::create(2, 0, "cam/realmonitor?channel=6&subtype=0&level=2");
    ASSERT_NE(m_source, nullptr);
    m_source->SetChannelNo(6);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    ASSERT_EQ(m_events.count(0), 1);
    ASSERT_EQ(m_events.count(12), 1);
    const std::string sdp = m_events.text(0);
    EXPECT_NE(sdp.find("m=video"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("trackID=1"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("trackID=2"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("PCMA/8000"), std::string::npos) << sdp;
    // Both audio tracks have media indexes the session can enable.
    EXPECT_EQ(m_source->enableOneMedia(1), 0);
    EXPECT_EQ(m_source->enableOneMedia(2), 0);
    destroySource();

    // A video encoding the description names but the writer does not know
    // leaves the SDP to the first frames.
    stream.description["Video"]["Compression"] = "VP9";
    Events later;
    m_source = CRemoteLiveStreamSource::create(2, 0, "cam/realmonitor?channel=6&subtype=0&level=2");
    ASSERT_NE(m_source, nullptr);
    ASSERT_EQ(m_source->init(later.proc()), 0);
    EXPECT_EQ(later.count(0), 0);
    EXPECT_EQ(m_source->sdpState(), 0);
    destroySource();
    local.unregisterFactory(Stream::IStreamSource::IFactory::iid());
}

// The talk stream with a level above 1 is asked for by description.
TEST_F(RemoteLiveSource, TalkStreamComesFromItsDescription)
{
    CHandStream stream;
    CHandStreamFactory local(stream);
    ASSERT_TRUE(local.registerFactory(Stream::IStreamSource::IFactory::iid()));
    m_source = CRemoteLiveStreamSource::create(2, CRemoteLiveStreamSource::talkStream,
                                               "cam/realmonitor?channel=6&subtype=5&level=2");
    ASSERT_NE(m_source, nullptr);
    m_source->SetChannelNo(6);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    EXPECT_EQ(local.askedDescription["Channel"].asInt(), 5);
    EXPECT_EQ(local.askedDescription["VideoStream"].asString(), "Talking");
    EXPECT_EQ(local.askedDescription["Level"].asInt(), 1);
    EXPECT_EQ(local.askedChannel, -1);
    destroySource();
    local.unregisterFactory(Stream::IStreamSource::IFactory::iid());
}

namespace {

// The device's own channel 6 (index 5) plays a clip as its live stream.
class CChannelSixInputs : public Host::IMediaInputs {
public:
    std::unique_ptr<Host::CLiveStream> stream = std::make_unique<Host::CLiveStream>(5, 0);
    int videoInputCount() const override { return 6; }
    int audioInputCount() const override { return 0; }
    Host::CLiveStream* videoStream(int channel, int s) const override
    {
        return channel == 5 && s == 0 ? stream.get() : nullptr;
    }
    Host::CLiveStream* audioStream(int, int) const override { return nullptr; }
};

} // namespace

// The sample host's own live reader serves the channel: frames flow until
// the source is stopped, and the tables are not asked.
TEST_F(RemoteLiveSource, HostsOwnLiveReaderServesTheChannel)
{
    CChannelSixInputs inputs;
    ASSERT_EQ(inputs.stream->open(TestSupport::testMediaFile("h264_aac.mp4")), 0) << inputs.stream->lastError();
    Host::CLiveStreamReaderFactory live(inputs);
    ASSERT_TRUE(live.registerFactory(Stream::IStreamSource::IFactory::iid()));
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(m_source->init(m_events.proc()), 0);
    ASSERT_TRUE(m_events.waitFor(12));
    EXPECT_NE(m_events.text(0).find("m=video"), std::string::npos);
    EXPECT_EQ(m_source->enableOneMedia(0), 0);
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    for (int i = 0; i < 1000 && m_frames.at(0) < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(m_frames.at(0), 10);
    EXPECT_EQ(m_events.count(17), 0);
    {
        std::lock_guard<std::mutex> lock(m_remoteFactory.m_mutex);
        EXPECT_EQ(m_remoteFactory.asked, 0);
    }
    destroySource();
    live.unregisterFactory(Stream::IStreamSource::IFactory::iid());
    inputs.stream->close();
}
