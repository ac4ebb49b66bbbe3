#include "Rtsp/Server/RtspServiceLoader.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SessionManager.h"
#include "StreamSource/SourceSettings.h"
#include "StreamSource/StreamSourceCreation.h"

#include "Corsa/MediaRequests.h"
#include "Flumen/StreamEncryptConfig.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockDgram.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Ostrel::Flumen;

namespace {

// The server side of a loop-back connection whose client stays silent.
struct ConnectedPair {
    ConnectedPair()
    {
        listener.Open(Tessel::CSockAddrStorage("127.0.0.1", 0));
        Tessel::CSockAddrStorage address;
        listener.GetLocalAddr(address);
        client->ConnectEx(address, true, 5000);
        listener.Accept(*server);
    }
    Tessel::CSockAcceptor listener;
    Memory::TSharedPtr<Tessel::CSockStream> client = std::make_shared<Tessel::CSockStream>();
    Memory::TSharedPtr<Tessel::CSockStream> server = std::make_shared<Tessel::CSockStream>();
};

struct ProbeCase {
    const char* text;
    int expected;
};

TEST(RtspServiceProbe, TellsWhetherTheFirstBytesAreOurs)
{
    CRtspServiceLoader service;
    ASSERT_NE(service.rtspSvr(), nullptr);
    const ProbeCase cases[] = {
        {"OPTIONS rtsp://", -2}, // 15 bytes: too short to tell
        {"OPTIONS rtsp://h/ RTSP/1.0\r\n", 0},
        {"xx DESCRIBE rtsp://h/ RTSP/1.0", 0},
        {"GET / HTTP/1.1\r\nHost: h\r\n", -2},
        {"GET / HTTP/1.1\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n", 0},
        {"GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n", -1},
        {"POST /videotalk HTTP/1.1\r\nHost: h\r\n\r\n", 0},
        {"HELLO there, nothing here\r\n\r\n", -1},
    };
    for (const ProbeCase& c : cases) {
        EXPECT_EQ(service.isRtspRequest(c.text, static_cast<int>(std::strlen(c.text))), c.expected) << c.text;
    }
    EXPECT_EQ(service.isRtspRequest(nullptr, 20), -1);
    EXPECT_EQ(service.isRtspRequest("OPTIONS rtsp://h/", 0), -1);
}

TEST(RtspServiceHandOver, RefusesSocketsItCannotServe)
{
    CRtspServiceLoader service;
    Memory::TSharedPtr<Tessel::CSock> none;
    EXPECT_EQ(service.addNewConnect(none, "OPTIONS", 7, nullptr), -1);
    auto datagram = std::make_shared<Tessel::CSockDgram>();
    ASSERT_EQ(datagram->Open(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    Memory::TSharedPtr<Tessel::CSock> asSock = datagram;
    EXPECT_EQ(service.addNewConnect(asSock, nullptr, 0, nullptr), -1);
    EXPECT_EQ(service.addNewConnect(-1, nullptr, 0, nullptr), -1);
}

TEST(RtspServiceHandOver, AHandedOverDescriptorWaitsForItsFirstRequest)
{
    CRtspServiceLoader service;
    CSessionManager* manager = service.rtspSvr()->sessionManager();
    ASSERT_NE(manager, nullptr);
    ConnectedPair pair;
    const int fd = pair.server->Detach();
    ASSERT_GT(fd, 0);
    EXPECT_EQ(service.addNewConnect(fd, nullptr, 0, nullptr), 0);
    EXPECT_EQ(manager->pendingCount(), 1u);
    manager->stop(true, false);
}

TEST(RtspServiceSettingsOfTheLoader, FirstUseBindsTheDefaultProcedures)
{
    CRtspServiceLoader service;
    int32_t rtcp = 1;
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigKeepAliveSeconds, &rtcp), 0);
    EXPECT_TRUE(service.initialised());
    const RtspSvrSessionConfig config = service.settings().sessionConfig();
    EXPECT_FALSE(config.liveSrcCreateProc.empty());
    EXPECT_FALSE(config.vodSrcCreateProc.empty());
    EXPECT_FALSE(config.talkSinkCreateProc.empty());
    EXPECT_FALSE(config.transCreateProc.empty());
    EXPECT_FALSE(config.sessionEventProc.empty());
    Corsa::LiveSourceCreateProc live;
    std::memcpy(static_cast<void*>(&live), &config.liveSrcCreateProc, sizeof(live));
    EXPECT_TRUE(live == Corsa::LiveSourceCreateProc(&createLiveStreamSource));

    // The URL mapping reads back through id 6 and maps the host's aliases.
    SettingProc urlMap{};
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigUrlMapProc, &urlMap), 0);
    ASSERT_FALSE(urlMap.empty());
    ASSERT_EQ(service.addUrlAlias(3, 1, "/front"), 0);
    Fundus::TFunction3<char*, const char*, char*, unsigned> map;
    std::memcpy(static_cast<void*>(&map), &urlMap, sizeof(map));
    char out[256] = {};
    ASSERT_NE(map("rtsp://10.0.0.2:554/front", out, sizeof(out)), nullptr);
    EXPECT_NE(std::string(out).find("channel=3&subtype=1"), std::string::npos) << out;
    EXPECT_EQ(service.initConfig(), 0) << "a second run only logs";
}

TEST(RtspServiceSettingsOfTheLoader, VersionFourEncryptionStartsAsTheServiceSetsIt)
{
    CRtspServiceLoader service;
    OXEncrypt4Config ox4{};
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigOXEncrypt4, &ox4), 0);
    EXPECT_EQ(ox4.enctype, 4u);
    EXPECT_EQ(ox4.strategy, 4u);
    EXPECT_EQ(ox4.offset, 0u);
    EXPECT_EQ(ox4.encLen, 256u);
}

void frameCallback(int, void*, int) {}

TEST(RtspServiceSettingsOfTheLoader, FrameEventSettingLivesInTheSessionEventHandler)
{
    CRtspServiceLoader service;
    SendFrameEventValue value;
    value.mask = 0x3;
    value.proc = toSettingProc(SendFrameEventProc(&frameCallback));
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigSendFrameEventProc, &value), 0);
    SendFrameEventValue read;
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigSendFrameEventProc, &read), 0);
    EXPECT_EQ(read.mask & 0x3u, 0x3u);
    EXPECT_EQ(std::memcmp(&read.proc, &value.proc, sizeof(SettingProc)), 0);

    SendFrameEventValue emptyProc;
    emptyProc.mask = 0x1;
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigSendFrameEventProc, &emptyProc), 0);
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigSendFrameEventProc, &read), 0);
    EXPECT_EQ(read.mask & 0x3u, 0x1u);
    EXPECT_EQ(std::memcmp(&read.proc, &value.proc, sizeof(SettingProc)), 0) << "an empty procedure keeps the old";
    // The session-event procedure is not the frame callback.
    const RtspSvrSessionConfig config = service.settings().sessionConfig();
    EXPECT_NE(std::memcmp(&config.sessionEventProc, &value.proc, sizeof(SettingProc)), 0);
}

TEST(RtspServiceSettingsOfTheLoader, DataSourceReferencesOfAnUnknownSource)
{
    CRtspServiceLoader service;
    EXPECT_LT(service.dataSourceReferences("cam/realmonitor?channel=99&subtype=0"), 0);
    EXPECT_EQ(service.dataSourceReferences(nullptr), -1);
}

TEST(RtspServiceSettingsOfTheLoader, PendingConnectionCapIsASetting)
{
    CRtspServiceLoader service;
    int32_t cap = -5;
    ASSERT_EQ(service.getConfig(Corsa::RtspSvrConfigMaxPendingConns, &cap), 0);
    EXPECT_EQ(cap, 256);
    cap = 1;
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigMaxPendingConns, &cap), 0);
    CSessionManager* manager = service.rtspSvr()->sessionManager();
    EXPECT_EQ(manager->config().maxPendingConns, 1);

    ConnectedPair first;
    ConnectedPair second;
    EXPECT_EQ(manager->addNewConnect(first.server), 0);
    // A full table holds the new connection back rather than refusing it.
    EXPECT_EQ(manager->addNewConnect(second.server), 0);
    EXPECT_EQ(manager->pendingCount(), 1u);
    EXPECT_EQ(manager->waitingCount(), 1u);
    manager->stop(true, false);
    cap = 256;
    service.setConfig(Corsa::RtspSvrConfigMaxPendingConns, &cap);
}

} // namespace

namespace {

TEST(RtspServiceSettingsOfTheLoader, ProceduresBoundToAServiceDoNotOutliveIt)
{
    {
        CRtspServiceLoader service;
        int32_t sendBuffer = 65536;
        ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigTcpSndBufLen, &sendBuffer), 0);
        EXPECT_FALSE(sharedSessionConfig().sessionEventProc.empty());
        EXPECT_FALSE(sharedSessionConfig().urlMapProc.empty());
    }
    EXPECT_TRUE(sharedSessionConfig().sessionEventProc.empty());
    EXPECT_TRUE(sharedSessionConfig().urlMapProc.empty());
    EXPECT_FALSE(sharedSessionConfig().liveSrcCreateProc.empty()) << "free procedures stay";
}

} // namespace

namespace {

TEST(RtspServiceSettingsOfTheLoader, StreamSourcesSeeTheSettingsTheyRead)
{
    CRtspServiceLoader service;
    uint32_t startChannel = 1;
    float speed = 4.0f;
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigStartChannel, &startChannel), 0);
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigSdpInitSpeed, &speed), 0);
    StreamSourceSettings seen = getStreamSourceSettings();
    EXPECT_EQ(seen.startChannel, 1u);
    EXPECT_FLOAT_EQ(seen.sdpInitSpeed, 4.0f);
    startChannel = 0;
    speed = 8.0f;
    service.setConfig(Corsa::RtspSvrConfigStartChannel, &startChannel);
    service.setConfig(Corsa::RtspSvrConfigSdpInitSpeed, &speed);
    EXPECT_EQ(getStreamSourceSettings().startChannel, 0u);
}

} // namespace
