// The request state machine: one queued request on the wire at a time,
// direct requests at once, replies matched by sequence, time-outs, the
// merge of dropped play parameters, and requests whose write failed.
#include "Http/HttpOx/Utils/HpvClientStateMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Takes the place of the real session and keeps the sequence numbers the machine reports, in call
// order, so a test can compare whole lists.
class CFakeSession : public CHttpOxClientSession_IF {
public:
    int sendCommand(const std::string& text) override
    {
        // A failed write is recorded too, so sent counts attempts and not successes.
        sent.push_back(text);
        return failWrites ? -1 : static_cast<int>(text.size());
    }
    void dealResponse(const ClientRequestRecord& request, const std::string& response) override
    {
        answered.push_back(request.seq);
        (void)response;
    }
    void dealTimeout(const ClientRequestRecord& request) override { timedOut.push_back(request.seq); }
    void dealSendFailure(const ClientRequestRecord& request) override { sendFailed.push_back(request.seq); }

    bool failWrites = false;
    std::vector<std::string> sent;
    std::vector<uint32_t> answered, timedOut, sendFailed;
};

// The number is taken when the request is made, not when it is sent. The order of these calls
// therefore fixes the texts asserted later: a STOP made as the third request is "STOP 2", whenever
// it goes out.
ClientRequestRecord request(CHttpOxClientStateMachine& machine, uint32_t method, bool timeoutCheck = false,
                            uint64_t sentTime = 0)
{
    ClientRequestRecord r;
    r.seq = machine.takeSequence();
    r.method = method;
    r.text = std::string(hpvClientMethodName(method)) + " " + std::to_string(r.seq);
    r.timeoutCheck = timeoutCheck;
    r.sentTime = sentTime;
    return r;
}

} // namespace

TEST(EngineStateMachine, QueuedRequestsGoOneAtATimeAndStopGoesAtOnce)
{
    CFakeSession session;
    CHttpOxClientStateMachine machine(&session);
    ClientRequestRecord first = request(machine, HpvClientMethod::play);
    ClientRequestRecord second = request(machine, HpvClientMethod::play);
    EXPECT_EQ(machine.sendRequest(true, &first), 0);
    EXPECT_EQ(machine.sendRequest(true, &second), 0);
    ASSERT_EQ(session.sent.size(), 1u) << "the second PLAY waits for the first reply";
    ClientRequestRecord stop = request(machine, HpvClientMethod::stop);
    // Passing false sends at once, past the queue, but the request still joins the awaited ones.
    // PLAY 0 and STOP 2 are now awaited and PLAY 1 is queued.
    EXPECT_EQ(machine.sendRequest(false, &stop), 0);
    ASSERT_EQ(session.sent.size(), 2u) << "STOP does not wait";
    EXPECT_EQ(session.sent[1], "STOP 2");

    // The STOP reply before the PLAY reply is newer than the oldest awaited request.
    EXPECT_EQ(machine.checkResponse(2, "HTTP/1.1 200 OK"), -1);
    EXPECT_EQ(machine.checkResponse(0, "HTTP/1.1 200 OK"), 0);
    // The refused early reply left no trace: 2 is not listed, and STOP stays awaited until its
    // reply is handed in again below.
    EXPECT_EQ(session.answered, (std::vector<uint32_t>{0}));
    EXPECT_EQ(session.sent.size(), 2u) << "the awaited STOP still holds the queue";
    // A reply older than the oldest awaited one belongs to a dropped request.
    EXPECT_EQ(machine.checkResponse(0, "late"), 0);
    EXPECT_EQ(machine.checkResponse(2, "HTTP/1.1 200 OK"), 0);
    ASSERT_EQ(session.sent.size(), 3u) << "the last reply lets the next queued request go";
    EXPECT_EQ(session.sent[2], "PLAY 1");
    EXPECT_EQ(machine.awaitedCount(), 1u);
}

TEST(EngineStateMachine, OnlyCheckedRequestsTimeOut)
{
    CFakeSession session;
    CHttpOxClientStateMachine machine(&session);
    ClientRequestRecord checked = request(machine, HpvClientMethod::play, true, 1000);
    ClientRequestRecord next = request(machine, HpvClientMethod::pause);
    machine.sendRequest(true, &checked);
    machine.sendRequest(true, &next);
    // Times are in milliseconds and the time-out is in seconds. Sent at 1000 with 10 s allowed,
    // the request expires at 11000; at 10999 only 9999 ms have passed.
    EXPECT_EQ(machine.checkTimeout(10999, 10), 0);
    EXPECT_TRUE(session.timedOut.empty());
    EXPECT_EQ(machine.checkTimeout(100000, 0), 0);
    EXPECT_TRUE(session.timedOut.empty()) << "a time-out of 0 never expires";
    EXPECT_EQ(machine.checkTimeout(11000, 10), 0);
    EXPECT_EQ(session.timedOut, (std::vector<uint32_t>{0}));
    ASSERT_EQ(session.sent.size(), 2u) << "the queue moves on after a time-out";
    // PAUSE has no check: it waits for its reply for ever.
    EXPECT_EQ(machine.checkTimeout(1u << 30, 10), 0);
    EXPECT_EQ(session.timedOut.size(), 1u);
}

TEST(EngineStateMachine, ClearSendListMergesDroppedPlays)
{
    struct Case {
        const char* name;
        PlayParamRecord dropped;
        PlayParamRecord fresh;
        PlayParamRecord expected;
    };
    PlayParamRecord ranged;
    ranged.rangeType = HpvRangeType::time;
    ranged.rangeStart = 10.0;
    ranged.rangeEnd = 20.0;
    ranged.operId = 3;
    PlayParamRecord crossed;
    crossed.crossFile = true;
    PlayParamRecord freshOper;
    freshOper.operId = 1;
    // The merged result equals the dropped play: its operation id 3 replaces the fresh 1, and its
    // range from 10 to 20 fills the empty one.
    PlayParamRecord rangedResult = ranged;
    // A dropped cross-file play carries over the switch and no range.
    PlayParamRecord crossResult;
    crossResult.crossFile = true;
    const Case cases[] = {
        {"range and operation id are inherited", ranged, freshOper, rangedResult},
        {"cross file is inherited", crossed, PlayParamRecord{}, crossResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSession session;
        CHttpOxClientStateMachine machine(&session);
        // The KEEPALIVE takes number 0 and stays unanswered, which keeps the PLAY and the PAUSE
        // queued. Without it the PLAY would be written at once and could not be dropped from the
        // queue.
        ClientRequestRecord busy = request(machine, HpvClientMethod::keepAlive);
        machine.sendRequest(true, &busy);
        ClientRequestRecord play = request(machine, HpvClientMethod::play);
        play.play = c.dropped;
        ClientRequestRecord pause = request(machine, HpvClientMethod::pause);
        machine.sendRequest(true, &play);
        machine.sendRequest(true, &pause);
        // clearSendList writes the inherited values into its argument, so it gets a copy and the
        // constant table stays as it is.
        PlayParamRecord fresh = c.fresh;
        EXPECT_EQ(machine.clearSendList(fresh), 0);
        EXPECT_EQ(machine.queuedCount(), 0u);
        // Number 0 went to the KEEPALIVE, 1 and 2 to the dropped pair, so the next number is 1
        // again and not 3.
        EXPECT_EQ(machine.takeSequence(), 1u) << "numbers of dropped requests are handed out again";
        EXPECT_EQ(fresh.crossFile, c.expected.crossFile);
        EXPECT_EQ(fresh.rangeType, c.expected.rangeType);
        EXPECT_EQ(fresh.rangeStart, c.expected.rangeStart);
        EXPECT_EQ(fresh.rangeEnd, c.expected.rangeEnd);
        EXPECT_EQ(fresh.operId, c.expected.operId);
    }
    // Nothing queued: nothing changes.
    CFakeSession session;
    CHttpOxClientStateMachine machine(&session);
    PlayParamRecord untouched;
    machine.clearSendList(untouched);
    EXPECT_EQ(untouched.rangeType, HpvRangeType::none);
    // A new machine starts at 0, and clearing an empty queue does not change that.
    EXPECT_EQ(machine.takeSequence(), 0u);
}

TEST(EngineStateMachine, FailedWritesLeaveTheWaitListAndTheQueueMovesOn)
{
    CFakeSession session;
    CHttpOxClientStateMachine machine(&session);
    ClientRequestRecord awaited = request(machine, HpvClientMethod::play);
    machine.sendRequest(true, &awaited);
    ClientRequestRecord a = request(machine, HpvClientMethod::pause);
    ClientRequestRecord b = request(machine, HpvClientMethod::play);
    machine.sendRequest(true, &a);
    machine.sendRequest(true, &b);
    // Switched on only after the first PLAY was written, so that one is really awaited and its
    // reply can move the queue.
    session.failWrites = true;
    // The reply lets PAUSE go; its write fails, so PLAY is tried too, and fails.
    EXPECT_EQ(machine.checkResponse(0, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(session.sendFailed, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(machine.awaitedCount(), 0u);
    EXPECT_EQ(machine.queuedCount(), 0u);
    // A request written at once reports its own failure to the caller.
    ClientRequestRecord direct = request(machine, HpvClientMethod::stop);
    EXPECT_EQ(machine.sendRequest(false, &direct), -1);
    ClientRequestRecord queued = request(machine, HpvClientMethod::play);
    // With nothing awaited, a queued request is written at once, so its failure also comes back as
    // the return value.
    EXPECT_EQ(machine.sendRequest(true, &queued), -1);
    EXPECT_EQ(machine.awaitedCount(), 0u);
    session.failWrites = false;
    // If a failed request had stayed among the awaited ones, this PLAY would be queued behind it
    // and not written.
    ClientRequestRecord later = request(machine, HpvClientMethod::play);
    EXPECT_EQ(machine.sendRequest(true, &later), 0);
    EXPECT_EQ(machine.awaitedCount(), 1u) << "nothing stale holds the queue";
}

TEST(EngineStateMachine, MethodNames)
{
    EXPECT_STREQ(hpvClientMethodName(0), "PLAY");
    EXPECT_STREQ(hpvClientMethodName(2), "KEEPALIVE");
    EXPECT_STREQ(hpvClientMethodName(3), "STOP");
    // 4 is the first number past the known methods. An unknown method gives a text and not a null
    // pointer, so request() can build a string from the result without a check.
    EXPECT_STREQ(hpvClientMethodName(4), "UNKNOWN");
    EXPECT_STREQ(hpvClientMethodName(77), "UNKNOWN");
}
