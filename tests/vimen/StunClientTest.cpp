// Our STUN binding client against a small server of the test's own: the
// first request goes unanswered and the retransmission (same transaction)
// is answered after a stray answer and junk, so the client must retransmit
// and pick the right answer; the learnt address and the bound socket come
// back in the one result call. Bad configurations are refused.
#include "StunWire.h"

#include "Component/Component.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Vimen/Vimen.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Collects what the client's result call delivers and lets the test wait for it. take() may run on
// another thread than the test body, so it writes the fields under mutex and then wakes the
// waiter. The two candidate entries are copied because only the pointers arrive; the socket is
// kept as a bare pointer that nothing here deletes.
struct Result {
    void take(bool ok, uint64_t id, Vimen::IceCandidateEntry* host, Vimen::IceCandidateEntry* srflx,
              Tessel::CSock* sock)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted rather than flagged, so a second delivery would show up as 2 in the check at the
        // end of the test.
        ++calls;
        this->ok = ok;
        this->id = id;
        // A null host or srflx leaves the zeroed entry in place instead of being dereferenced.
        if (host) this->host = *host;
        if (srflx) this->srflx = *srflx;
        socket = sock;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool ok = false;
    uint64_t id = 0;
    Vimen::IceCandidateEntry host{}, srflx{};
    Tessel::CSock* socket = nullptr;
};

// Builds a server record without checking it, so that a bad address or port reaches init() and is
// judged there. snprintf cuts an overlong address to the size of the field and still terminates
// it.
Vimen::IceServerAddress server(const char* address, int port)
{
    Vimen::IceServerAddress s{};
    std::snprintf(s.address, sizeof(s.address), "%s", address);
    s.port = port;
    return s;
}

TEST(VimenStunClient, RetransmitsAndTakesOnlyItsOwnAnswer)
{
    Vimen::initVimenComponents();
    Tessel::CSockDgram fake;
    // Port 0 lets the system pick a free port, which is read back into fakeAddr for the client.
    // The socket is bound before the client exists, so a request that arrives early waits in its
    // queue.
    ASSERT_EQ(fake.Open("127.0.0.1", 0), 0);
    Tessel::CSockAddrStorage fakeAddr;
    fake.GetLocalAddr(fakeAddr);
    // requests and sameTransaction are shared with the server thread without a lock. That holds
    // only because the test reads them after join().
    int requests = 0;
    bool sameTransaction = true;
    std::thread serverThread([&] {
        std::string firstId;
        // Up to 100 turns of at most 100 ms each, so the thread ends after about ten seconds even
        // if no request ever comes. A turn that receives something unusable counts too.
        for (int waited = 0; waited < 100 && requests < 2; ++waited) {
            pollfd p{fake.GetHandle(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[1500];
            Tessel::CSockAddrStorage from;
            const int n = fake.Recv(buf, sizeof buf, from);
            Vimen::Stun::Message request;
            // The length is tested before the cast: a failed receive of -1 would otherwise become
            // an enormous size_t. With no key, decode() does not ask for a MESSAGE-INTEGRITY.
            if (n <= 0 || !Vimen::Stun::decode(std::string(buf, static_cast<size_t>(n)), request, nullptr)) continue;
            if (request.type != Vimen::Stun::bindingRequest) continue;
            if (++requests == 1) {
                firstId = request.transactionId;
                continue; // lost
            }
            sameTransaction = request.transactionId == firstId;
            // xorAddress() takes a sockaddr_storage, so the sender's shorter address is copied
            // into a zeroed one.
            sockaddr_storage raw{};
            std::memcpy(&raw, from.GetSockAddr(), from.GetSockAddrLen());
            Vimen::Stun::Message stray;
            stray.type = Vimen::Stun::bindingSuccess;
            // The stray is a well-formed success carrying the same address; its fresh transaction
            // id is what sets it apart. It is sent first, so the client meets it before the real
            // answer.
            stray.transactionId = Vimen::Stun::newTransactionId();
            stray.attributes = {{Vimen::Stun::attrXorMapped, Vimen::Stun::xorAddress(raw, stray.transactionId)}};
            const std::string strayBytes = Vimen::Stun::encode(stray, nullptr);
            fake.SendTo(strayBytes.data(), strayBytes.size(), from);
            // Four bytes cannot even hold the 20-byte STUN header.
            fake.SendTo("junk", 4, from);
            Vimen::Stun::Message answer;
            answer.type = Vimen::Stun::bindingSuccess;
            answer.transactionId = request.transactionId;
            answer.attributes = {{Vimen::Stun::attrXorMapped, Vimen::Stun::xorAddress(raw, answer.transactionId)}};
            const std::string bytes = Vimen::Stun::encode(answer, nullptr);
            fake.SendTo(bytes.data(), bytes.size(), from);
        }
    });

    // Declared outside the block because the callback keeps a pointer to it: it has to outlive the
    // client, which goes out of scope at the end of the block.
    Result result;
    {
        auto client = Component::createComponentObject<Vimen::IStunClient>(nullptr, Component::ClassID::local);
        ASSERT_TRUE(client);
        Vimen::IceCallbackRecord callback{};
        callback.proc = Vimen::IceResultProc(&Result::take, &result);
        ASSERT_TRUE(client->init(server("127.0.0.1", fakeAddr.GetPort()), callback));
        Vimen::IceBindRecord bind{};
        std::snprintf(bind.address, sizeof(bind.address), "127.0.0.1");
        bind.one = 1;
        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(result.mutex); // id stored before the result is read
            ASSERT_TRUE(client->sendBindingRequest(0, bind, id));
        }
        uint64_t again = 0;
        EXPECT_FALSE(client->sendBindingRequest(0, bind, again)); // one request per client
        // Declared after client and therefore released before it, so a callback waiting in take()
        // is not held up while the client is torn down.
        std::unique_lock<std::mutex> lock(result.mutex);
        // The predicate covers an answer that arrived before the wait began. Twenty seconds is
        // longer than the server thread's own limit of about ten.
        ASSERT_TRUE(result.changed.wait_for(lock, std::chrono::seconds(20), [&] { return result.calls > 0; }));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.id, id);
    }
    // From here on the counters written by the server thread can be read.
    serverThread.join();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(sameTransaction);
    ASSERT_NE(result.socket, nullptr);
    Tessel::CSockAddrStorage bound;
    result.socket->GetLocalAddr(bound);
    EXPECT_STREQ(result.host.address, "127.0.0.1");
    EXPECT_EQ(result.host.port, bound.GetPort());
    EXPECT_EQ(result.host.type, Vimen::CandidateType::host);
    EXPECT_EQ(result.srflx.type, Vimen::CandidateType::srflx);
    EXPECT_STREQ(result.srflx.address, "127.0.0.1");
    // Nothing translates addresses on the loopback, so the server sees the very port the socket is
    // bound to, and the reflexive and related ports both equal it.
    EXPECT_EQ(result.srflx.port, bound.GetPort());
    EXPECT_STREQ(result.srflx.relatedAddress, "127.0.0.1");
    EXPECT_EQ(result.srflx.relatedPort, bound.GetPort());
    EXPECT_GT(result.host.priority, result.srflx.priority);
    delete result.socket; // handed over to us
}

TEST(VimenStunClient, RefusesBadServersAndRequestsBeforeInit)
{
    Vimen::initVimenComponents();
    // An address without text, then ports outside 1 to 65535 on both sides: zero, too large and
    // negative.
    const struct {
        const char* address;
        int port;
    } bad[] = {{"", 3478}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"127.0.0.1", -1}};
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b.address) + ":" + std::to_string(b.port));
        auto client = Component::createComponentObject<Vimen::IStunClient>(nullptr, Component::ClassID::local);
        ASSERT_TRUE(client);
        EXPECT_FALSE(client->init(server(b.address, b.port), Vimen::IceCallbackRecord{}));
        Vimen::IceBindRecord bind{};
        std::snprintf(bind.address, sizeof(bind.address), "127.0.0.1");
        uint64_t id = 0;
        EXPECT_FALSE(client->sendBindingRequest(0, bind, id)); // never initialised
    }
}

} // namespace
