/*
 * Checks what CSessionEventHandler makes of session events: notices to an event manager, records
 * in a stream info component, or calls of a frame callback. The fakes here note the calls they
 * get, and a TFactory on the test's stack registers one of them for the length of that test, so
 * the handler finds it by its interface. A test fills a status, stream or frame record, passes it
 * to handleEvent with the event kind, session id and URL, and compares what arrived. Without a
 * TFactory the handler has no component to reach, which one test relies on.
 */
#include "Rtsp/Server/SessionEventHandler.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include "Manager/IEventManager.h"
#include "Stream/IStreamInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

struct Notice {
    std::string code;
    int index = 0;
    int action = 0;
    Json::Value data;
};

class CFakeEventManager : public Manager::IEventManager {
public:
    // The fakes are fixture members, so destroy must not free them.
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeEventManager", 1, 0, 0, "", ""); }
    bool notify(const char* code, int index, int action, void* reserved, const Json::Value& data) override
    {
        notices.push_back({code ? code : "", index, action, data});
        return true;
    }
    std::vector<Notice> notices;
};

class CFakeStreamInfo : public Stream::IStreamInfo {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("FakeStreamInfo", 1, 0, 0, "", ""); }
    bool add(const Stream::RtspStreamInfo& info) override
    {
        calls.push_back("add:" + std::to_string(info.clientPort));
        return plainAnswer;
    }
    bool remove(const Stream::RtspStreamInfo& info, int clientPort) override
    {
        calls.push_back("remove:" + std::to_string(clientPort));
        return plainAnswer;
    }
    bool addWithDetails(const Stream::RtspStreamInfo& info, const Json::Value& details, int) override
    {
        calls.push_back("addDetails:" + details["SessionId"].asString() + ":" + details["Url"].asString());
        return detailAnswer;
    }
    bool removeWithDetails(const Stream::RtspStreamInfo& info, const Json::Value& details, int) override
    {
        calls.push_back("removeDetails:" + details["SessionId"].asString());
        return detailAnswer;
    }
    std::vector<std::string> calls;
    bool detailAnswer = true;
    bool plainAnswer = true;
};

// Makes one existing object available as the component of interface I. create() hands out that
// same object each time, so calls made by the handler end up in the instance the test inspects;
// the destructor withdraws the factory so the next test starts without it.
template <class I>
class TFactory : public I::IFactory {
public:
    explicit TFactory(I& instance) : m_instance(instance) { this->registerFactory(I::IFactory::iid()); }
    ~TFactory() override { this->unregisterFactory(I::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &m_instance; }

private:
    I& m_instance;
};

// The zeroed record leaves extInfo null and unused text empty. The channel is 2 while the URL says
// 3, which lets the tests see that the notice index comes from the field and not from the URL.
RtspSessionStatus makeStatus(uint32_t subtype, uint32_t state)
{
    RtspSessionStatus status{};
    std::strcpy(status.clientIp, "10.1.2.3");
    status.channel = 2;
    status.subtype = subtype;
    status.state = state;
    status.sessionId = 4242;
    std::strcpy(status.userAgent, "probe/1.0");
    std::strcpy(status.user, "viewer");
    std::strcpy(status.urlType, "live");
    std::strcpy(status.url, "rtsp://10.0.0.1/cam/realmonitor?channel=3&subtype=0");
    std::strcpy(status.method, "PLAY");
    status.port = 50123;
    return status;
}

class SessionEventHandlerTest : public ::testing::Test {
protected:
    CSessionEventHandler handler;
    CFakeEventManager manager;
    CFakeStreamInfo streams;
};

} // namespace

TEST_F(SessionEventHandlerTest, ConnectAndDisconnectShareOneCodeAndTellStartByAction)
{
    TFactory<Manager::IEventManager> registration(manager);
    // state 2 is a start whichever event carries it; anything else an end.
    RtspSessionStatus started = makeStatus(1, 2);
    RtspSessionStatus ended = makeStatus(5, 1);
    // The event kinds are crossed with the states: the disconnect event with state 2 gives action
    // 1, the connect event with state 1 gives action 0, both under the code RtspSessionDisconnect.
    handler.handleEvent(sessionEventDisconnected, &started, sizeof started, "4242", "url");
    handler.handleEvent(sessionEventConnected, &ended, sizeof ended, "4242", "url");
    ASSERT_EQ(manager.notices.size(), 2u);
    EXPECT_EQ(manager.notices[0].code, "RtspSessionDisconnect");
    EXPECT_EQ(manager.notices[0].action, 1);
    EXPECT_EQ(manager.notices[0].index, 2);
    EXPECT_EQ(manager.notices[0].data["StreamType"].asString(), "Extra1");
    EXPECT_EQ(manager.notices[0].data["Device"].asString(), "10.1.2.3");
    EXPECT_EQ(manager.notices[0].data["UserAgent"].asString(), "probe/1.0");
    EXPECT_EQ(manager.notices[1].code, "RtspSessionDisconnect");
    EXPECT_EQ(manager.notices[1].action, 0);
    EXPECT_EQ(manager.notices[1].data["StreamType"].asString(), "Talkback");
}

TEST_F(SessionEventHandlerTest, UnknownStreamTypeSendsNothing)
{
    TFactory<Manager::IEventManager> registration(manager);
    // The subtype has to map to a stream name before a notice is sent; 6, 8 and 0xFFFFFFFF have
    // none, even with a valid start state of 2.
    for (uint32_t subtype : {6u, 8u, 0xFFFFFFFFu}) {
        RtspSessionStatus status = makeStatus(subtype, 2);
        handler.handleEvent(sessionEventConnected, &status, sizeof status, "1", "url");
    }
    EXPECT_TRUE(manager.notices.empty());
}

TEST_F(SessionEventHandlerTest, SessionStateDocument)
{
    TFactory<Manager::IEventManager> registration(manager);
    RtspSessionStatus status = makeStatus(0, 2);
    handler.handleEvent(sessionEventState, &status, sizeof status, "4242", "ignored");
    // With the full-URL pointer set, that text is the document's URL.
    char fullUrl[] = "rtsp://10.0.0.1/a/very/long/path";
    char* pointer = fullUrl;
    // extInfo holds the address of a char pointer, not the text itself, so both pointer and
    // fullUrl have to live until handleEvent returns.
    status.extInfo = &pointer;
    handler.handleEvent(sessionEventState, &status, sizeof status, "4242", "ignored");
    ASSERT_EQ(manager.notices.size(), 2u);
    // The reference points into the notices vector and is taken after both events, as a further
    // push_back could move the elements.
    const Json::Value& doc = manager.notices[0].data;
    EXPECT_EQ(manager.notices[0].code, "RtspSessionState");
    EXPECT_EQ(manager.notices[0].action, 4);
    EXPECT_EQ(manager.notices[0].index, 2);
    EXPECT_EQ(doc["Url"].asString(), "rtsp://10.0.0.1/cam/realmonitor?channel=3&subtype=0");
    EXPECT_EQ(doc["SessionId"].asString(), "4242");
    EXPECT_EQ(doc["UrlType"].asString(), "live");
    EXPECT_EQ(doc["State"].asString(), "PLAY");
    EXPECT_EQ(doc["Port"].asUInt(), 50123u);
    EXPECT_EQ(doc["UserName"].asString(), "viewer");
    EXPECT_EQ(manager.notices[1].data["Url"].asString(), fullUrl);
}

TEST_F(SessionEventHandlerTest, WithoutEventManagerNothingHappens)
{
    // No factory is registered here, so the point is that both calls return without a manager to
    // notify.
    RtspSessionStatus status = makeStatus(0, 2);
    handler.handleEvent(sessionEventState, &status, sizeof status, "1", "url");
    handler.handleEvent(sessionEventConnected, &status, sizeof status, "1", "url");
    EXPECT_TRUE(manager.notices.empty());
}

TEST_F(SessionEventHandlerTest, StreamRecordsTryDetailsFirstThenPlainForm)
{
    TFactory<Stream::IStreamInfo> registration(streams);
    RtspStreamInfo record{};
    std::strcpy(record.clientIP, "10.1.2.3");
    record.clientPort = 50123;
    // The first add is accepted with details, so the plain form is not tried. The removal is
    // refused with details and falls back to remove with port 50123; the last add is refused in
    // both forms and stops there, which makes five calls.
    handler.handleEvent(sessionEventStreamAdd, &record, sizeof record, "77", "rtsp://x/y");
    streams.detailAnswer = false;
    handler.handleEvent(sessionEventStreamRemove, &record, sizeof record, "77", "rtsp://x/y");
    streams.plainAnswer = false;
    handler.handleEvent(sessionEventStreamAdd, &record, sizeof record, "77", "rtsp://x/y");
    const std::vector<std::string> expected = {"addDetails:77:rtsp://x/y", "removeDetails:77", "remove:50123",
                                               "addDetails:77:rtsp://x/y", "add:50123"};
    EXPECT_EQ(streams.calls, expected);
}

TEST_F(SessionEventHandlerTest, StreamWithoutClientPortIsNotAdded)
{
    TFactory<Stream::IStreamInfo> registration(streams);
    RtspStreamInfo record{};
    record.clientPort = 0;
    handler.handleEvent(sessionEventStreamAdd, &record, sizeof record, "1", "u");
    handler.handleEvent(sessionEventStreamAdd, nullptr, 0, "1", "u");
    EXPECT_TRUE(streams.calls.empty());
}

namespace {
int g_frameCalls = 0;
void* g_frameRecord = nullptr;
void onFrameEvent(int kind, void* record, int flag)
{
    if (kind == 2 && flag == 0) {
        ++g_frameCalls;
        g_frameRecord = record;
    }
}
SettingProc asSetting(const SendFrameEventProc& proc)
{
    SettingProc setting;
    std::memcpy(static_cast<void*>(&setting), &proc, sizeof setting);
    return setting;
}
} // namespace

TEST_F(SessionEventHandlerTest, FrameEventsFollowTheMaskAndTheCallback)
{
    // The globals outlive a test, so a repeated run needs the counter back at zero.
    g_frameCalls = 0;
    RtspFrameEventInfo info{1, 2, 3, 0, 4};
    RtspFrameEventRecord record{&info, 9, {}};
    // Mask 2 without a callback: on, but nothing to call.
    handler.setSendFrameEventConfig(2, SettingProc{});
    handler.handleEvent(sessionEventFrame, &record, sizeof record, "9", "u");
    EXPECT_EQ(g_frameCalls, 0);

    handler.setSendFrameEventConfig(3, asSetting(SendFrameEventProc(&onFrameEvent)));
    handler.handleEvent(sessionEventFrame, &record, sizeof record, "9", "u");
    EXPECT_EQ(g_frameCalls, 1);
    // Same address: the record reaches the callback without being copied.
    EXPECT_EQ(g_frameRecord, &record);
    uint32_t mask = 0x100;
    SettingProc out{};
    // The mask goes in and out: bits 0 and 1 are replaced by the setting and higher bits stay, so
    // 0x100 with setting 3 reads 0x103, and below 0x2 with setting 1 reads 0x1.
    handler.getSendFrameEventConfig(mask, out);
    EXPECT_EQ(mask, 0x103u);
    EXPECT_FALSE(out.empty());

    // Bit 1 off: the callback is kept but not called; bit 0 reads back alone.
    handler.setSendFrameEventConfig(1, SettingProc{});
    handler.handleEvent(sessionEventFrame, &record, sizeof record, "9", "u");
    EXPECT_EQ(g_frameCalls, 1);
    mask = 0x2;
    handler.getSendFrameEventConfig(mask, out);
    EXPECT_EQ(mask, 0x1u);
    EXPECT_FALSE(out.empty());
}

TEST_F(SessionEventHandlerTest, ForwarderReachesTheHandler)
{
    TFactory<Manager::IEventManager> registration(manager);
    SessionEventProc proc = sessionEventForwarder(handler);
    RtspSessionStatus status = makeStatus(0, 2);
    proc(sessionEventConnected, &status, sizeof status, "1", "u");
    // The none event produces no notice, so two calls leave one.
    proc(sessionEventNone, &status, sizeof status, "1", "u");
    EXPECT_EQ(manager.notices.size(), 1u);
}
