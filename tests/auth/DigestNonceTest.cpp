// The one Digest check of every server: which answers to a nonce log in
// (fresh ones, a growing nc over any connection of the address) and which
// do not (a repeated nc, a count-less answer on another connection, an
// expired nonce, another address), and the bounds of the nonce store.
#include "AuthCenter/DigestAuth.h"
#include "AuthCenter/DigestNonces.h"
#include "AuthCenter/RtspClientAuthen.h"
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Ostrel::Flumen;
using AuthTest::HostAccountsFixture;

namespace {

using Headers = std::pair<std::string, std::string>[3];

constexpr const char* uri = "rtsp://127.0.0.1/live/ch01";
constexpr const char* peer = "10.0.0.1";
constexpr const char* otherPeer = "10.0.0.2";

// One client's answers to one challenge; with qop each answer counts up.
struct Client {
    CRtspClientAuthen auth;
    Client(const std::string& challenge, const char* password)
    {
        auth.SetUserInfo("admin", password);
        auth.SetWWWAuthenticateValue(challenge);
        auth.SetMethodName("DESCRIBE");
        auth.SetUri(uri);
    }
    std::string answer()
    {
        std::string value;
        auth.GetAuthorization(value);
        return value + ", Method=\"DESCRIBE\"";
    }
};

// A connection's module on a store and clock of the test's own; one that
// does not challenge first checks the answer its first request carries.
std::unique_ptr<CDigestAuth> connection(CDigestNonces& store, uint64_t& clock, uint32_t algorithm,
                                        const char* issuedTo, std::string* challenge = nullptr,
                                        bool challengeFirst = true)
{
    DigestAuthOption option{0, algorithm, algorithm, 0};
    auto module = std::make_unique<CDigestAuth>(1, &option);
    module->setNonceStore(store);
    module->setClock([&clock] { return clock; });
    module->setOption(0, 0, 0, issuedTo);
    if (!challengeFirst)
        return module;
    Headers headers;
    int count = 0;
    EXPECT_EQ(module->checkAuth(headers, count), 1);
    if (challenge)
        *challenge = headers[0].second;
    return module;
}

bool nextChallengeIsStale(CDigestAuth& module)
{
    Headers headers;
    int count = 0;
    module.checkAuth(headers, count);
    return count > 0 && headers[0].second.find("stale=TRUE") != std::string::npos;
}

class DigestNonceCheck : public ::testing::Test {
protected:
    HostAccountsFixture host;
};

} // namespace

TEST_F(DigestNonceCheck, WhichAnswersLogIn)
{
    enum Who { sameConnection, otherConnection, otherAddress };
    struct Case {
        const char* name;
        uint32_t algorithm;      // MD5 answers carry no count, SHA-256 ones do
        bool issuedToAddress;    // the server named the peer with the challenge
        bool loginFirst;         // the issuing connection logged in with nc 1
        int answers;             // the client's answers since (0: the captured first one again)
        Who who;
        uint64_t laterMs;
        const char* password;
        int expected;
        bool stale;              // the next challenge of the answering connection
    };
    const uint64_t past = CDigestAuth::defaultNonceLifetimeMs + 1;
    const Case cases[] = {
        {"fresh, no count", digestMd5, false, false, 1, sameConnection, 0, "s3cret!pw", authOk, false},
        {"fresh, counted", digestSha256, false, false, 1, sameConnection, 0, "s3cret!pw", authOk, false},
        {"replayed nc", digestSha256, false, true, 0, sameConnection, 0, "s3cret!pw", authRefused, false},
        {"replayed nc, new connection", digestSha256, true, true, 0, otherConnection, 0, "s3cret!pw", authRefused,
         false},
        {"growing nc", digestSha256, false, true, 1, sameConnection, 0, "s3cret!pw", authOk, false},
        {"growing nc, new connection", digestSha256, false, true, 1, otherConnection, 0, "s3cret!pw", authOk,
         false},
        {"no count, again on its connection", digestMd5, false, true, 0, sameConnection, 0, "s3cret!pw", authOk,
         false},
        {"no count, again on a new connection", digestMd5, true, true, 0, otherConnection, 0, "s3cret!pw",
         authRefused, true},
        {"expired nonce", digestMd5, false, false, 1, sameConnection, past, "s3cret!pw", authRefused, true},
        {"expired nonce, growing nc", digestSha256, true, true, 1, otherConnection, past, "s3cret!pw",
         authRefused, true},
        {"wrong response", digestSha256, false, false, 1, sameConnection, 0, "wrong", authRefused, false},
        {"growing nc, another address", digestSha256, true, true, 1, otherAddress, 0, "s3cret!pw", authRefused,
         false},
        {"unused, issued to the address, new connection", digestMd5, true, false, 1, otherConnection, 0,
         "s3cret!pw", authOk, false},
        {"unused, issued to the address, another address", digestMd5, true, false, 1, otherAddress, 0,
         "s3cret!pw", authRefused, false},
        {"unused, issued to no address, new connection", digestSha256, false, false, 1, otherConnection, 0,
         "s3cret!pw", authRefused, false},
    };
    // The answering connection challenged before the answer came, or checks
    // the answer its first request carries: the same verdicts either way.
    for (bool challengeFirst : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(challengeFirst ? "challenged first" : "answer checked first");
        CDigestNonces store;
        uint64_t clock = 1000000;
        std::string challenge;
        auto issuer = connection(store, clock, c.algorithm, c.issuedToAddress ? peer : nullptr, &challenge);
        Client client(challenge, c.loginFirst ? "s3cret!pw" : c.password);
        const std::string first = c.loginFirst ? client.answer() : std::string();
        if (c.loginFirst) {
            ASSERT_EQ(issuer->challenge(first, peer), authOk) << c.name;
        }
        Client late(challenge, c.password);
        std::string answer = first;
        for (int i = 0; i < c.answers; ++i)
            answer = (c.loginFirst ? client : late).answer();
        clock += c.laterMs;
        std::unique_ptr<CDigestAuth> other;
        CDigestAuth* checking = issuer.get();
        if (c.who != sameConnection) {
            other = connection(store, clock, c.algorithm, nullptr, nullptr, challengeFirst);
            checking = other.get();
        }
        EXPECT_EQ(checking->challenge(answer, c.who == otherAddress ? otherPeer : peer), c.expected) << c.name;
        EXPECT_EQ(nextChallengeIsStale(*checking), c.stale) << c.name;
    }
}

// A refused login takes nothing of the nonce: the right answer with the
// same nc still logs in, once.
TEST_F(DigestNonceCheck, ARefusedAnswerLeavesTheCountAlone)
{
    CDigestNonces store;
    uint64_t clock = 5000;
    std::string challenge;
    auto module = connection(store, clock, digestSha256, peer, &challenge);
    Client wrong(challenge, "nope");
    Client right(challenge, "s3cret!pw");
    EXPECT_EQ(module->challenge(wrong.answer(), peer), authRefused);
    const std::string answer = right.answer();
    EXPECT_EQ(module->challenge(answer, peer), authOk);
    auto other = connection(store, clock, digestSha256, peer);
    EXPECT_EQ(other->challenge(answer, peer), authRefused);
    EXPECT_EQ(other->challenge(right.answer(), peer), authOk);
}

TEST(DigestNonceStore, OneUseAtATimeAndAGivenBackUse)
{
    CDigestNonces store;
    store.issue("n1", 1, peer, 100, 1000);
    const DigestNonceUse use{"n1", 2, peer, true, 3};
    DigestNonceHold first, second;
    EXPECT_EQ(store.admit(use, 200, 1000, first), DigestNonceVerdict::fresh);
    // Two copies of one answer at once: the second finds the count taken.
    EXPECT_EQ(store.admit(use, 200, 1000, second), DigestNonceVerdict::replayed);
    store.settle(use, first, false);
    EXPECT_EQ(store.admit(use, 200, 1000, first), DigestNonceVerdict::fresh);
    store.settle(use, first, true);
    EXPECT_EQ(store.admit(use, 200, 1000, second), DigestNonceVerdict::replayed);
    EXPECT_EQ(store.admit({"n1", 2, otherPeer, true, 9}, 200, 1000, second), DigestNonceVerdict::otherAddress);
    EXPECT_EQ(store.admit({"n1", 2, peer, true, 9}, 1101, 1000, second), DigestNonceVerdict::stale);
    EXPECT_EQ(store.admit({"n2", 2, peer, true, 9}, 200, 1000, second), DigestNonceVerdict::unknown);
    // A connection that ends takes its unanswerable nonce with it.
    store.issue("n3", 7, std::string(), 100, 1000);
    store.retire("n3", 7);
    EXPECT_EQ(store.admit({"n3", 7, peer, false, 0}, 200, 1000, second), DigestNonceVerdict::unknown);
}

// A browser's parallel connections answer one nonce with counts that may
// arrive out of order: each count is taken once, within a window below the
// highest, and a refused login gives its count back.
TEST(DigestNonceStore, CountsOutOfOrderAreEachTakenOnce)
{
    CDigestNonces store;
    store.issue("n1", 1, peer, 100, 1000);
    auto take = [&](uint64_t nc) {
        DigestNonceHold hold;
        return store.admit({"n1", 2, peer, true, nc}, 200, 1000, hold);
    };
    const struct {
        uint64_t nc;
        DigestNonceVerdict verdict;
    } steps[] = {
        {3, DigestNonceVerdict::fresh},    {1, DigestNonceVerdict::fresh},    {2, DigestNonceVerdict::fresh},
        {2, DigestNonceVerdict::replayed}, {3, DigestNonceVerdict::replayed}, {0, DigestNonceVerdict::replayed},
        {70, DigestNonceVerdict::fresh},   {6, DigestNonceVerdict::fresh},    {6, DigestNonceVerdict::replayed},
        {5, DigestNonceVerdict::replayed}, // 65 below the highest: out of the window
        {3, DigestNonceVerdict::replayed}, {140, DigestNonceVerdict::fresh},  {70, DigestNonceVerdict::replayed},
        {100, DigestNonceVerdict::fresh},  {100, DigestNonceVerdict::replayed}, {141, DigestNonceVerdict::fresh},
        {140, DigestNonceVerdict::replayed}, {100, DigestNonceVerdict::replayed}, {101, DigestNonceVerdict::fresh},
    };
    for (const auto& step : steps)
        EXPECT_EQ(take(step.nc), step.verdict) << step.nc;
    DigestNonceHold hold;
    const DigestNonceUse refused{"n1", 2, peer, true, 120};
    ASSERT_EQ(store.admit(refused, 200, 1000, hold), DigestNonceVerdict::fresh);
    store.settle(refused, hold, false);
    EXPECT_EQ(take(120), DigestNonceVerdict::fresh) << "a refused login's count is given back";
    EXPECT_EQ(take(120), DigestNonceVerdict::replayed);
}

// A peer that asks for challenges without end neither grows the store nor
// pushes out the nonces that logins use.
TEST(DigestNonceStore, BoundedAgainstAFloodOfChallenges)
{
    CDigestNonces store;
    store.issue("in-use", 1, otherPeer, 0, 600000);
    DigestNonceHold hold;
    ASSERT_EQ(store.admit({"in-use", 1, otherPeer, true, 1}, 0, 600000, hold), DigestNonceVerdict::fresh);
    store.settle({"in-use", 1, otherPeer, true, 1}, hold, true);
    for (size_t i = 0; i < CDigestNonces::maxPerAddress * 4; ++i)
        store.issue("flood" + std::to_string(i), 100 + i, peer, 0, 600000);
    EXPECT_LE(store.size(), CDigestNonces::maxPerAddress + 1);
    for (size_t i = 0; i < CDigestNonces::maxNonces + 500; ++i)
        store.issue("many" + std::to_string(i), 100000 + i, "10.1." + std::to_string(i / 250) + '.' +
                                                               std::to_string(i % 250),
                    0, 600000);
    EXPECT_LE(store.size(), CDigestNonces::maxNonces);
    EXPECT_EQ(store.admit({"in-use", 5, otherPeer, true, 2}, 0, 600000, hold), DigestNonceVerdict::fresh);
}

// A client that opens a connection per request answers the 401 of one on
// the next: that connection checks the answer before it challenges, and
// leaves no nonce of its own behind.
TEST_F(DigestNonceCheck, AnAnswerOnANewConnectionIsCheckedBeforeAnyChallenge)
{
    for (uint32_t algorithm : {digestMd5, digestSha256}) {
        CDigestNonces store;
        uint64_t clock = 7000;
        std::string challenge;
        auto issuer = connection(store, clock, algorithm, peer, &challenge);
        Client client(challenge, "s3cret!pw");
        auto answering = connection(store, clock, algorithm, peer, nullptr, false);
        EXPECT_EQ(answering->challenge(client.answer(), peer), authOk) << algorithm;
        EXPECT_TRUE(answering->serverNonce().empty()) << algorithm;
        EXPECT_EQ(store.size(), 1u) << algorithm;
    }
}

// A browser sends its newest nonce on every connection it opens: another
// connection may log in with a count-less nonce before the one that got it
// in a 401 answers. That one still logs in with it (a stale challenge
// naming the same nonce again would send the browser round in circles),
// and a third connection is refused all the same.
TEST_F(DigestNonceCheck, TheChallengedConnectionAnswersANonceAnotherUsedFirst)
{
    CDigestNonces store;
    uint64_t clock = 9000;
    std::string challenge;
    auto challenged = connection(store, clock, digestMd5, peer, &challenge);
    Client client(challenge, "s3cret!pw");
    const std::string answer = client.answer();
    auto first = connection(store, clock, digestMd5, peer, nullptr, false);
    ASSERT_EQ(first->challenge(answer, peer), authOk);
    EXPECT_EQ(challenged->challenge(answer, peer), authOk);
    EXPECT_EQ(first->challenge(answer, peer), authOk) << "the connection that took it keeps it";
    auto third = connection(store, clock, digestMd5, peer, nullptr, false);
    EXPECT_EQ(third->challenge(answer, peer), authRefused);
}

// Logins one after the other from one address, each on a new connection
// (a player fetching segment after segment, viewers behind one NAT): every
// challenge can still be answered however many used nonces the address
// holds, also beside challenges nobody answered.
TEST_F(DigestNonceCheck, LoginsInTurnFromOneAddressAllLogIn)
{
    CDigestNonces store;
    uint64_t clock = 1000000;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        std::string challenge;
        auto issuer = connection(store, clock, digestMd5, peer, &challenge);
        // A challenge the old order made on the answering connection, or a
        // player that gave up: never answered.
        connection(store, clock, digestMd5, peer);
        Client client(challenge, "s3cret!pw");
        issuer.reset(); // the client closed after the 401
        auto answering = connection(store, clock, digestMd5, peer, nullptr, false);
        ASSERT_EQ(answering->challenge(client.answer(), peer), authOk);
        clock += 1000;
    }
    EXPECT_LE(store.size(), CDigestNonces::maxPerAddress + CDigestNonces::maxUsedPerAddress);
}

TEST(DigestNonceStore, LoginsNeverPushOutAChallengeStillToBeAnswered)
{
    CDigestNonces store;
    DigestNonceHold hold;
    auto login = [&](const std::string& nonce, const std::string& address) {
        store.issue(nonce, 0, address, 0, 600000);
        const DigestNonceUse use{nonce, 0, address, true, 1};
        const bool fresh = store.admit(use, 0, 600000, hold) == DigestNonceVerdict::fresh;
        store.settle(use, hold, true);
        return fresh;
    };
    // Behind one address: more logins than the address may hold, and all
    // but one of the challenges it may hold, since the pending one.
    store.issue("pending", 1, peer, 0, 600000);
    for (size_t i = 0; i < CDigestNonces::maxUsedPerAddress * 3; ++i)
        ASSERT_TRUE(login("own" + std::to_string(i), peer)) << i;
    for (size_t i = 1; i < CDigestNonces::maxPerAddress; ++i)
        store.issue("later" + std::to_string(i), 100 + i, peer, 0, 600000);
    EXPECT_EQ(store.admit({"pending", 2, peer, false, 0}, 0, 600000, hold), DigestNonceVerdict::fresh);
    // Across the process: more logins than the store holds used.
    store.issue("pending2", 1, otherPeer, 0, 600000);
    for (size_t i = 0; i < CDigestNonces::maxUsed + 300; ++i)
        ASSERT_TRUE(login("many" + std::to_string(i),
                          "10.2." + std::to_string(i / 250) + '.' + std::to_string(i % 250)))
            << i;
    EXPECT_LE(store.size(), CDigestNonces::maxNonces);
    EXPECT_EQ(store.admit({"pending2", 2, otherPeer, false, 0}, 0, 600000, hold), DigestNonceVerdict::fresh);
}

// Challenges asked for without end from the address of a login in use
// (a NAT the attacker shares with the viewer) push out none of its nonces.
TEST(DigestNonceStore, AFloodFromTheLoginsOwnAddressLeavesItsNonce)
{
    CDigestNonces store;
    store.issue("in-use", 1, peer, 0, 600000);
    DigestNonceHold hold;
    ASSERT_EQ(store.admit({"in-use", 1, peer, true, 1}, 0, 600000, hold), DigestNonceVerdict::fresh);
    store.settle({"in-use", 1, peer, true, 1}, hold, true);
    for (size_t i = 0; i < CDigestNonces::maxPerAddress * 4; ++i)
        store.issue("flood" + std::to_string(i), 100 + i, peer, 0, 600000);
    EXPECT_LE(store.size(), CDigestNonces::maxPerAddress + 1);
    ASSERT_EQ(store.admit({"in-use", 5, peer, true, 2}, 0, 600000, hold), DigestNonceVerdict::fresh);
    store.settle({"in-use", 5, peer, true, 2}, hold, true);
    // A captured answer is refused over another connection all the same.
    EXPECT_EQ(store.admit({"in-use", 6, peer, true, 2}, 0, 600000, hold), DigestNonceVerdict::replayed);
}
