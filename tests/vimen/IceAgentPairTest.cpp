// Two of our ICE agents on loopback, each on its own socket: both start in
// the answerer's (controlled) role, so the tie-breakers must settle who
// nominates; a peer known from the start, one added while checking and one
// learnt only from its checks (peer-reflexive) are all found, and neither an
// agent with the wrong password nor junk and unsigned checks get selected.
#include "StunWire.h"

#include "Component/Component.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Vimen/Vimen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

namespace {

// One side: its socket, its agent and what the agent reported.
struct Side {
    // Port 0 lets the system choose a free port, which is read back because the peer's candidate
    // needs it. Sides in one test therefore do not collide.
    explicit Side(const char* ufrag, const char* password) : ufrag(ufrag), password(password)
    {
        sock.Open("127.0.0.1", 0);
        Tessel::CSockAddrStorage local;
        sock.GetLocalAddr(local);
        port = local.GetPort();
        agent = Component::createComponentObject<Vimen::IICEAgent>(nullptr, Component::ClassID::local);
    }
    ~Side()
    {
        // Ends the check before the members go away, since the agent reports into this object and
        // uses its socket.
        if (agent) agent->stopCheck(&task);
    }
    // The agent's callback. It counts as a success when the task and the socket are this side's
    // own and a remote candidate was chosen. The values are stored under the lock before the
    // waiting test is woken.
    void result(bool ok, uint64_t id, Vimen::IceCandidateEntry*, Vimen::IceCandidateEntry* remote, Tessel::CSock* s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++reports;
        success = ok && id == task && s == &sock && remote;
        if (remote) remotePort = remote->port;
        changed.notify_all();
    }
    bool waitReport(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before waiting as well, so a report that came early is not
        // missed, and a wake-up without a report does not end the wait.
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return reports > 0; });
    }
    // What this side tells a peer. Without the entry it carries just the name and password, so the
    // peer can check signatures but knows no address to try.
    Vimen::IceCandidateSet set(bool withEntry) const
    {
        Vimen::IceCandidateSet s{};
        if (withEntry) {
            Vimen::IceCandidateEntry& e = s.entries[s.count++];
            e.type = Vimen::CandidateType::host;
            e.priority = 2130706431;
            std::snprintf(e.address, sizeof(e.address), "127.0.0.1");
            e.port = port;
            e.family = Vimen::CandidateFamily::ipv4;
            e.transport = Vimen::CandidateTransport::udp;
        }
        std::snprintf(s.ufrag, sizeof(s.ufrag), "%s", ufrag.c_str());
        std::snprintf(s.password, sizeof(s.password), "%s", password.c_str());
        return s;
    }
    // Starts checking against the peer. peerPassword replaces the one in the peer's set, so a test
    // can make this side sign with a wrong password.
    bool start(const Side& peer, bool knowsPeer, const std::string& peerPassword)
    {
        Vimen::IceCallbackRecord callback{};
        callback.proc = Vimen::IceResultProc(&Side::result, this);
        if (!agent || !agent->init(Vimen::IceAgentInitRecord{}, callback)) return false;
        Vimen::IceCandidateSet remote = peer.set(knowsPeer);
        std::snprintf(remote.password, sizeof(remote.password), "%s", peerPassword.c_str());
        // Held while startCheck fills in task: a result arriving at once on another thread waits
        // here and then compares its id with the finished value.
        std::lock_guard<std::mutex> lock(mutex);
        return agent->startCheck(0, &sock, set(true), remote, task);
    }

    std::string ufrag, password;
    Tessel::CSockDgram sock;
    int port = 0;
    // Declared after sock and so released while the socket still exists. The mutex and the
    // condition are already gone by then, which is why the destructor stops the check first.
    Component::TComPtr<Vimen::IICEAgent> agent;
    uint64_t task = 0;
    std::mutex mutex;
    std::condition_variable changed;
    int reports = 0;
    bool success = false;
    int remotePort = -1;
};

// How the first agent gets to know the second one's address.
enum class Knows { fromStart, addedLater, onlyFromChecks };

TEST(VimenIceAgent, TwoAgentsSelectThePairBetweenThem)
{
    Vimen::initVimenComponents();
    for (Knows knows : {Knows::fromStart, Knows::addedLater, Knows::onlyFromChecks}) {
        SCOPED_TRACE(static_cast<int>(knows));
        Side a("aaaa", "apassword0123456789abcd");
        Side b("bbbb", "bpassword0123456789abcd");
        ASSERT_TRUE(a.agent && b.agent);
        // In two of the three cases this agent starts with no remote candidate at all, and the
        // start must still succeed.
        ASSERT_TRUE(a.start(b, knows == Knows::fromStart, b.password));
        if (knows == Knows::addedLater) {
            Vimen::IceCandidateSet later = b.set(true);
            EXPECT_TRUE(a.agent->addRemoteCandidates(a.task, later));
            // A task id that does not match is refused, so late candidates cannot end up in
            // another check.
            EXPECT_FALSE(a.agent->addRemoteCandidates(a.task + 1000, later)); // another task
        }
        ASSERT_TRUE(b.start(a, true, a.password));
        // The 20000 ms are an upper limit; the wait ends with the first report.
        ASSERT_TRUE(a.waitReport(20000));
        ASSERT_TRUE(b.waitReport(20000));
        EXPECT_TRUE(a.success);
        EXPECT_TRUE(b.success);
        // Both ends must have picked each other's port, which shows that they agree on one pair.
        EXPECT_EQ(a.remotePort, b.port);
        EXPECT_EQ(b.remotePort, a.port);
    }
}

TEST(VimenIceAgent, APeerWithTheWrongPasswordIsNeverSelected)
{
    Vimen::initVimenComponents();
    Side good("gggg", "gpassword0123456789abcd");
    Side peer("pppp", "ppassword0123456789abcd");
    Side liar("llll", "lpassword0123456789abcd");
    // The liar signs its checks with a password that is not good's; good
    // answers only the honest peer, and selects it.
    ASSERT_TRUE(good.start(peer, true, peer.password));
    // The liar knows good's real address and name, so its checks do arrive there; the password is
    // all that is wrong.
    ASSERT_TRUE(liar.start(good, true, "not good's password"));
    // Junk, and a check with good's USERNAME but no MESSAGE-INTEGRITY.
    Tessel::CSockDgram stranger;
    ASSERT_GE(stranger.Open("127.0.0.1", 0), 0);
    const Tessel::CSockAddrStorage to("127.0.0.1", static_cast<unsigned short>(good.port));
    // A fixed seed makes the junk the same in each run.
    std::mt19937 random(42);
    for (int i = 0; i < 300; ++i) {
        // Between 1 and 200 bytes, so junk[0] exists even in the shortest one.
        std::string junk(1 + random() % 200, '\0');
        for (char& c : junk) c = static_cast<char>(random());
        if (i % 2) junk[0] = 0; // STUN-looking
        stranger.SendTo(junk.data(), junk.size(), to);
    }
    Vimen::Stun::Message unsigned_;
    // A binding request with the right names that also asks to be nominated. The null passed to
    // encode leaves it unsigned, so accepting it would mean selecting the stranger's port.
    unsigned_.type = Vimen::Stun::bindingRequest;
    unsigned_.transactionId = Vimen::Stun::newTransactionId();
    unsigned_.attributes = {{Vimen::Stun::attrUsername, "gggg:pppp"}, {Vimen::Stun::attrUseCandidate, ""}};
    const std::string bytes = Vimen::Stun::encode(unsigned_, nullptr);
    stranger.SendTo(bytes.data(), bytes.size(), to);
    // The honest peer starts last, after the junk and the unsigned check have been sent, so good
    // has to get past them to reach its result.
    ASSERT_TRUE(peer.start(good, true, good.password));
    ASSERT_TRUE(good.waitReport(20000));
    EXPECT_TRUE(good.success);
    EXPECT_EQ(good.remotePort, peer.port);
    // The liar's callback may still run, so its result is read under the lock. No report at all
    // also leaves success false.
    std::lock_guard<std::mutex> lock(liar.mutex);
    EXPECT_FALSE(liar.success);
}

TEST(VimenIceAgent, RefusesAStartWithoutSocketOrCallback)
{
    Vimen::initVimenComponents();
    auto agent = Component::createComponentObject<Vimen::IICEAgent>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(agent);
    Vimen::IceCandidateSet set{};
    uint64_t task = 0;
    EXPECT_FALSE(agent->startCheck(0, nullptr, set, set, task)); // no callback yet
    // init accepts a record with an empty procedure; the refusal comes later, from startCheck.
    ASSERT_TRUE(agent->init(Vimen::IceAgentInitRecord{}, Vimen::IceCallbackRecord{}));
    Tessel::CSockDgram sock;
    ASSERT_GE(sock.Open("127.0.0.1", 0), 0);
    EXPECT_FALSE(agent->startCheck(0, &sock, set, set, task)); // an empty procedure
    // No check was started and task is still 0, so this also covers a stop with nothing to stop.
    agent->stopCheck(&task);
}

} // namespace
