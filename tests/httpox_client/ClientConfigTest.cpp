// The client's configuration keys, run-time information, stream modes,
// range headers and switch events, on an engine that never connects: its
// requests are captured instead of written.
#include "Flumen/IHttpStreamClient.h"
#include "Flumen/IStreamAdaptor.h"
#include "Flumen/InitFlumen.h"
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"
#include "Http/Protocol/HttpHelper.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// An engine whose requests stay in `sent`; destroyed directly, as it never
// joined the reactor.
class CCapturingEngine : public CHttpClientSessionImpl {
public:
    int sendCommand(const std::string& text) override
    {
        sent.push_back(text);
        return 0;
    }
    void destroy() { delete this; }
    std::vector<std::string> sent;

protected:
    ~CCapturingEngine() override = default;
};

struct EngineHolder {
    CCapturingEngine* engine = new CCapturingEngine();
    ~EngineHolder() { engine->destroy(); }
    CCapturingEngine* operator->() { return engine; }
};

template <class T>
int setValue(CCapturingEngine* engine, int key, T value)
{
    return engine->setConfig(key, &value, sizeof value);
}

// The body of a captured request (after the blank line).
std::string bodyOf(const std::string& request)
{
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

} // namespace

TEST(ClientConfig, PlainValuesAreCheckedAndStored)
{
    EngineHolder e;
    struct Row {
        const char* what;
        int key;
        int32_t value;
        int expected;
    };
    const Row rows[] = {
        {"packet type 1 is RTP", HttpoxclientConfigPacketType, 1, 0},
        {"packet type 2 refused", HttpoxclientConfigPacketType, 2, -1},
        {"keep-alive 0 refused", HttpoxclientConfigKeepAliveInterval, 0, -1},
        {"keep-alive 1 stored", HttpoxclientConfigKeepAliveInterval, 1, 0},
        {"receive buffer 0 refused", HttpoxclientConfigRecvBuffer, 0, -1},
        {"send buffer 4096 stored", HttpoxclientConfigSendBuffer, 4096, 0},
        {"trace level 3 ignored", HttpoxclientConfigTraceLevel, 3, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(setValue(e.engine, row.key, row.value), row.expected) << row.what;
    EXPECT_EQ(e->m_packetType, HttpClientPacking::rtp);
    EXPECT_EQ(e->m_keepAliveInterval, 1);
    EXPECT_EQ(e->m_sendBufSize, 4096);
    EXPECT_EQ(e->m_extraHeaders.count("TraceLevel"), 0u);
    EXPECT_EQ(setValue(e.engine, HttpoxclientConfigPacketType, 0), 0);
    EXPECT_EQ(e->m_packetType, HttpClientPacking::privateFrame);

    // Keys outside 1..32, a wrong length and a null value change nothing.
    int32_t one = 1;
    EXPECT_EQ(e->setConfig(0, &one, sizeof one), -1);
    EXPECT_EQ(e->setConfig(33, &one, sizeof one), -1);
    EXPECT_EQ(e->setConfig(HttpoxclientConfigKeepAliveInterval, &one, 2), -1);
    EXPECT_EQ(e->setConfig(HttpoxclientConfigKeepAliveInterval, nullptr, 4), -1);
    EXPECT_EQ(e->m_keepAliveInterval, 1);
}

TEST(ClientConfig, HeadersStreamInfoAndPaths)
{
    EngineHolder e;
    HttpOxHeader header;
    header.name = "X-Test";
    header.value = "first";
    EXPECT_EQ(e->setConfig(HttpoxclientConfigAppendHeader, &header, sizeof header), 0);
    header.value = "second";
    EXPECT_EQ(e->setConfig(HttpoxclientConfigAppendHeader, &header, sizeof header), 0);
    EXPECT_EQ(e->m_extraHeaders["X-Test"], "first") << "the first value stays";
    header.value.clear();
    EXPECT_EQ(e->setConfig(HttpoxclientConfigAppendHeader, &header, sizeof header), -1);

    HttpOxStreamInfo info;
    info.eventMask = HttpClientEventMask::lostFrames;
    info.lostDuration = 0;
    EXPECT_EQ(e->setConfig(HttpoxclientConfigStreamInfo, &info, sizeof info), -1);
    info.lostDuration = 1;
    info.requestId = "req-1";
    std::string streamId = "stream-9";
    info.streamId = streamId.c_str();
    EXPECT_EQ(e->setConfig(HttpoxclientConfigStreamInfo, &info, sizeof info), 0);
    streamId = "changed!";
    EXPECT_STREQ(e->m_streamInfo.streamId, "stream-9") << "the engine keeps its own copy";
    EXPECT_EQ(e->m_extraHeaders["x-pcs-request-id"], "req-1");
    EXPECT_EQ(e->m_extraHeaders["x-pcs-stream-id"], "stream-9");

    HttpOxExtraPath path;
    path.enable = 1;
    EXPECT_EQ(e->setConfig(HttpoxclientConfigExtraPath, &path, sizeof path), 0);
    EXPECT_EQ(e->setConfig(HttpoxclientConfigExtraPath, &path, sizeof path), 0);
    EXPECT_EQ(e->setConfig(HttpoxclientConfigExtraPath, &path, sizeof path), -1) << "at most two";
    path.enable = 0;
    EXPECT_EQ(e->setConfig(HttpoxclientConfigExtraPath, &path, sizeof path), 0);
    EXPECT_EQ(e->m_extraPaths.size(), 2u);

    uint8_t on = 1;
    EXPECT_EQ(e->setConfig(HttpoxclientConfigStreamVerifyEnable, &on, 1), 0);
    ASSERT_NE(e->m_verify, nullptr);
    EXPECT_EQ(e->m_verify->packetType, -1);
    EXPECT_EQ(e->m_verify->socketType, -1);
}

TEST(ClientConfig, InfoKeys)
{
    EngineHolder e;
    e->m_unlinkInfo = "Unlink: Busy";
    char small[2] = {'x', 'y'};
    EXPECT_EQ(e->getInfo(PrivateClientInfoUnlinkInfo, small, 1), -1);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(e->getInfo(PrivateClientInfoUnlinkInfo, small, 2), 0);
    EXPECT_EQ(small[0], 'U');
    EXPECT_EQ(small[1], 'y') << "the last byte is never written";

    HttpOxFileInfo file;
    file.range = 7;
    EXPECT_EQ(e->getInfo(PrivateClientInfoFileInfo, &file, sizeof file), 0);
    EXPECT_EQ(file.range, -1);
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(e->getInfo(PrivateClientInfoFileInfo, &file, 15), -1);
    EXPECT_EQ(e->getInfo(9, &file, sizeof file), -1);
}

TEST(ClientConfig, EncryptionThatCannotBeSetUpFailsAndBlocksSending)
{
    EngineHolder e;
    uint8_t record[httpClientMsgEncryptRecordSize] = {};
    int32_t type = 2;
    memcpy(record, &type, sizeof type);
    EXPECT_EQ(e->setConfig(HttpoxclientConfigMsgEncrypt, record, sizeof record), -1);
    EXPECT_TRUE(e->encryptionBroken());
    EXPECT_EQ(e->setConfig(HttpoxclientConfigMsgEncrypt, record, 399), -1);
}

TEST(ClientStreamModes, PushSourceAndTrackFlags)
{
    {
        EngineHolder e;
        EXPECT_EQ(e->initStreamMode("/live/a.xav", 0, HttpClientStreamType::visualTalk, 256), -1);
        EXPECT_EQ(e->m_stream_type, HttpClientStreamType::none) << "nothing stored";
        EXPECT_EQ(e->initStreamMode("/live/a.xav", 0, HttpClientStreamType::talk, 300), 0);
        EXPECT_EQ(e->m_trackidFlags, HttpClientTrack::all) << "flags are read for visual talk only";
        AudioEncodeInfo audio;
        EXPECT_EQ(e->initSdp(false, audio), -1) << "mode 0 has no push source";
        Corsa::CMediaFrame frame(32);
        EXPECT_EQ(e->put_frame(0, frame), -1);
    }
    {
        EngineHolder e;
        EXPECT_EQ(e->initStreamMode("/live/a.xav", 1, HttpClientStreamType::talk, 0), 0);
        ASSERT_NE(e->m_push_stream_src, nullptr);
        Corsa::ILiveStreamSource* first = e->m_push_stream_src;
        EXPECT_EQ(e->initStreamMode("/live/b.xav", 2, HttpClientStreamType::live, 0), 0);
        EXPECT_EQ(e->m_push_stream_src, first);
        EXPECT_EQ(e->m_stream_mode, 1u);
        EXPECT_EQ(e->m_stream_type, HttpClientStreamType::talk);
    }
}

TEST(ClientStreamModes, TraceKinds)
{
    struct Row {
        uint32_t type;
        uint32_t flags;
        int kind;
    };
    const Row rows[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 4}, {4, 0, 3}, {3, 0x41, 1}, {3, 0x40, 4}, {3, 0x2, 0}, {5, 0, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(CHttpClientSessionImpl::getTraceKind(row.type, row.flags), row.kind) << row.type << "/" << row.flags;
}

TEST(ClientStreamModes, RangeAndRateHeaders)
{
    struct Row {
        int32_t type;
        double start;
        double end;
        float speed;
        bool scale;
        const char* range; // null: no Range header
        const char* rateName;
        const char* rate;  // null: no rate header
    };
    const Row rows[] = {
        {0, 10.0, -1.0, 2.0f, false, "npt=10.000000-", "Speed", "2.000000"},
        {0, 10.0, 20.0, 0.0f, false, "npt=10.000000-20.000000", "Speed", nullptr},
        {0, -1.0, 20.0, 0.5f, true, nullptr, "Scale", "0.500000"},
        {1, 5.0, 9.0, 0.0f, false, "frame_rseq=5-9", "Speed", nullptr},
        {255, 5.0, 9.0, 1.0f, false, nullptr, "Speed", "1.000000"},
    };
    EngineHolder e;
    for (const Row& row : rows) {
        httpOxRangeInfo range;
        range.rangeType = row.type;
        range.rangeStart = row.start;
        range.rangeEnd = row.end;
        range.speed = row.speed;
        range.useScale = row.scale ? 1 : 0;
        CHttpHelper builder;
        e->appendRangeInfo(builder, range);
        std::string value;
        builder.getHead("Range", value);
        EXPECT_EQ(value, row.range ? row.range : "") << row.start;
        value.clear();
        builder.getHead(row.rateName, value);
        EXPECT_EQ(value, row.rate ? row.rate : "") << row.start;
    }
}

TEST(ClientAdaptation, SwitchEventsAnnounceTheLevel)
{
    initFlumenAdaptiveStreamComponent();
    EngineHolder e;
    e->m_url = "/live/realmonitor.xav?channel=1";
    StreamLevelInfo levels[2] = {};
    levels[0].level = 3;
    levels[0].bitrate = 512;
    levels[0].reserved0 = 2; // the stream type the level is announced with
    levels[0].isMin = true;
    levels[1].level = 4;
    levels[1].bitrate = 2048;
    levels[1].isMax = true;
    StreamAdaptorConfig config;
    config.adaptEnable = true;
    config.levels = levels;
    config.levelCount = 2;
    ASSERT_EQ(e->setConfig(HttpoxclientConfigStreamAdapt, &config, sizeof config), 0);
    EXPECT_EQ(e->setConfig(HttpoxclientConfigStreamAdapt, &config, sizeof config), -1) << "one adaptor";
    EXPECT_EQ(e->m_eventHandlers.size(), 1u);

    SwitchStreamEventParam known;
    known.level = 3;
    known.mode = 1;
    EXPECT_EQ(e->handleEvent(known, nullptr), 0);
    ASSERT_EQ(e->sent.size(), 1u);
    EXPECT_NE(e->sent[0].find("?channel=1&method=4 HTTP/1.1"), std::string::npos) << e->sent[0];
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(bodyOf(e->sent[0]), body)) << e->sent[0];
    EXPECT_EQ(body["Method"].asString(), "SetEncode");
    EXPECT_EQ(body["Params"]["definition"].asInt(), 3);
    EXPECT_EQ(body["Params"]["mode"].asInt(), 1);
    EXPECT_EQ(body["Params"]["streamType"].asInt(), 2);

    SwitchStreamEventParam unknown;
    unknown.level = 7;
    EXPECT_EQ(e->handleEvent(unknown, nullptr), 0);
    EXPECT_EQ(e->sent.size(), 1u) << "an unknown level sends nothing";

    SwitchStreamEventParam off;
    off.level = -1;
    off.mode = 0;
    EXPECT_EQ(e->handleEvent(off, nullptr), 0);
    ASSERT_EQ(e->sent.size(), 2u);
    ASSERT_TRUE(Json::Reader().parse(bodyOf(e->sent[1]), body));
    EXPECT_EQ(body["Params"].getMemberNames(), std::vector<std::string>{"mode"});
    EXPECT_EQ(body["Params"]["mode"].asInt(), 0);
}

TEST(ClientDelivery, PlainProcedureWinsOverTheExtendedOne)
{
    struct Counts {
        int plain = 0;
        int extended = 0;
        int bufferTime = 0;
        void onPlain(int, Corsa::CMediaFrame&) { ++plain; }
        int onExtended(int, Corsa::CMediaFrame&, StreamFeedbackInfo& feedback)
        {
            ++extended;
            bufferTime = feedback.bufferTime;
            return 0;
        }
    } counts;
    EngineHolder e;
    Corsa::CMediaFrame frame(64);
    frame.resize(64);
    e->m_dataProc.procExt = HttpClientFrameProcExt(&Counts::onExtended, &counts);
    e->frameProc(0, frame);
    EXPECT_EQ(counts.extended, 1);
    EXPECT_EQ(counts.bufferTime, -1) << "the feedback is preset before each call";
    e->m_dataProc.proc = HttpClientFrameProc(&Counts::onPlain, &counts);
    e->frameProc(0, frame);
    EXPECT_EQ(counts.plain, 1);
    EXPECT_EQ(counts.extended, 1);
}
