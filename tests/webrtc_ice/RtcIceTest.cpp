// The ICE wrapper: candidate lines both ways, the refusals, and full ICE
// through our peer-to-peer components with coturn and aioice as peers.
#include "support/Coturn.h"
#include "support/MissingPeer.h"
#include "support/WaitForZero.h"

#include "Flumen/IRtcSession.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "Vimen/Vimen.h"
#include "WebRtc/Protocol/Ice/RtcIce.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The session's place: receives messages 10 and 11 and owns their records.
class Owner : public Tessel::CNetHandler {
public:
    // Frees the records that came with the messages. The socket goes first because the pointer to
    // it lives in the selected record. No lock is taken, so finish() has to have succeeded before,
    // when no handler call can still be running.
    ~Owner() override
    {
        for (auto* c : candidates)
            delete c;
        if (selected) {
            delete selected->socket;
            delete selected;
        }
    }
    // The message parameter is a record pointer carried as a long, and receiving it makes this
    // object the owner. A candidates message with parameter 0 carries no record and is only
    // counted. The waiter is woken after each message.
    int handle_message(long, unsigned int msg, long param) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (msg == RtcIceMessage::candidates) {
            if (param)
                candidates.push_back(reinterpret_cast<RtcIceCandidates*>(param));
            else
                ++emptyCandidateMessages;
        } else if (msg == RtcIceMessage::selected) {
            selected = reinterpret_cast<RtcIceSelectedPeer*>(param);
        }
        changed.notify_all();
        return 0;
    }
    // Only notes the close and does not delete the object, because the tests keep their Owner on
    // the stack.
    int handle_close(Tessel::CNetHandler*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
        return 0;
    }
    // The predicate runs with the mutex held, so it can read the fields directly; locking the
    // mutex again inside it would deadlock. Returns false if the condition is still unmet after ms
    // milliseconds.
    template <class Pred> bool waitFor(int ms, Pred ready)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), ready);
    }
    // Asks for the close and waits until handle_close() has run. Tests call it before the Owner
    // goes out of scope, since the reactor must not be left with a handler whose stack frame is
    // gone. False means five seconds were not enough.
    bool finish()
    {
        Close();
        return waitFor(5000, [this] { return closed; });
    }

    // Guards the fields below, which the handler methods fill while the test thread waits on them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RtcIceCandidates*> candidates;
    int emptyCandidateMessages = 0;
    RtcIceSelectedPeer* selected = nullptr;
    bool closed = false;
};

// Closes a wrapper through the reactor (it deletes itself) and waits until
// it has: no thread of its components outlives the test.
struct IceHandle {
    CRtcIce* ice;
    // The wrapper is given the owner's ID and no pointer, which is why a test can create one for
    // an owner that has already closed.
    explicit IceHandle(long owner) : ice(CRtcIce::create(owner)) {}
    // live() has to drop to zero, so this waits for every wrapper and not just this one. Two
    // handles alive at the same time would make the first destructor run into its 30 seconds.
    ~IceHandle()
    {
        ice->Close();
        EXPECT_TRUE(TestSupport::waitForZero(CRtcIce::live(), std::chrono::seconds(30)));
    }
    CRtcIce* operator->() const { return ice; }
};

// Runs the check through the shell with its output discarded; exit status 0 counts as present. The
// argument is a whole command, so it can also try out a Python import.
bool haveProgram(const std::string& check)
{
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(RtcIceCandidates, ParseTheBrowsersLine)
{
    Owner owner;
    IceHandle ice(owner.GetID());
    RtcCandidate c;
    // The line has pairs at its end that have no field checked here, such as generation and
    // network-cost; they must not make the parser refuse it or lose the ufrag between them.
    ASSERT_EQ(ice->parse_candidate("candidate:7 1 udp 1000 203.0.113.7 51234 typ srflx raddr 10.0.0.5 rport 51234 "
                                   "generation 0 ufrag AbCd network-cost 999",
                                   c),
              0);
    EXPECT_EQ(c.transport, "udp");
    EXPECT_EQ(c.priority, 1000u);
    EXPECT_EQ(c.address, "203.0.113.7");
    EXPECT_EQ(c.port, 51234);
    EXPECT_EQ(c.type, "srflx");
    EXPECT_EQ(c.relatedAddress, "10.0.0.5");
    EXPECT_EQ(c.relatedPort, 51234);
    EXPECT_EQ(c.ufrag, "AbCd");
    EXPECT_EQ(c.addressKind, 4);

    // Among these are a line without the candidate prefix, a .local host name in place of an IP
    // address, a priority that is no number, a port above 65535 and a line that stops after its
    // first field.
    const char* refused[] = {
        "",
        "a=nothing here",
        "candidate:1 1 udp 2122260223 3f1c2a5e-0b7d-4e8c.local 56143 typ host",
        "candidate:1 1 udp notanumber 1.2.3.4 5 typ host",
        "candidate:1 1 udp 1 1.2.3.4 70000 typ host",
        "candidate:1",
    };
    for (const char* line : refused)
        EXPECT_EQ(ice->parse_candidate(line, c), -1) << line;
    ASSERT_TRUE(owner.finish());
}

TEST(RtcIceCandidates, RefusedCandidatesAreReportedWithoutRecord)
{
    Owner owner;
    {
        IceHandle ice(owner.GetID());
        Json::Value v;
        EXPECT_EQ(ice->set_candidate(v), -1); // no "candidate": nothing told
        // A well-formed line with a host name for its address. It is refused like the one without
        // a line, but this time the owner is told with an empty message; the unknown transport
        // below makes the second.
        v["candidate"] = "candidate:1 1 udp 2122260223 abc.local 56143 typ host";
        EXPECT_EQ(ice->set_candidate(v), -1);
        v["candidate"] = "candidate:1 1 sctp 1 1.2.3.4 5 typ host";
        EXPECT_EQ(ice->set_candidate(v), -1);
        // A sound candidate is accepted although init() was never called, and it must not add to
        // the two empty messages expected below.
        v["candidate"] = "candidate:1 1 udp 1 1.2.3.4 5 typ host";
        EXPECT_EQ(ice->set_candidate(v), 0);
    }
    // The messages arrive through the reactor, later than the calls that caused them, so the count
    // is waited for and not read straight away.
    EXPECT_TRUE(owner.waitFor(5000, [&] { return owner.emptyCandidateMessages == 2; }));
    ASSERT_TRUE(owner.finish());
}

TEST(RtcIceCandidates, GeneratedLinesAndNameTables)
{
    Owner owner;
    IceHandle ice(owner.GetID());
    RtcCandidate host;
    host.type = "host";
    host.transport = "udp";
    host.address = "192.168.1.10";
    host.port = 50000;
    host.priority = 2130706431;
    host.ufrag = "k3x9";
    // Copied from host, so port, priority and ufrag are the same in both; that is why the two
    // expected lines share them.
    RtcCandidate srflx = host;
    srflx.type = "srflx";
    srflx.address = "203.0.113.9";
    srflx.relatedAddress = "192.168.1.10";
    srflx.relatedPort = 50000;
    std::vector<std::string> lines;
    ASSERT_EQ(ice->gen_str_candidate({host, srflx}, lines), 0);
    ASSERT_EQ(lines.size(), 2u);
    // The number after "candidate:" is the entry's place in the list, 0 here and 1 in the next
    // line. A host candidate has no related address, so raddr and rport are left out.
    EXPECT_EQ(lines[0], "candidate:0 1 udp 2130706431 192.168.1.10 50000 typ host generation 0 ufrag k3x9 "
                        "network-cost 999");
    EXPECT_EQ(lines[1], "candidate:1 1 udp 2130706431 203.0.113.9 50000 typ srflx raddr 192.168.1.10 rport 50000 "
                        "generation 0 ufrag k3x9 network-cost 999");
    // An empty list is an error, not an empty success; convert_candidate() below treats it the
    // same way.
    EXPECT_EQ(ice->gen_str_candidate({}, lines), -1);

    // The tables follow Vimen's numbering from 0 to 3. An index past the end gives an empty
    // string, which is still valid to print, while an unknown name gives -1.
    EXPECT_STREQ(CRtcIce::candidate_type_name(1), "srflx");
    EXPECT_STREQ(CRtcIce::candidate_type_name(4), "");
    EXPECT_EQ(CRtcIce::candidate_type_id("relay"), 3);
    EXPECT_EQ(CRtcIce::candidate_type_id("other"), -1);
    EXPECT_STREQ(CRtcIce::transport_name(1), "tcp");
    EXPECT_EQ(CRtcIce::transport_id("udp"), 0);
    EXPECT_EQ(CRtcIce::transport_id("sctp"), -1);

    Vimen::IceCandidateSet set{};
    EXPECT_EQ(ice->convert_candidate("u", "p", {}, set), -1);
    // The order of the list is kept, so entry 1 is the srflx candidate.
    ASSERT_EQ(ice->convert_candidate("u", "p", {host, srflx}, set), 0);
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(set.entries[1].type, Vimen::CandidateType::srflx);
    EXPECT_STREQ(set.ufrag, "u");
    ASSERT_TRUE(owner.finish());
}

// Keep this test ahead of those that call initVimenComponents(): once they have run in the same
// process, the sound configuration at the end would no longer be refused for want of components.
TEST(RtcIceInit, RefusesBadConfigAndRunsOnlyWithTheComponents)
{
    Owner owner;
    {
        IceHandle ice(owner.GetID());
        RtcIceConfig bad;
        EXPECT_FALSE(ice->init(bad));
    }
    {
        // Before the components are registered (the full-ICE tests below
        // register them) a sound configuration still fails.
        IceHandle ice(owner.GetID());
        RtcIceConfig config;
        config.listenAddr = "127.0.0.1";
        config.listenPort = 0;
        config.stunServerAddr = "127.0.0.1";
        config.stunServerPort = 3478;
        EXPECT_FALSE(ice->init(config));
    }
    ASSERT_TRUE(owner.finish());
}

TEST(RtcIceFull, StunClientLearnsItsReflexiveAddressFromCoturn)
{
    if (!TestSupport::CCoturn::available())
        FLUMEN_SKIP_OR_FAIL() << "coturn missing";
    // Has to come before init(), which fails while the components are not registered.
    Vimen::initVimenComponents();
    // Declared before the owner and the wrapper, so the server is still there until both are gone.
    TestSupport::CCoturn coturn;
    Owner owner;
    {
        IceHandle ice(owner.GetID());
        Json::Value auth;
        // The local ufrag comes back in the generated candidate lines, which is checked further
        // down as " ufrag loc1 ".
        auth["localUfrag"] = "loc1";
        auth["localPwd"] = "localpassword0123456789abcdefghi";
        auth["remoteUfrag"] = "peer";
        auth["remotePwd"] = "peerpassword0123456789";
        ice->set_ice_auth(auth);
        RtcIceConfig config;
        config.listenAddr = "127.0.0.1";
        config.listenPort = 0;
        config.stunServerAddr = "127.0.0.1";
        config.stunServerPort = coturn.port();
        ASSERT_TRUE(ice->init(config));
        Json::Value remote;
        // The local candidates are held back until a remote one is given, so any well-formed line
        // will do; nothing has to answer at this port. Its sdpMid and sdpMLineIndex come back in
        // the record with our candidates.
        remote["candidate"] = "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host";
        remote["sdpMid"] = "0";
        remote["sdpMLineIndex"] = 0;
        ASSERT_EQ(ice->set_candidate(remote), 0);
        // A second one before the check starts joins the first; its own
        // request gets an empty answer (the first one's is the candidates).
        Json::Value second;
        second["candidate"] = "candidate:2 1 udp 2122260222 127.0.0.1 10 typ host";
        ASSERT_EQ(ice->set_candidate(second), 0);
        // coturn may still be starting: the client retransmits meanwhile.
        ASSERT_TRUE(owner.waitFor(15000, [&] { return !owner.candidates.empty(); }));
        const RtcIceCandidates& local = *owner.candidates[0];
        EXPECT_EQ(local.sdpMid, "0");
        EXPECT_EQ(local.sdpMLineIndex, 0);
        // The host candidate comes first and the reflexive one second. The aioice test below also
        // relies on that order when it takes entry 0.
        ASSERT_EQ(local.candidates.size(), 2u);
        EXPECT_NE(local.candidates[0].find(" typ host "), std::string::npos) << local.candidates[0];
        EXPECT_NE(local.candidates[1].find("127.0.0.1"), std::string::npos) << local.candidates[1];
        // The search stops before the port number, because listenPort 0 lets the system choose it.
        EXPECT_NE(local.candidates[1].find(" typ srflx raddr 127.0.0.1 rport "), std::string::npos);
        EXPECT_NE(local.candidates[1].find(" ufrag loc1 "), std::string::npos);
        EXPECT_TRUE(owner.waitFor(5000, [&] { return owner.emptyCandidateMessages == 1; }));
    }
    ASSERT_TRUE(owner.finish());
}

// Under the leak checker: records for a session that has gone are freed by
// the wrapper itself.
TEST(RtcIceFull, CandidatesForAGoneSessionAreFreed)
{
    if (!TestSupport::CCoturn::available())
        FLUMEN_SKIP_OR_FAIL() << "coturn missing";
    Vimen::initVimenComponents();
    TestSupport::CCoturn coturn;
    // Only the ID outlives the next block. By then its owner has closed, so the wrapper posts its
    // records to a handler that no longer exists.
    long goneOwner = 0;
    {
        Owner owner;
        goneOwner = owner.GetID();
        ASSERT_TRUE(owner.finish());
    }
    {
        IceHandle ice(goneOwner);
        RtcIceConfig config;
        config.listenAddr = "127.0.0.1";
        config.listenPort = 0;
        config.stunServerAddr = "127.0.0.1";
        config.stunServerPort = coturn.port();
        ASSERT_TRUE(ice->init(config));
        Json::Value remote;
        remote["candidate"] = "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host";
        ASSERT_EQ(ice->set_candidate(remote), 0);
        // The local candidates are posted just before the check starts.
        for (int i = 0; i < 300 && ice->state() == RtcIceState::idle; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // With no owner there is no message to wait for, so the loop above polls the state, for at
        // most 300 * 50 ms = 15 seconds. Having left idle for checking shows that the candidates
        // were already posted.
        EXPECT_EQ(ice->state(), RtcIceState::checking);
    }
}

TEST(RtcIceFull, AgentSelectsAPairWithAioice)
{
    if (!TestSupport::CCoturn::available() || !haveProgram("/usr/bin/python3 -c 'import aioice'"))
        FLUMEN_SKIP_OR_FAIL() << "coturn or python3-aioice missing";
    Vimen::initVimenComponents();
    TestSupport::CCoturn coturn;
    Owner owner;
    {
        IceHandle ice(owner.GetID());
        // The same four strings appear again in the peer's command line below. Both sides must
        // agree on them, or the integrity check of each other's requests fails.
        Json::Value auth;
        auth["localUfrag"] = "loc1";
        auth["localPwd"] = "localpassword0123456789abcdefghi";
        auth["remoteUfrag"] = "peer";
        auth["remotePwd"] = "peerpassword0123456789";
        ice->set_ice_auth(auth);
        RtcIceConfig config;
        config.listenAddr = "127.0.0.1";
        config.listenPort = 0;
        config.stunServerAddr = "127.0.0.1";
        config.stunServerPort = coturn.port();
        ASSERT_TRUE(ice->init(config));

        // We need our host candidate before aioice starts: take it from the
        // set that the binding produced (a placeholder remote unblocks it).
        Json::Value placeholder;
        placeholder["candidate"] = "candidate:9 1 udp 1 127.0.0.1 9 typ host";
        ASSERT_EQ(ice->set_candidate(placeholder), 0);
        ASSERT_TRUE(owner.waitFor(15000, [&] { return !owner.candidates.empty(); }));
        // A copy of the host line, which is entry 0.
        const std::string ours = owner.candidates[0]->candidates[0];

        // The quotes keep the candidate line, which contains spaces, together as one argument. The
        // timeout ends a stuck script, so the reads below cannot block for ever, and stderr is
        // dropped to leave only the JSON on the pipe.
        const std::string command = "timeout 60 /usr/bin/python3 " WEBRTC_PEER_SCRIPTS
                                    "/aiortc_peer.py full loc1 localpassword0123456789abcdefghi peer "
                                    "peerpassword0123456789 '" + ours + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[4096];
        Json::Value first, result;
        // The script prints its own candidate as one line and goes on running. It has to be read
        // and passed on now, because the script cannot finish its checks until our side knows
        // where to reach it.
        ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
        std::istringstream firstIn(line);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), firstIn, &first, nullptr)) << line;
        Json::Value remote;
        remote["candidate"] = first["candidate"];
        EXPECT_EQ(ice->set_candidate(remote), 0); // added to the running check
        std::string rest;
        // Reads until the script closes its output, so the result is complete before it is parsed.
        while (fgets(line, sizeof(line), pipe))
            rest += line;
        pclose(pipe);
        std::istringstream restIn(rest);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), restIn, &result, nullptr)) << rest;
        EXPECT_EQ(result["ice"].asString(), "completed") << rest;
        // The script's "completed" speaks for its side only. Ours is reported by a message of its
        // own, which may come later.
        ASSERT_TRUE(owner.waitFor(10000, [&] { return owner.selected != nullptr; }));
        EXPECT_EQ(owner.selected->address, "127.0.0.1");
        // The socket now belongs to the owner, whose destructor deletes it together with the
        // record.
        EXPECT_NE(owner.selected->socket, nullptr);
        EXPECT_EQ(ice->state(), RtcIceState::connected);
        // A candidate after the check ended is not needed, but its
        // signalling request is still answered (an empty message 11).
        const int empties = owner.emptyCandidateMessages;
        Json::Value late;
        late["candidate"] = "candidate:3 1 udp 5 192.0.2.2 4000 typ host";
        EXPECT_EQ(ice->set_candidate(late), 0);
        EXPECT_TRUE(owner.waitFor(5000, [&] { return owner.emptyCandidateMessages > empties; }));
    }
    // The inner block has closed the wrapper by now, so nothing is left that would post to the
    // owner while it closes.
    ASSERT_TRUE(owner.finish());
}
