/*
 * Checks that requests wait behind one outstanding request and go out one by one as responses are
 * reported. Each test gives the state machine a recording owner, which receives the request text
 * through sendCommand; sendRequest adds work and checkResponse releases the next request. The
 * owner is declared first, so it outlives the machine that holds its pointer.
 */
#include "Http/Utils/HttpStateMachine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ostrel::Flumen;

namespace {

struct Owner : CHttpClientSession_IF {
    std::vector<std::string> sent;
    // Number of coming sendCommand calls that fail with -1 and record nothing.
    int failNext = 0;
    int sendCommand(const std::string& request) override
    {
        if (failNext > 0) {
            --failNext;
            return -1;
        }
        sent.push_back(request);
        return 0;
    }
};

HttpRequestRecord record(const std::string& text) { return HttpRequestRecord{1, text, 0}; }

TEST(HttpStateMachine, OneRequestOutstandingAtATime)
{
    Owner owner;
    CHttpClientStateMachine sm(&owner);
    for (const char* r : {"a", "b", "c"}) {
        // The record dies at the end of each turn, yet b and c are sent later, so the machine must
        // not rely on the caller's record staying alive.
        const HttpRequestRecord rec = record(r);
        EXPECT_EQ(sm.sendRequest(&rec), 0);
    }
    EXPECT_EQ(owner.sent, std::vector<std::string>({"a"}));
    EXPECT_EQ(sm.checkResponse(), 0);
    EXPECT_EQ(owner.sent, std::vector<std::string>({"a", "b"}));
    EXPECT_EQ(sm.checkResponse(), 0);
    // This answers c: nothing is left to send, but a request was outstanding, so it returns 0. The
    // fourth call finds none and returns -1.
    EXPECT_EQ(sm.checkResponse(), 0);
    EXPECT_EQ(owner.sent.size(), 3u);
    EXPECT_EQ(sm.checkResponse(), -1);
}

TEST(HttpStateMachine, NullRecordAndMissingOwner)
{
    Owner owner;
    CHttpClientStateMachine sm(&owner);
    EXPECT_EQ(sm.sendRequest(nullptr), -1);
    EXPECT_EQ(sm.checkResponse(), -1);
    CHttpClientStateMachine orphan(nullptr);
    const HttpRequestRecord rec = record("x");
    EXPECT_EQ(orphan.sendRequest(&rec), 0);
    EXPECT_EQ(orphan.checkResponse(), -1);
}

// A request the owner could not send does not hold the queue: the failure
// is returned and the next request goes out at once.
TEST(HttpStateMachine, FailedSendDoesNotStayOutstanding)
{
    Owner owner;
    owner.failNext = 1;
    CHttpClientStateMachine sm(&owner);
    const HttpRequestRecord a = record("a");
    EXPECT_EQ(sm.sendRequest(&a), -1);
    EXPECT_EQ(sm.checkResponse(), -1);
    const HttpRequestRecord b = record("b");
    EXPECT_EQ(sm.sendRequest(&b), 0);
    EXPECT_EQ(owner.sent, std::vector<std::string>({"b"}));

    const HttpRequestRecord c = record("c");
    ASSERT_EQ(sm.sendRequest(&c), 0);
    // The response to b makes the machine send c, which fails, so checkResponse returns -1.
    owner.failNext = 1;
    EXPECT_EQ(sm.checkResponse(), -1);
    EXPECT_EQ(sm.checkResponse(), -1);
}

TEST(HttpStateMachine, DeletedWithQueuedRequestsSendsNothing)
{
    Owner owner;
    {
        CHttpClientStateMachine sm(&owner);
        for (const char* r : {"a", "b", "c"}) {
            const HttpRequestRecord rec = record(r);
            sm.sendRequest(&rec);
        }
    }
    EXPECT_EQ(owner.sent.size(), 1u);
}

} // namespace
