/*
 * Drives the RTSP request-ordering code without a network: the state table by itself, a server
 * machine between a fake session and a connection thread, and a client machine over a fake that
 * records what is sent. On the server side CheckRequest takes a request in, the session gets it
 * through dealRequest, and finishRequest answers the front one, after which the next goes over on
 * the connection's thread. That later hand-over is asynchronous, so tests wait with waitHanded
 * before reading the records. On the client side the machine calls back on the caller's thread, so
 * sent and parsed can be read straight away.
 */
#include "Rtsp/ClientStateMachine.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/ServerStateMachine.h"
#include "Tessel/NetHandler.h"
#include "Tessel/PostTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;
using namespace std::chrono_literals;

namespace {

// One recorded callback, used by both fakes. It is filled by position as cseq, status, method,
// which is not the argument order of sendResponse.
struct Call {
    uint32_t cseq;
    uint32_t status;
    int method;
};

// Records what a server machine hands over and replies, and through onDeal lets a test block,
// answer or stop the machine from inside a hand-over.
class FakeServerSession : public CRtspSvrSession_IF {
public:
    int dealRequest(uint32_t cseq, uint32_t status, int method, const char* request) override
    {
        // The hook is copied under the lock but run after the lock is gone. It may block, or
        // answer and so bring on sendResponse, which takes the same mutex; run under the lock, it
        // would deadlock or stall waitHanded.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handed.push_back({cseq, status, method});
            handedOn.push_back(std::this_thread::get_id());
            hook = onDeal;
        }
        // Waiters are woken before the hook runs, so waitHanded can return while dealRequest is
        // still blocked. StopWaitsForARunningHandler relies on this.
        m_changed.notify_all();
        if (hook)
            hook();
        return static_cast<int>(cseq);
    }
    void sendResponse(uint32_t cseq, int method, uint32_t status, uint32_t extra) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        replies.push_back({cseq, status, method});
    }
    // Waits for n hand-overs in total, not n new ones, so a test whose CSeqs count up from 1 can
    // pass the CSeq itself. Gives false after ten seconds, so a lost hand-over fails the test
    // instead of hanging it.
    bool waitHanded(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return handed.size() >= n; });
    }
    size_t handedCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return handed.size();
    }

    std::vector<Call> handed;
    // The thread of each hand-over, index for index with handed.
    std::vector<std::thread::id> handedOn;
    std::vector<Call> replies;
    // Runs at the end of dealRequest, on the thread making the hand-over.
    std::function<void()> onDeal;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A viewer's connection: the reactor handler whose thread takes the
// hand-overs. Ended through the reactor, like a channel.
class Connection : public Tessel::CNetHandler {
public:
    ~Connection() override = default;
    int handle_close(Tessel::CNetHandler*) override
    {
        m_closed.set_value();
        return 0;
    }
    // Asks for the close and blocks until handle_close has run. Call it once per connection: a
    // second get_future on the same promise throws.
    void end()
    {
        Close();
        m_closed.get_future().wait();
    }
    // Runs fn on the connection's thread, after what is queued there; the
    // thread's id.
    std::thread::id run(const std::function<void()>& fn = [] {})
    {
        // The task can take fn and id by reference because this call does not return before id is
        // set. Call it from another thread and while the connection still takes tasks, or the wait
        // has no end.
        std::promise<std::thread::id> id;
        Tessel::PostTask(GetID(), [&](Tessel::CNetHandler*) {
            fn();
            id.set_value(std::this_thread::get_id());
        });
        return id.get_future().get();
    }
    // Holds the connection's thread until the returned promise is set.
    std::promise<void> hold()
    {
        std::promise<void> release;
        // Copied into the task, which goes on using it after hold() has returned.
        std::shared_future<void> released = release.get_future().share();
        // Waiting for this before returning means the thread is known to be parked, not merely
        // about to be.
        std::promise<void> holding;
        Tessel::PostTask(GetID(), [released, &holding](Tessel::CNetHandler*) {
            holding.set_value();
            released.wait();
        });
        holding.get_future().wait();
        return release;
    }

private:
    std::promise<void> m_closed;
};

// Owns a machine and its connection for one test. Declare the session first, so that it is
// destroyed after the machine has been stopped here.
struct ServerMachine {
    explicit ServerMachine(FakeServerSession& owner) : machine(new CServerStateMachine(&owner))
    {
        // The connection's default initialiser has already run when this body starts, so its ID
        // exists although the member is declared after machine.
        machine->setHandoverHandler(connection->GetID());
    }
    ~ServerMachine()
    {
        // The connection ends last because a hand-over may still be queued on it. Some tests have
        // stopped the machine already, so this can be a second stop().
        machine->stop();
        machine->release();
        connection->end();
    }
    CServerStateMachine* operator->() { return machine; }
    CServerStateMachine* machine;
    std::unique_ptr<Connection> connection = std::make_unique<Connection>();
};

// The method travels as a number, so a placeholder word does for most requests. TEARDOWN gets a
// proper line because its URL decides whether it ends the session or just a track.
const char* requestText(uint32_t method)
{
    return method == rtspTeardown ? "TEARDOWN rtsp://h/a RTSP/1.0\r\n\r\n" : "X rtsp://h/a RTSP/1.0\r\n\r\n";
}

} // namespace

// The state numbers used here and in the machine tests: 0 at the start, 1 described, 2 set up or
// paused, 3 playing, 4 recording, 5 ended. check() asks whether a method is allowed, and update()
// applies one that has been confirmed.
TEST(RtspState, TableAndTransitions)
{
    CRtspState state;
    EXPECT_FALSE(state.check(rtspSetup));
    EXPECT_FALSE(state.check(rtspPlay));
    EXPECT_FALSE(state.check(10));
    EXPECT_TRUE(state.checkAndUpdate(rtspDescribe));
    EXPECT_EQ(state.getState(), 1u);
    EXPECT_TRUE(state.check(rtspSetup)); // first SETUP let through ...
    EXPECT_FALSE(state.check(rtspSetup)); // ... a second waits for its confirmation
    state.update(rtspSetup);
    EXPECT_EQ(state.getState(), 2u);
    EXPECT_FALSE(state.check(rtspPause));
    // Checking and updating in one call needs no separate confirmation: RECORD moves 2 to 4 at
    // once, and PAUSE leads back to 2.
    EXPECT_TRUE(state.checkAndUpdate(rtspRecord));
    EXPECT_EQ(state.getState(), 4u);
    EXPECT_FALSE(state.check(rtspPlay));
    state.update(rtspPause);
    EXPECT_EQ(state.getState(), 2u);
    state.update(rtspTeardown);
    EXPECT_FALSE(state.check(rtspOptions));
    state.reset();
    EXPECT_EQ(state.getState(), 0u);
}

TEST(RtspServerMachine, WholeConversationInOrder)
{
    FakeServerSession session;
    ServerMachine machine(session);
    // PLAY comes twice to show that a paused session can be played again.
    const uint32_t methods[] = {rtspOptions, rtspDescribe, rtspSetup, rtspPlay, rtspPause, rtspPlay, rtspTeardown};
    uint32_t cseq = 1;
    for (uint32_t method : methods) {
        machine->CheckRequest(cseq, method, requestText(method));
        ASSERT_TRUE(session.waitHanded(cseq));
        machine->finishRequest(cseq, method, 200, static_cast<uint32_t>(-1));
        ++cseq;
    }
    ASSERT_EQ(session.handed.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(session.handed[i].cseq, i + 1);
        EXPECT_EQ(session.handed[i].status, 200u);
        EXPECT_EQ(session.replies[i].cseq, i + 1);
    }
    EXPECT_EQ(machine->getState(), 5u);
}

TEST(RtspServerMachine, OutOfOrderGets455AndEndsTheOrder)
{
    FakeServerSession session;
    ServerMachine machine(session);
    // PLAY in state 0 still reaches the session, but with status 455 in place of 200. The
    // hand-over happens inside CheckRequest, so no wait is needed.
    EXPECT_EQ(machine->CheckRequest(1, rtspPlay, "PLAY rtsp://h/a RTSP/1.0\r\n\r\n"), 1);
    ASSERT_EQ(session.handed.size(), 1u);
    EXPECT_EQ(session.handed[0].status, 455u);
    EXPECT_EQ(machine->getState(), 5u);
    // Once the order has ended, a request gives 0 and no hand-over. A null text is still told
    // apart from that with -1.
    EXPECT_EQ(machine->CheckRequest(2, rtspOptions, "OPTIONS rtsp://h/a RTSP/1.0\r\n\r\n"), 0);
    EXPECT_EQ(session.handedCount(), 1u);
    EXPECT_EQ(machine->CheckRequest(3, rtspOptions, nullptr), -1);
}

TEST(RtspServerMachine, RequestsWaitForTheOneInHand)
{
    FakeServerSession session;
    ServerMachine machine(session);
    // Nothing is in hand yet, so this one goes over inside the call. The 0 for the next two means
    // queued, but it is also what a request gets after the order has ended, so handedCount has to
    // tell the cases apart.
    EXPECT_EQ(machine->CheckRequest(1, rtspOptions, "O"), 1);
    EXPECT_EQ(machine->CheckRequest(2, rtspDescribe, "D"), 0); // queued behind OPTIONS
    EXPECT_EQ(machine->CheckRequest(3, rtspSetup, "S"), 0);
    EXPECT_EQ(session.handedCount(), 1u);
    machine->finishRequest(7, rtspPlay, 200, 0); // not the front: nothing
    EXPECT_TRUE(session.replies.empty());
    machine->finishRequest(1, rtspOptions, 200, 0);
    // The reply went out inside finishRequest, but the next hand-over goes through the
    // connection's thread, hence the wait.
    ASSERT_TRUE(session.waitHanded(2));
    EXPECT_EQ(session.handed[1].cseq, 2u);
    machine->finishRequest(2, rtspDescribe, 200, 0);
    ASSERT_TRUE(session.waitHanded(3));
    EXPECT_EQ(session.handed[2].cseq, 3u);
    // A failed request ends the order; the front stays and nothing follows.
    machine->finishRequest(3, rtspSetup, 404, 0x330000);
    EXPECT_EQ(session.replies.back().status, 404u);
    EXPECT_EQ(machine->getState(), 5u);
    EXPECT_EQ(machine->CheckRequest(4, rtspPlay, "P"), 0);
    EXPECT_EQ(session.handedCount(), 3u);
}

TEST(RtspServerMachine, TrackTeardownKeepsTheState)
{
    FakeServerSession session;
    ServerMachine machine(session);
    uint32_t cseq = 1;
    // Two SETUPs, as for two tracks, then PLAY, which brings state 3.
    for (uint32_t method : {rtspDescribe, rtspSetup, rtspSetup, rtspPlay}) {
        machine->CheckRequest(cseq, method, "X");
        ASSERT_TRUE(session.waitHanded(cseq));
        machine->finishRequest(cseq, method, 200, 0);
        ++cseq;
    }
    // The URL ends in a track, so the session must go on playing. The state is 3 while this is in
    // hand, and the PLAY accepted afterwards shows that answering it did not end the order. A
    // TEARDOWN of the whole URL leads to 5, as in WholeConversationInOrder.
    machine->CheckRequest(cseq, rtspTeardown, "TEARDOWN rtsp://h/a/trackID=1 RTSP/1.0\r\n\r\n");
    ASSERT_TRUE(session.waitHanded(cseq));
    EXPECT_EQ(machine->getState(), 3u);
    machine->finishRequest(cseq, rtspTeardown, 200, 0);
    ++cseq;
    machine->CheckRequest(cseq, rtspPlay, "P");
    ASSERT_TRUE(session.waitHanded(cseq));
    EXPECT_EQ(session.handed.back().status, 200u);
}

TEST(RtspServerMachine, StopWaitsForARunningHandler)
{
    FakeServerSession session;
    ServerMachine machine(session);
    std::promise<void> release;
    // std::function needs a copyable callable, so the lambda holds a shared_future rather than a
    // plain future.
    std::shared_future<void> released = release.get_future().share();
    session.onDeal = [released] { released.wait(); };
    std::thread handler([&] { machine->CheckRequest(1, rtspOptions, "O"); });
    ASSERT_TRUE(session.waitHanded(1));
    auto stopped = std::async(std::launch::async, [&] { machine->stop(); });
    // The timeout is the wanted result: while dealRequest is blocked, stop() must still be waiting
    // after 100 ms.
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    handler.join();
    session.onDeal = nullptr;
    EXPECT_EQ(machine->CheckRequest(2, rtspOptions, "O"), 0);
    EXPECT_EQ(session.handedCount(), 1u);
}

TEST(RtspServerMachine, StopFromInsideTheHandlerReturns)
{
    FakeServerSession session;
    ServerMachine machine(session);
    // stop() waits for a running handler, and here that handler is its own caller. It has to
    // recognise this, or it would wait for itself.
    session.onDeal = [&] { machine->stop(); };
    auto done = std::async(std::launch::async, [&] { return machine->CheckRequest(1, rtspOptions, "O"); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    // The handler's result still comes back through CheckRequest, although the machine was stopped
    // in the middle of it.
    EXPECT_EQ(done.get(), 1);
}

TEST(RtspServerMachine, PipelinedRequestsGoOverOneAtATimeOnTheConnection)
{
    // Answered from a source's thread, or inside dealRequest on the
    // connection's own thread (the next must wait until it has returned).
    for (bool answerInside : {false, true}) {
        SCOPED_TRACE(answerInside ? "answered inside dealRequest" : "answered from another thread");
        FakeServerSession session;
        ServerMachine machine(session);
        const std::thread::id connectionThread = machine.connection->run();
        const uint32_t methods[] = {rtspOptions, rtspDescribe, rtspSetup, rtspPlay, rtspOptions};
        constexpr uint32_t count = 5;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        if (answerInside) {
            session.onDeal = [&] {
                // A hand-over that starts before the previous one has returned finds the counter
                // at 1 and sets overlapped. That would happen if finishRequest for CSeq 1 called
                // dealRequest for CSeq 2 directly from inside this hook.
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                const Call call = session.handed.back();
                machine->finishRequest(call.cseq, static_cast<uint32_t>(call.method), 200, 0);
                inside.fetch_sub(1);
            };
        }
        // One read brings them all.
        machine.connection->run([&] {
            // All five arrive in one task. When the answers come from another thread, none is
            // given before run() returns, so OPTIONS is in hand and the other four queue behind
            // it.
            uint32_t cseq = 1;
            for (uint32_t method : methods)
                machine->CheckRequest(cseq++, method, requestText(method));
        });
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(session.waitHanded(i + 1));
            // Answering on a fresh thread means the next hand-over is set off away from the
            // connection; handedOn must show the connection's thread all the same.
            if (!answerInside)
                std::thread([&] { machine->finishRequest(i + 1, methods[i], 200, 0); }).join();
        }
        // waitHanded wakes before the hook has answered, so in the inside case the fifth reply may
        // still be on its way until this empty task has run behind it.
        machine.connection->run(); // the last hand-over's answer is out
        ASSERT_EQ(session.handedCount(), count);
        ASSERT_EQ(session.replies.size(), count);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(session.handed[i].cseq, i + 1);
            EXPECT_EQ(session.replies[i].cseq, i + 1);
            EXPECT_EQ(session.handedOn[i], connectionThread) << "request " << i + 1;
        }
        EXPECT_FALSE(overlapped);
        EXPECT_TRUE(machine->idle());
    }
}

TEST(RtspServerMachine, StopWithAHandOverPendingThenTheSessionGoes)
{
    // The hand-over waits behind other work on the connection, or is refused
    // by a connection already closing.
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "connection closing" : "connection busy");
        // ServerMachine does not fit here: the session has to be deleted before the connection
        // ends.
        auto* session = new FakeServerSession;
        auto connection = std::make_unique<Connection>();
        auto* machine = new CServerStateMachine(session);
        machine->setHandoverHandler(connection->GetID());
        // OPTIONS goes over on the test's own thread before the connection is held or closed.
        // DESCRIBE is the one left pending.
        EXPECT_EQ(machine->CheckRequest(1, rtspOptions, "O"), 1);
        EXPECT_EQ(machine->CheckRequest(2, rtspDescribe, "D"), 0);
        std::promise<void> release;
        if (closing)
            connection->Close();
        else
            release = connection->hold();
        // This makes DESCRIBE due on a connection that cannot run it. In the busy case stop() must
        // return even so, because the thread is let go further down, after the session has been
        // deleted.
        machine->finishRequest(1, rtspOptions, 200, 0);
        machine->stop();
        machine->release();
        EXPECT_EQ(session->handedCount(), 1u);
        delete session; // a session may go right after stopping its machine
        if (!closing)
            release.set_value();
        // In the busy case a queued hand-over gets its turn when the session no longer exists, so
        // it must notice the stop before touching the session.
        connection->end(); // whatever was queued on it has run or been dropped
    }
}

namespace {

// Records what a client machine sends and the replies it passes on. There is no lock because the
// tests use it from one thread; a sent entry carries status 0, as a request has none.
class FakeClient : public CRtspClientSession_IF {
public:
    int SendRequest(uint32_t cseq, int method) override
    {
        sent.push_back({cseq, 0, method});
        return 0;
    }
    void ParseResponse(uint32_t cseq, uint32_t status, int method, const char* reply) override
    {
        parsed.push_back({cseq, status, method});
    }
    std::vector<Call> sent;
    std::vector<Call> parsed;
};

} // namespace

TEST(RtspClientMachine, SendsWhenTheConfirmedStateAllows)
{
    FakeClient client;
    CClientStateMachine machine(&client);
    // A refused request is not kept, so CSeq 1 can be used again on the next line.
    EXPECT_EQ(machine.checkRequest(1, rtspPlay), -1);
    EXPECT_EQ(machine.checkRequest(1, rtspDescribe), 0);
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(machine.checkResponse(1, 200, "R"), 0);
    EXPECT_EQ(machine.getConfirmedState(), 1u);
    EXPECT_EQ(machine.checkRequest(2, rtspSetup), 0);
    EXPECT_EQ(machine.checkRequest(3, rtspSetup), 0);
    // Accepted although neither SETUP has been answered: a request is judged by what was asked for
    // before it, while sending waits for the confirmed state. So 0 means accepted, not sent.
    EXPECT_EQ(machine.checkRequest(4, rtspPlay), 0);
    ASSERT_EQ(client.sent.size(), 2u); // the second SETUP waits for the first one's answer
    EXPECT_EQ(machine.checkResponse(2, 200, "R"), 0);
    ASSERT_EQ(client.sent.size(), 3u);
    EXPECT_EQ(client.sent[2].cseq, 3u);
    EXPECT_EQ(machine.checkResponse(3, 200, "R"), 0);
    ASSERT_EQ(client.sent.size(), 4u);
    EXPECT_EQ(client.sent[3].method, static_cast<int>(rtspPlay));
    EXPECT_EQ(machine.checkResponse(4, 200, "R"), 0);
    EXPECT_EQ(machine.getConfirmedState(), 3u);
    EXPECT_EQ(client.parsed.size(), 4u);
    // Gives back the state reached, 3, and requests start from 0 again.
    EXPECT_EQ(machine.reset(), 3);
    EXPECT_EQ(machine.getRequestedState(), 0u);
}

TEST(RtspClientMachine, RepliesMatchedByCSeq)
{
    FakeClient client;
    CClientStateMachine machine(&client);
    machine.checkRequest(3, rtspOptions);
    machine.checkRequest(4, rtspDescribe);
    machine.checkRequest(5, rtspOptions);
    ASSERT_EQ(client.sent.size(), 3u);
    EXPECT_EQ(machine.checkResponse(2, 200, "R"), -1);
    EXPECT_TRUE(client.parsed.empty());
    // Answering CSeq 5 passes over CSeq 4. The DESCRIBE is taken as done, which moves the state to
    // 1, and it is no longer waited for, so its own late reply gets -1 below.
    EXPECT_EQ(machine.checkResponse(5, 200, "R"), 0);
    ASSERT_EQ(client.parsed.size(), 1u);
    EXPECT_EQ(client.parsed[0].method, static_cast<int>(rtspOptions));
    EXPECT_EQ(machine.getConfirmedState(), 1u); // the unanswered DESCRIBE counts
    EXPECT_EQ(machine.checkResponse(4, 200, "R"), -1);
    // A failed reply moves nothing.
    machine.checkRequest(6, rtspSetup);
    // The reply belongs to a sent request and is therefore accepted; its status 461 is what keeps
    // the state at 1.
    EXPECT_EQ(machine.checkResponse(6, 461, "R"), 0);
    EXPECT_EQ(machine.getConfirmedState(), 1u);
}

namespace {

// A client machine that has DESCRIBE confirmed and two SETUPs and a PLAY
// asked for (CSeq 2, 3, 4), as a pull asks for them.
struct PullFixture : ::testing::Test {
    void SetUp() override
    {
        machine.checkRequest(1, rtspDescribe);
        machine.checkResponse(1, 200, "R");
        machine.checkRequest(2, rtspSetup);
        machine.checkRequest(3, rtspSetup);
        machine.checkRequest(4, rtspPlay);
        // DESCRIBE and the first SETUP have gone out. If this fails, googletest does not run the
        // test body.
        ASSERT_EQ(client.sent.size(), 2u);
    }
    std::vector<uint32_t> sentCSeqs()
    {
        std::vector<uint32_t> out;
        for (const auto& call : client.sent)
            out.push_back(call.cseq);
        return out;
    }
    // Declared before machine, so it is destroyed after the machine that points to it.
    FakeClient client;
    CClientStateMachine machine{&client};
};

} // namespace

// The refused SETUP's 401 never reaches checkResponse: the engine retries it.
TEST_F(PullFixture, RetryOfARefusedFirstSetupGoesOutAndThePullGoesOn)
{
    // The arguments are the old CSeq, the new one and the method. Request 5 stands in for 2, so 3
    // and 4 now wait for its answer.
    EXPECT_EQ(machine.retryRequest(2, 5, rtspSetup), 0);
    ASSERT_EQ(sentCSeqs(), (std::vector<uint32_t>{1, 2, 5}));
    EXPECT_EQ(machine.checkResponse(5, 200, "R"), 0);
    EXPECT_EQ(machine.getConfirmedState(), 2u);
    ASSERT_EQ(sentCSeqs(), (std::vector<uint32_t>{1, 2, 5, 3}));
    EXPECT_EQ(machine.checkResponse(3, 200, "R"), 0);
    ASSERT_EQ(sentCSeqs(), (std::vector<uint32_t>{1, 2, 5, 3, 4}));
    EXPECT_EQ(machine.checkResponse(4, 200, "R"), 0);
    EXPECT_EQ(machine.getConfirmedState(), 3u);
    // The refused request is no longer waiting for a reply.
    EXPECT_EQ(machine.checkResponse(2, 200, "R"), -1);
}

TEST_F(PullFixture, RetryTakesThePlaceOfTheRequestItRetries)
{
    EXPECT_EQ(machine.checkResponse(2, 200, "R"), 0);
    ASSERT_EQ(sentCSeqs(), (std::vector<uint32_t>{1, 2, 3})); // PLAY waits
    // The second SETUP is refused; its retry leaves before the waiting PLAY.
    EXPECT_EQ(machine.retryRequest(3, 5, rtspSetup), 0);
    ASSERT_EQ(sentCSeqs(), (std::vector<uint32_t>{1, 2, 3, 5}));
    EXPECT_EQ(client.sent.back().method, static_cast<int>(rtspSetup));
    EXPECT_EQ(machine.checkResponse(5, 200, "R"), 0);
    // PLAY has the lower CSeq, 4, yet follows 5: the order comes from the place in the queue, not
    // from the number.
    ASSERT_EQ(sentCSeqs(), (std::vector<uint32_t>{1, 2, 3, 5, 4}));
    EXPECT_EQ(client.sent.back().method, static_cast<int>(rtspPlay));
    EXPECT_EQ(machine.checkResponse(4, 200, "R"), 0);
    EXPECT_EQ(machine.getConfirmedState(), 3u);
}

TEST(RtspClientMachine, RetriesOutsideThePull)
{
    FakeClient client;
    CClientStateMachine machine(&client);
    // A refused DESCRIBE: the retry is sent and its answer confirms.
    machine.checkRequest(1, rtspDescribe);
    EXPECT_EQ(machine.retryRequest(1, 2, rtspDescribe), 0);
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(machine.checkResponse(2, 200, "R"), 0);
    EXPECT_EQ(machine.getConfirmedState(), 1u);
    // A retry for a request never sent is an ordinary request, order checks included.
    EXPECT_EQ(machine.retryRequest(9, 3, rtspPlay), -1);
    EXPECT_EQ(machine.retryRequest(9, 3, rtspOptions), 0);
    EXPECT_EQ(client.sent.size(), 3u);
    // CSeq 3 was sent, so it could be retried; the method number 10 is what gets refused.
    EXPECT_EQ(machine.retryRequest(3, 4, 10), -1);
    // Nothing goes out again once the session is ending.
    machine.checkRequest(5, rtspSetup);
    machine.checkRequest(6, rtspTeardown);
    // Neither 5 nor 6 has been answered. Having asked for TEARDOWN is enough to refuse the retry.
    EXPECT_EQ(machine.retryRequest(5, 7, rtspSetup), -1);
    for (const auto& call : client.sent)
        EXPECT_NE(call.cseq, 7u);
}
