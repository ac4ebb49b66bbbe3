/*
 * Exercises the session manager through its whole cycle: adding, stopping, collecting and the
 * delayed deletion, together with the sockets it parks, the cap per address, statistics and
 * settings changes. Each fixture test gets its own manager with a short tick and watches it
 * through the tracker filled by the fake sessions. Collected sessions live on for some ticks, so
 * tests either wait for a deletion or rely on a forced stop that waits. Ended sessions are still
 * read in several tests, which works only within that delay.
 */
#include "FakeSession.h"

#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Tessel/SockAcceptor.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <thread>

using namespace SessionTableTest;

namespace {

using namespace std::chrono_literals;

// A manager with a short tick, ended through the reactor.
class SessionTable : public ::testing::Test {
protected:
    // 40 ms, so a deletion three ticks later is seen after roughly 120 ms.
    static constexpr long tickUs = 40000;

    void SetUp() override
    {
        CSessionManager::Timing timing;
        timing.tickUs = tickUs;
        manager = new CSessionManager(0, timing);
    }
    void TearDown() override
    {
        // Has to come before Close, and waits until the sessions are gone: their destructors write
        // to the tracker, which is destroyed right after this method.
        manager->stop(true, true);
        manager->Close();
    }

    FakeSession* addSession(Memory::TSharedPtr<Tessel::CSockStream> socket = {})
    {
        auto* session = new FakeSession(manager, tracker, std::move(socket));
        // The manager owns the session from here on and deletes it. The socket goes only to the
        // session and not to addSession, so these sessions count for no address.
        EXPECT_EQ(manager->addSession(session), 0);
        return session;
    }

    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        // Takes no tracker lock, so the condition may call the manager's own counters or the
        // tracker's methods.
        return TestSupport::waitUntil(done, limit);
    }

    CSessionManager* manager = nullptr;
    Tracker tracker;
};

TEST_F(SessionTable, CollectedSessionIsDeletedOnTheThirdTickAfter)
{
    FakeSession* session = addSession();
    ASSERT_EQ(manager->sessionCount(), 1u);
    // Read before end, so it can only be equal to or lower than the tick at which the session is
    // really collected.
    const uint64_t collectedAt = manager->currentTick();
    session->end();
    EXPECT_EQ(manager->sessionCount(), 0u);
    EXPECT_EQ(manager->releaseCount(), 1u);
    // Reads the map directly, because waitFor already holds the mutex.
    ASSERT_TRUE(tracker.waitFor([&] { return tracker.deletedAtTick.count(session) != 0; }));
    uint64_t deletedAt = 0;
    {
        std::lock_guard<std::mutex> lock(tracker.mutex);
        deletedAt = tracker.deletedAtTick[session];
    }
    // The collect may race one expiry; deletion never comes before t + 3.
    EXPECT_GE(deletedAt, collectedAt + 3);
    // If tick 7 is read and the timer fires before the collect, the session is collected at 8 and
    // deleted at 11, which is 7 + 4.
    EXPECT_LE(deletedAt, collectedAt + 4);
    EXPECT_EQ(manager->releaseCount(), 0u);
}

TEST_F(SessionTable, CollectRefusesNullAndQueuesASessionOnce)
{
    EXPECT_EQ(manager->collect(nullptr, {}), -1);
    FakeSession* session = addSession();
    EXPECT_EQ(manager->collect(session, {}), 0);
    // A repeated collect reports success but must not queue the session again, since a second
    // entry would delete it twice.
    EXPECT_EQ(manager->collect(session, {}), 0);
    EXPECT_EQ(manager->releaseCount(), 1u);
    ASSERT_TRUE(tracker.waitFor([&] { return tracker.deletedAtTick.size() == 1; }));
}

// Connected TCP pairs over the loop-back: the server sides are what a
// session hands back to its manager.
class SocketPairs {
public:
    SocketPairs()
    {
        // Port 0 lets the system pick a free port. The address read back afterwards holds the real
        // one for the clients to connect to.
        listener.Open(Tessel::CSockAddrStorage("127.0.0.1", 0));
        listener.GetLocalAddr(address);
    }
    Memory::TSharedPtr<Tessel::CSockStream> add()
    {
        auto client = std::make_shared<Tessel::CSockStream>();
        // The connection completes in the listener's queue, so connecting first and accepting
        // afterwards works on a single thread.
        if (client->ConnectEx(address, true, 5000) < 0) {
            return {};
        }
        auto server = std::make_shared<Tessel::CSockStream>();
        if (listener.Accept(*server) != 0) {
            return {};
        }
        // Keeps the client end open. If it were dropped here, the peer would be closed and the
        // socket would no longer count as silent.
        clients.push_back(client);
        return server;
    }
    // True when the client's peer has closed (end of stream).
    bool closedByServer(size_t i)
    {
        char byte = 0;
        // Only a negative result means the end of the stream; 0 means that nothing has arrived
        // yet.
        return clients[i]->Recv(&byte, 1) < 0;
    }

    std::vector<Memory::TSharedPtr<Tessel::CSockStream>> clients;

private:
    Tessel::CSockAcceptor listener;
    Tessel::CSockAddrStorage address;
};

TEST_F(SessionTable, MoreThan128ParkedSocketsAreAllClosedAtTheNextTick)
{
    SocketPairs pairs;
    std::vector<FakeSession*> sessions;
    // One more than the 128 sockets that may stay parked. The next test uses exactly 128 and
    // expects them all to be kept.
    for (int i = 0; i < 129; ++i) {
        auto server = pairs.add();
        ASSERT_TRUE(server) << i;
        sessions.push_back(addSession(server));
    }
    for (FakeSession* session : sessions) {
        session->end();
    }
    // The sessions' own references are gone; only the table keeps them.
    ASSERT_TRUE(waitUntil([&] { return manager->parkedSocketCount() == 0; }));
    // The first and the last parked socket are checked, so closing just the surplus one would not
    // pass.
    EXPECT_TRUE(waitUntil([&] { return pairs.closedByServer(0) && pairs.closedByServer(128); }));
}

TEST_F(SessionTable, UpTo128ParkedSocketsStayOpenWhileTheirPeerIsSilent)
{
    SocketPairs pairs;
    std::vector<FakeSession*> sessions;
    for (int i = 0; i < 128; ++i) {
        auto server = pairs.add();
        ASSERT_TRUE(server) << i;
        sessions.push_back(addSession(server));
    }
    for (FakeSession* session : sessions) {
        session->end();
    }
    const uint64_t start = manager->currentTick();
    // Waits three ticks so that the periodic sweep has had several chances to close something
    // before the count is read.
    ASSERT_TRUE(waitUntil([&] { return manager->currentTick() >= start + 3; }));
    EXPECT_EQ(manager->parkedSocketCount(), 128u);
}

TEST_F(SessionTable, ParkedSocketIsReleasedWhenThePeerSpeaks)
{
    SocketPairs pairs;
    FakeSession* session = addSession(pairs.add());
    session->end();
    ASSERT_EQ(manager->parkedSocketCount(), 1u);
    const char text[] = "bye";
    ASSERT_EQ(pairs.clients[0]->Send(text, 3), 3);
    // Incoming data is enough for the release; the client does not have to close its end.
    ASSERT_TRUE(waitUntil([&] { return manager->parkedSocketCount() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return pairs.closedByServer(0); }));
}

// The cap on sessions from one address counts the sessions the table holds:
// one that goes makes room for the next, and sessions without a connection
// count for no address.
TEST_F(SessionTable, SessionsFromOneAddressAreCappedWhileTheyAreHeld)
{
    // Kept so the settings can be put back at the end, because they are shared beyond this
    // manager.
    const RtspSvrSessionConfig before = sharedSessionConfig();
    RtspSvrSessionConfig settings = before;
    settings.maxSessionsPerAddress = 2;
    manager->setConfig(settings);

    SocketPairs pairs;
    auto add = [&](Memory::TSharedPtr<Tessel::CSockStream> socket) -> FakeSession* {
        auto* session = new FakeSession(manager, tracker, socket);
        // The socket is passed here as well, unlike in the fixture's addSession, because the
        // manager takes the peer address from it. A refused session still belongs to the caller
        // and has to be deleted.
        if (manager->addSession(session, socket) == 0)
            return session;
        delete session;
        return nullptr;
    };
    FakeSession* first = add(pairs.add());
    FakeSession* second = add(pairs.add());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Sessions from one address share a single counter object, so the pointers are equal.
    EXPECT_EQ(first->m_addressCount, second->m_addressCount);
    EXPECT_EQ(add(pairs.add()), nullptr) << "a third from 127.0.0.1";
    EXPECT_NE(addSession(), nullptr) << "no connection, no address";

    first->end();
    // The place is given back when the session is collected, not when it is deleted. That is why
    // the next connection fits at once, and why the session can still be read here.
    EXPECT_EQ(first->m_addressCount, nullptr);
    FakeSession* third = add(pairs.add());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(add(pairs.add()), nullptr);
    second->end();
    third->end();
    // Every session of the address gone, the count starts again from nothing.
    EXPECT_NE(add(pairs.add()), nullptr);
    EXPECT_NE(add(pairs.add()), nullptr);
    EXPECT_EQ(add(pairs.add()), nullptr);
    manager->setConfig(before);
}

TEST_F(SessionTable, ForcedStopWithWaitReturnsOnlyAfterEverySessionIsDeleted)
{
    std::vector<FakeSession*> sessions;
    for (int i = 0; i < 5; ++i) {
        sessions.push_back(addSession());
    }
    // Without force the sessions get no notice. The event lists below hold a single 0, which comes
    // from the forced stop.
    manager->stop(false, true);
    EXPECT_EQ(manager->sessionCount(), 5u) << "a stop without force keeps the sessions";
    manager->stop(true, true);
    // No waiting is needed: the forced stop returns only after the deletions. The pointers in the
    // loop below are dangling by now and serve as map keys only.
    EXPECT_EQ(tracker.deletedCount(), 5u);
    for (FakeSession* session : sessions) {
        EXPECT_EQ(tracker.eventsOf(session), std::vector<int>{0});
    }
    EXPECT_EQ(manager->state(), 0);
    EXPECT_EQ(manager->addSession(new FakeSession(manager, tracker)), 0) << "accepts again after the stop";
}

// A session that ignores the stop notice must not hang the stop.
class DeafSession : public FakeSession {
public:
    using FakeSession::FakeSession;
    // Neither records the notice nor calls end, so the manager has to collect the session by
    // itself for the stop to finish.
    int on_manager_event(int) override { return 0; }
};

TEST_F(SessionTable, ForcedStopCollectsASessionThatIgnoresIt)
{
    auto* deaf = new DeafSession(manager, tracker);
    ASSERT_EQ(manager->addSession(deaf), 0);
    manager->stop(true, true);
    EXPECT_EQ(tracker.deletedCount(), 1u);
}

TEST_F(SessionTable, StopSessionSelectsById)
{
    FakeSession* first = addSession();
    FakeSession* second = addSession();
    uint32_t id = CSessionManager::sessionIdOf(second);
    // Kind 0 takes a pointer to a 32-bit id and its size in bytes. A null pointer is refused.
    EXPECT_TRUE(manager->StopSession(0, &id, 4));
    EXPECT_EQ(tracker.eventsOf(second), std::vector<int>{2});
    EXPECT_TRUE(tracker.eventsOf(first).empty());
    id = CSessionManager::sessionIdOf(second) + 1;
    // The changed id may happen to be that of the first session, and stopping by it would then
    // rightly succeed.
    if (id != CSessionManager::sessionIdOf(first)) {
        EXPECT_FALSE(manager->StopSession(0, &id, 4));
    }
    EXPECT_FALSE(manager->StopSession(0, nullptr, 4));
    EXPECT_EQ(manager->sessionCount(), 1u);
}

TEST_F(SessionTable, StopSessionSelectsEverySessionOfAUser)
{
    FakeSession* alice1 = addSession();
    FakeSession* bob = addSession();
    FakeSession* alice2 = addSession();
    alice1->setUser("alice");
    bob->setUser("bob");
    alice2->setUser("alice");
    // Kind 1 takes the name as a zero-terminated string, so the length is given as 0. The failed
    // search must leave all three sessions in place for the next call.
    EXPECT_FALSE(manager->StopSession(1, "Alice", 0)) << "user names are compared exactly";
    EXPECT_TRUE(manager->StopSession(1, "alice", 0));
    EXPECT_EQ(tracker.eventsOf(alice1), std::vector<int>{2});
    EXPECT_EQ(tracker.eventsOf(alice2), std::vector<int>{2});
    EXPECT_TRUE(tracker.eventsOf(bob).empty());
    EXPECT_EQ(manager->sessionCount(), 1u);
}

TEST_F(SessionTable, StopSessionSelectsByUrlTextAndIgnoresOtherKinds)
{
    FakeSession* ch1 = addSession();
    FakeSession* ch2 = addSession();
    ch1->setUrl("rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0");
    ch2->setUrl("rtsp://10.0.0.1/cam/realmonitor?channel=2&subtype=0");
    // The text would match under kind 3, so the refusal here comes from kind 2 itself.
    EXPECT_FALSE(manager->StopSession(2, "channel=1", 0));
    EXPECT_TRUE(manager->StopSession(3, "channel=1", 0));
    EXPECT_EQ(tracker.eventsOf(ch1), std::vector<int>{2});
    EXPECT_TRUE(tracker.eventsOf(ch2).empty());
    EXPECT_FALSE(manager->StopSession(3, "channel=9", 0));
}

TEST_F(SessionTable, UpdateSessionReachesTheNamedSessionsMediaSession)
{
    FakeSession* named = addSession();
    FakeSession* other = addSession();
    FakeMediaSession* namedMedia = named->attachMedia(false);
    FakeMediaSession* otherMedia = other->attachMedia(false);
    Json::Value control;
    control["speed"] = 2;
    Json::Value selector;
    // The id has to be sent as decimal text. The same id sent as a number further down matches no
    // session, and the control count stays at 1.
    selector["sessionID"] = std::to_string(CSessionManager::sessionIdOf(named));
    manager->updateSession(selector, control);
    // Checked without waiting, since updateSession calls the media session before it returns.
    EXPECT_EQ(namedMedia->controls.load(), 1);
    EXPECT_EQ(namedMedia->lastControl["speed"].asInt(), 2);
    EXPECT_EQ(otherMedia->controls.load(), 0);

    Json::Value numeric;
    numeric["sessionID"] = static_cast<Json::UInt>(CSessionManager::sessionIdOf(named));
    manager->updateSession(numeric, control);
    EXPECT_EQ(namedMedia->controls.load(), 1) << "a numeric id counts as 0";
}

// The switches go into the stream type mask. They decide whether flow totals are reported, while
// the session counts appear in both cases.
struct FlowCase {
    uint32_t switches;
    bool expectTotals;
};

class SessionTableFlows : public SessionTable, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(SessionTableFlows, StatisticsReportSentKiBOncePerCall)
{
    RtspSvrSessionConfig settings = sharedSessionConfig();
    settings.mediaFlowCalc.streamTypeMask = GetParam().switches;
    manager->setConfig(settings);

    FakeSession* live = addSession();
    FakeSession* vod = addSession();
    FakeSession* talk = addSession();
    FakeMediaSession* liveMedia = live->attachMedia(false);
    FakeMediaSession* vodMedia = vod->attachMedia(true);
    // Its media reports the live kind, yet it must be counted as talk only: the live count below
    // stays at 1.
    FakeMediaSession* talkMedia = talk->attachMedia(false, true);
    // The media sessions count bytes and the report gives KiB, so 10 * 1024 is expected as 10.
    liveMedia->sent = 10 * 1024;
    vodMedia->sent = 20 * 1024;
    talkMedia->sent = 3 * 1024;

    Json::Value first;
    ASSERT_EQ(manager->GetStatisticInfo(first, true), 0);
    EXPECT_TRUE(first.isMember("SessionCount"));
    EXPECT_EQ(first["LiveSessionCount"].asInt(), 1);
    EXPECT_EQ(first["VodSessionCount"].asInt(), 1);
    EXPECT_EQ(first["TalkSessionCount"].asInt(), 1);
    if (GetParam().expectTotals) {
        EXPECT_EQ(first["LiveFlow"].asUInt(), 10u);
        EXPECT_EQ(first["VodFlow"].asUInt(), 20u);
        EXPECT_EQ(first["TalkFlow"].asUInt(), 3u);
        EXPECT_EQ(first["StreamInfo"]["LiveFlow"][0]["OutFlow"].asInt(), 10);
    } else {
        // With the mask at 0 the members are left out entirely, not reported as 0.
        EXPECT_FALSE(first.isMember("LiveFlow"));
        EXPECT_FALSE(first.isMember("VodFlow"));
        EXPECT_FALSE(first.isMember("TalkFlow"));
    }

    Json::Value second;
    ASSERT_EQ(manager->GetStatisticInfo(second, false), 0);
    EXPECT_EQ(second["LiveSessionCount"].asInt(), 1);
    if (GetParam().expectTotals) {
        // Nothing was sent since the first call, so the difference is 0 although the running
        // totals are unchanged.
        EXPECT_EQ(second["LiveFlow"].asUInt(), 0u);
        EXPECT_EQ(second["VodFlow"].asUInt(), 0u);
        EXPECT_EQ(second["TalkFlow"].asUInt(), 0u);
    }

    liveMedia->sent = 15 * 1024;
    Json::Value third;
    ASSERT_EQ(manager->GetStatisticInfo(third, false), 0);
    if (GetParam().expectTotals) {
        // The total went from 10 to 15 KiB, and only the 5 added since the last call are reported.
        EXPECT_EQ(third["LiveFlow"].asUInt(), 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, SessionTableFlows,
                         ::testing::Values(FlowCase{0, false}, FlowCase{0x7, true}));

TEST_F(SessionTable, EndedSessionsFlowIsReportedOnceAfterADetailedRequest)
{
    RtspSvrSessionConfig settings = sharedSessionConfig();
    settings.mediaFlowCalc.streamTypeMask = 0x7;
    manager->setConfig(settings);
    FakeSession* early = addSession();
    early->attachMedia(false)->sent = 4096;
    // The call succeeds, but the amount is dropped because recording starts only with the first
    // detailed request, made just below.
    EXPECT_EQ(manager->recordExitedFlow(early), 0);
    Json::Value none;
    manager->GetStatisticInfo(none, true);
    EXPECT_FALSE(none.isMember("ExitedStreamInfo")) << "nothing recorded before the first detailed request";

    FakeSession* late = addSession();
    FakeMediaSession* media = late->attachMedia(false);
    media->sent = 8 * 1024;
    // Done before end, while the session is still in the table with its media session attached.
    manager->recordExitedFlow(late);
    late->end();
    Json::Value detailed;
    manager->GetStatisticInfo(detailed, true);
    ASSERT_TRUE(detailed["ExitedStreamInfo"]["LiveFlow"].isArray());
    EXPECT_EQ(detailed["ExitedStreamInfo"]["LiveFlow"][0]["OutFlow"].asInt(), 8);
    Json::Value again;
    manager->GetStatisticInfo(again, true);
    // Reading the list empties it, so the flow of an ended session appears in one report only.
    EXPECT_FALSE(again.isMember("ExitedStreamInfo"));
}

TEST_F(SessionTable, SettingsChangesReachTheSessionsTheyConcern)
{
    RtspSvrSessionConfig settings = sharedSessionConfig();
    // Sets a known starting point. Each later setConfig then differs from the one before in a
    // single part, and the events can be traced to that part.
    settings.multicast = CMulticastConfig();
    settings.encode = CEncodeConfig();
    settings.sendFrameEventMask = 0;
    manager->setConfig(settings);
    FakeSession* plain = addSession();
    FakeSession* multicast = addSession();
    multicast->usesMulticast = true;

    settings.sendFrameEventMask = 0x3;
    manager->setConfig(settings);
    EXPECT_EQ(tracker.eventsOf(plain), std::vector<int>{eventConfigChange + 43});

    EncodeChannelConfig entry;
    entry.channel = 1;
    entry.bitRate = 2048;
    settings.encode.entries.push_back(entry);
    // The count is kept apart from the list, so both have to be changed together.
    settings.encode.count = 1;
    manager->setConfig(settings);
    EXPECT_EQ(tracker.eventsOf(plain), (std::vector<int>{eventConfigChange + 43, eventEncodeUpdate}));

    // The TS table is the multicast services' business, not the sessions'.
    CMulticastConfig::resize(settings.multicast.m_ts_multicast, settings.multicast.m_ts_multicast_count, 1);
    manager->setConfig(settings);
    // Still the two earlier events: changing the TS table told the session nothing.
    EXPECT_EQ(tracker.eventsOf(plain).size(), 2u);

    settings.multicast.resizeRtp(1);
    settings.multicast.m_rtp_multicast[0].enable = true;
    manager->setConfig(settings);
    EXPECT_EQ(tracker.eventsOf(plain).back(), 1);
    // Notice 1 reaches both sessions, but only the one that uses multicast ends on it, which
    // leaves one in the table.
    EXPECT_EQ(tracker.eventsOf(multicast).back(), 1);
    EXPECT_EQ(manager->sessionCount(), 1u) << "the multicast session ended";
}

TEST_F(SessionTable, DumpListsEverySessionAndTheCount)
{
    addSession()->setUrl("rtsp://h/cam/realmonitor?channel=1&subtype=0");
    addSession();
    testing::internal::CaptureStdout();
    manager->dumpsessions(1, true);
    // Ends the capture as well, so it comes before the checks and their messages are not
    // swallowed.
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("session[1]: remoteIp["), std::string::npos);
    EXPECT_NE(text.find("session[2]: url["), std::string::npos);
    EXPECT_NE(text.find("dumpsessions session count:2 end"), std::string::npos);
}

} // namespace

namespace {

TEST_F(SessionTable, StatisticsIntoSomethingOtherThanAnObjectFailCleanly)
{
    // A string cannot take members, so the call must fail and leave it as it was. A default value
    // is null in JsonCpp and turns into an object on the first assignment, which is why the second
    // call succeeds.
    Json::Value text("untouched");
    EXPECT_EQ(manager->GetStatisticInfo(text, false), -1);
    EXPECT_EQ(text.asString(), "untouched");
    Json::Value empty;
    EXPECT_EQ(manager->GetStatisticInfo(empty, false), 0);
    EXPECT_TRUE(empty.isMember("SessionCount"));
}

} // namespace

namespace {

// The parked socket's read time-out, shortened: a silent peer is closed
// once it runs out, not before.
TEST(SessionTableParking, SilentPeerIsClosedWhenTheWaitRunsOut)
{
    Tracker tracker;
    CSessionManager::Timing timing;
    timing.tickUs = 40000;
    // 300 ms. The lower bound of 250 ms further down leaves some slack for timing, and with a 40
    // ms tick the close still comes long before the upper bound.
    timing.parkedSocketWaitUs = 300000;
    auto* manager = new CSessionManager(0, timing);
    Tessel::CSockAcceptor listener;
    ASSERT_EQ(listener.Open(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    Tessel::CSockAddrStorage address;
    listener.GetLocalAddr(address);
    auto client = std::make_shared<Tessel::CSockStream>();
    ASSERT_GE(client->ConnectEx(address, true, 5000), 0);
    auto server = std::make_shared<Tessel::CSockStream>();
    ASSERT_EQ(listener.Accept(*server), 0);

    auto* session = new FakeSession(manager, tracker, server);
    // Drops the test's own reference. While it lived, the socket would stay open even after the
    // manager released it.
    server.reset();
    ASSERT_EQ(manager->addSession(session), 0);
    // Taken before the socket is parked, so the measured time covers the whole wait and cannot
    // come out too short.
    const auto parkedAt = std::chrono::steady_clock::now();
    session->end();
    ASSERT_EQ(manager->parkedSocketCount(), 1u);
    char byte = 0;
    const auto deadline = parkedAt + 10s;
    // Runs while the read says "nothing yet" and leaves on the negative result of a close. The
    // deadline turns a socket that is never closed into a failed check instead of a hang.
    while (client->Recv(&byte, 1) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const auto waited = std::chrono::steady_clock::now() - parkedAt;
    EXPECT_GE(waited, 250ms) << "closed before its wait ran out";
    EXPECT_LT(waited, 10s);
    EXPECT_EQ(manager->parkedSocketCount(), 0u);
    // There is no fixture here to do this. The wait makes sure the session has reported its
    // deletion before the local tracker goes out of scope.
    manager->stop(true, true);
    manager->Close();
}

} // namespace
