/*
 * Drives notify_session_event on a test session and checks which records reach the configured
 * callback and what they hold. Each test installs its settings through a guard, builds a session,
 * lets the fixture fill in the URL and peer data, and then raises events. The callback is
 * recordEvent, which appends a copy of what it receives to the global g_events, where the checks
 * read it back. That list is shared by the tests, so it has to be emptied before each one.
 */
#include "AuxTestSession.h"

#include "Rtsp/Server/SessionEventHandler.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Ostrel::Flumen;
using AuxTest::CAuxTestSession;
using AuxTest::CSettingsGuard;

namespace {

// Holds one callback call by value, so checks can run after the call has returned. At most one of
// status, stream and frame is filled; the others stay zero-initialised.
struct Event {
    int event = 0;
    int size = 0;
    std::string sessionId;
    std::string url;
    RtspSessionStatus status{};
    RtspStreamInfo stream{};
    RtspFrameEventRecord frame{};
};
// Global because the callback is a plain function and receives no context pointer through which a
// test could pass its own list.
std::vector<Event> g_events;

void recordEvent(int event, void* record, int size, const char* sessionId, const char* url)
{
    Event e;
    e.event = event;
    e.size = size;
    // A std::string must not be built from a null pointer, so null becomes an empty string.
    e.sessionId = sessionId ? sessionId : "";
    e.url = url ? url : "";
    // The byte count tells which record the untyped pointer refers to, so the three structs must
    // keep different sizes. With any other size the call is still logged, but its record fields
    // stay zero.
    if (size == sizeof(RtspSessionStatus))
        std::memcpy(&e.status, record, sizeof e.status);
    else if (size == sizeof(RtspStreamInfo))
        std::memcpy(&e.stream, record, sizeof e.stream);
    else if (size == sizeof(RtspFrameEventRecord))
        std::memcpy(&e.frame, record, sizeof e.frame);
    g_events.push_back(e);
}

RtspSvrSessionConfig eventSettings(uint32_t subscription)
{
    RtspSvrSessionConfig config;
    config.sessionEventProc = AuxTest::asSetting(SessionEventProc(&recordEvent));
    // Bit mask for the state events; the callback itself is installed whatever the mask is.
    config.subscribeRtspState = subscription;
    return config;
}

class SessionNotifyTest : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }

    void prepare(CAuxTestSession& session, int urlType)
    {
        session.m_urlInfo.urlType = urlType;
        // Deliberately differs from channel=2 in the URL text below, so a check for channel 1
        // proves that the record takes the parsed value.
        session.m_urlInfo.channel = 1;
        session.m_urlInfo.subtype = 0;
        session.m_rtspInfo->url = "rtsp://10.0.0.1/cam/realmonitor?channel=2&subtype=0";
        session.setPeerAddress(Tessel::CSockAddrStorage("10.0.0.5", 5000));
    }
};

} // namespace

TEST_F(SessionNotifyTest, ConnectAndDisconnectRecords)
{
    // Declared before the session so the settings are in place when it is constructed and the
    // guard outlives it. A mask of 0 does not hold back connect and disconnect records.
    CSettingsGuard settings(eventSettings(0));
    CAuxTestSession session;
    prepare(session, 0);
    // The second argument ends up in status.state, here 2 and then 0, while the method text
    // follows from the event.
    session.notify_session_event(sessionEventConnected, 2);
    session.notify_session_event(sessionEventDisconnected, 0);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].size, 1400);
    EXPECT_STREQ(g_events[0].status.method, "DESCRIBE");
    EXPECT_EQ(g_events[0].status.state, 2u);
    EXPECT_EQ(g_events[0].status.channel, 1u);
    EXPECT_STREQ(g_events[0].status.clientIp, "10.0.0.5");
    EXPECT_EQ(g_events[0].sessionId, session.sessionIdText());
    EXPECT_EQ(g_events[0].url, "rtsp://10.0.0.1/cam/realmonitor?channel=2&subtype=0");
    EXPECT_STREQ(g_events[1].status.method, "TEARDOWN");
    EXPECT_EQ(g_events[1].status.state, 0u);
}

TEST_F(SessionNotifyTest, StateEventsFollowTheSubscription)
{
    struct Case {
        uint32_t subscription;
        int urlType;
        bool talk;
        bool sent;
    };
    // A talk session needs bit 1, urlType 0 without talk needs bit 2, and urlType 1 needs bit 4.
    // Talk does not fall back on bit 2, as {2, 0, true, false} shows, and urlType 2 gets nothing
    // even with mask 7.
    const Case cases[] = {
        {2, 0, false, true},  {2, 1, false, false}, {4, 1, false, true}, {1, 0, true, true},
        {2, 0, true, false},  {0, 0, false, false}, {7, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.subscription) + "/" + std::to_string(c.urlType) + "/" + std::to_string(c.talk));
        // SetUp runs once per test, not per row, so records of the previous row must go here.
        g_events.clear();
        CSettingsGuard settings(eventSettings(c.subscription));
        CAuxTestSession session;
        prepare(session, c.urlType);
        session.m_isTalk = c.talk;
        session.notify_session_event(sessionEventState, rtspPlay);
        EXPECT_EQ(g_events.size(), c.sent ? 1u : 0u);
    }
}

TEST_F(SessionNotifyTest, TeardownStateIsOneOthersTwo)
{
    CSettingsGuard settings(eventSettings(2));
    CAuxTestSession session;
    prepare(session, 0);
    // For state events the argument is the RTSP method: it gives the method text, and a state of 1
    // for teardown or 2 for setup.
    session.notify_session_event(sessionEventState, rtspTeardown);
    session.notify_session_event(sessionEventState, rtspSetup);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].status.state, 1u);
    EXPECT_STREQ(g_events[0].status.method, "TEARDOWN");
    EXPECT_EQ(g_events[1].status.state, 2u);
    EXPECT_STREQ(g_events[1].status.method, "SETUP");
}

TEST_F(SessionNotifyTest, StreamAndFrameRecords)
{
    CSettingsGuard settings(eventSettings(0));
    CAuxTestSession session;
    prepare(session, 0);
    session.notify_session_event(sessionEventStreamAdd, rtspPlay);
    // Must stay alive until the checks, because the frame record carries its address rather than a
    // copy.
    RtspFrameEventInfo info{1, 7, 73, 0, 123456};
    session.notify_session_event(sessionEventFrame, 4, &info);
    // A frame event without frame data, the none event and the unknown number 99 add nothing, so
    // five calls leave two records.
    session.notify_session_event(sessionEventFrame, 4, nullptr);
    session.notify_session_event(sessionEventNone, 0);
    session.notify_session_event(99, 0);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].size, 128);
    EXPECT_EQ(g_events[0].stream.clientPort, 5000);
    EXPECT_EQ(g_events[0].stream.serviceType, 1);
    EXPECT_EQ(g_events[1].size, 48);
    EXPECT_EQ(g_events[1].frame.frameInfo, &info);
    // The frame record holds the session id as a number, so it is turned into text before the
    // comparison.
    EXPECT_EQ(std::to_string(g_events[1].frame.sessionId), session.sessionIdText());
}

TEST_F(SessionNotifyTest, NothingWithoutAProcedure)
{
    CSettingsGuard settings(RtspSvrSessionConfig{});
    CAuxTestSession session;
    prepare(session, 0);
    // With no callback configured the call reports a negative result instead of quietly
    // succeeding.
    EXPECT_LT(session.notify_session_event(sessionEventConnected, 2), 0);
    EXPECT_TRUE(g_events.empty());
}
