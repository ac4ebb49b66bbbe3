/*
 * Tests stream sockets, listeners and the reactor that watches them, over real loopback
 * connections. A typical test opens a listener on port 0, asks which port the system chose,
 * connects a client, accepts the served end and registers a socket with a FuncHandler. Callbacks
 * run on reactor threads and pass results to the test thread through atomics, which waitFor polls.
 * Some tests also compare the number of open descriptors before and after, to catch leaks.
 */
#include "TesselTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace TesselTest;
using namespace Tessel;

namespace {

// A listener that accepts every connection and echoes what it reads.
class EchoServer : public FuncHandler {
public:
    explicit EchoServer(const char* ip = "127.0.0.1")
    {
        ok = acceptor.Open(CSockAddrStorage(ip, 0), false) == 0;
        port = localPort(acceptor);
        // Runs for the listener only, because handle_input passes just the listener's descriptor
        // on to the base class. It accepts one connection per call.
        onInput = [this](int) {
            auto s = std::make_shared<CSockStream>();
            CSockAddrStorage peer;
            if (acceptor.Accept(*s, &peer) != 0)
                return;
            {
                // The stream must be in the list before it is registered, since handle_input finds
                // it there by descriptor and ignores a descriptor it cannot find.
                std::lock_guard<std::mutex> l(mutex);
                peers.push_back(peer);
                streams.push_back(s);
            }
            RegisterSock(s.get(), MASK_READ, 0);
        };
        RegisterSock(&acceptor, MASK_LISTEN | MASK_READ, 0);
    }
    ~EchoServer() override
    {
        // Has to happen here and not in the base destructor: by then the members and the
        // handle_input override of this class would be gone while the reactor could still call
        // them.
        closeAndWait();
        RemoveSock(&acceptor);
        std::lock_guard<std::mutex> l(mutex);
        for (auto& s : streams)
            RemoveSock(s.get());
    }
    // Echo: the per-stream input arrives with the fd.
    int handle_input(int fd) override
    {
        if (fd == acceptor.GetHandle())
            return FuncHandler::handle_input(fd);
        std::shared_ptr<CSockStream> s;
        {
            // The lock covers only the lookup. The copied shared_ptr keeps the stream alive during
            // the receive and send that follow without the lock.
            std::lock_guard<std::mutex> l(mutex);
            for (auto& c : streams)
                if (c->GetHandle() == fd)
                    s = c;
        }
        if (!s)
            return 0;
        char buf[4096];
        // A positive result is a byte count, 0 means nothing to read yet, and a negative one means
        // end of stream or an error.
        int n = s->Recv(buf, sizeof(buf));
        if (n > 0)
            s->Send_n(buf, static_cast<size_t>(n), 1000000);
        else if (n < 0) {
            // Unregistered before it is closed, because the system may give the same descriptor
            // number to the next socket opened.
            RemoveSock(s.get());
            s->Close();
            ++eofs;
        }
        return 0;
    }

    CSockAcceptor acceptor;
    bool ok = false;
    unsigned short port = 0;
    std::mutex mutex;
    std::vector<std::shared_ptr<CSockStream>> streams;
    std::vector<CSockAddrStorage> peers;
    std::atomic<int> eofs{0};
};

// Collects bytes until at least want have arrived, the stream ends or the time runs out. The
// result can therefore be shorter than want, and callers have to compare the content.
std::string recvAll(CSockStream& s, size_t want, int timeoutMs = 5000)
{
    std::string got;
    waitFor([&] {
        char buf[4096];
        int n = s.Recv(buf, sizeof(buf));
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        return got.size() >= want || n < 0;
    }, timeoutMs);
    return got;
}

// Gets an unused port by letting the system choose one for a listener and closing that listener
// again, so a connect to it is expected to be refused.
unsigned short closedPort()
{
    CSockAcceptor a;
    a.Open(CSockAddrStorage("127.0.0.1", 0), false);
    unsigned short p = localPort(a);
    a.Close();
    return p;
}

} // namespace

TEST(TcpSocket, ConnectReportsOnceThenEchoes)
{
    // Taken before the test opens its own sockets, but after a throwaway handler has started the
    // reactor, whose descriptors would otherwise look like a leak. The inner block destroys
    // server, client and stream before the final count.
    int fdsBefore = baselineFdCount();
    {
        EchoServer server;
        ASSERT_TRUE(server.ok);
        FuncHandler client;
        CSockStream sock;
        std::atomic<int> outputs{0};
        // 99 is no result this test expects, so reading 0 later proves that the callback stored
        // it.
        std::atomic<int> statusAtOutput{99};
        client.onOutput = [&](int fd) {
            EXPECT_EQ(fd, sock.GetHandle());
            statusAtOutput = sock.GetConnectStatus();
            ++outputs;
        };
        ASSERT_EQ(sock.ConnectEx(CSockAddrStorage("127.0.0.1", server.port), false, 0), 0);
        EXPECT_GE(sock.GetHandle(), 3);
        EXPECT_EQ(sock.GetType(), CSock::SOCK_TYPE_TCP);
        ASSERT_EQ(client.RegisterSock(&sock, CNetHandler::MASK_WRITE, 5000000), 0);
        ASSERT_TRUE(waitFor([&] { return outputs.load() == 1; }));
        EXPECT_EQ(statusAtOutput.load(), 0);
        EXPECT_EQ(sock.SetSockNoDelay(true), 0);

        // A null buffer is an error, -1, which keeps it apart from the 0 for an open connection
        // with no data.
        EXPECT_EQ(sock.Recv(nullptr, 0), -1);
        char none[16];
        EXPECT_EQ(sock.Recv(none, sizeof(none)), 0); // nothing yet is not an error
        ASSERT_EQ(sock.Send_n("hello tessel", 12, 1000000), 12);
        EXPECT_EQ(recvAll(sock, 12), "hello tessel");

        CSockAddrStorage peer;
        ASSERT_EQ(sock.GetRemoteAddr(peer), 0);
        EXPECT_EQ(peer.GetPort(), server.port);
        char ip[64];
        EXPECT_STREQ(peer.GetIpStr(ip, sizeof(ip)), "127.0.0.1");
        client.RemoveSock(&sock);
        sock.Close();
        ASSERT_TRUE(waitFor([&] { return server.eofs.load() == 1; })); // EOF reads as negative
        // The socket stayed writable all along, so a count of 1 shows that write readiness is
        // reported once per registration and not on every poll.
        EXPECT_EQ(outputs.load(), 1);
        EXPECT_FALSE(client.overlapped.load());
    }
    EXPECT_TRUE(fdCountReturnsTo(fdsBefore));
}

TEST(TcpSocket, FailedConnectReportsOnceAndTimeoutStillFires)
{
    FuncHandler client;
    CSockStream sock;
    std::atomic<int> outputs{0}, timeouts{0};
    client.onOutput = [&](int) { ++outputs; };
    client.onOutputTimeout = [&](int) { ++timeouts; };
    // Returns 0 even though nobody listens there: starting the connect succeeds, and the refusal
    // shows later through handle_output and GetConnectStatus.
    ASSERT_EQ(sock.Connect(CSockAddrStorage("127.0.0.1", closedPort())), 0);
    // Time-outs are in microseconds, so this one is 100 ms.
    ASSERT_EQ(client.RegisterSock(&sock, CNetHandler::MASK_WRITE, 100000), 0);
    ASSERT_TRUE(waitFor([&] { return outputs.load() >= 1; }));
    EXPECT_EQ(sock.GetConnectStatus(), -2);
    // Left registered, the failed connect must not loop...
    ASSERT_TRUE(waitFor([&] { return timeouts.load() >= 2; }));
    // By now at least two time-out periods have passed with the failed socket still registered,
    // long enough for a repeated report to show.
    EXPECT_EQ(outputs.load(), 1);
    // ...and registering for write again arms one more report.
    client.RegisterSock(&sock, CNetHandler::MASK_WRITE, 100000);
    ASSERT_TRUE(waitFor([&] { return outputs.load() == 2; }));
    client.RemoveSock(&sock);
}

TEST(TcpSocket, HalfOpenConnectionGetsIdleTimeoutsThatRestartOnData)
{
    int fdsBefore = baselineFdCount();
    {
        CSockAcceptor acceptor;
        ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
        CSockStream client;
        ASSERT_EQ(client.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
        CSockStream served;
        ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }));

        // Declared after the streams and so destroyed before them; its destructor waits for
        // handle_close while the served stream still exists.
        FuncHandler h;
        std::atomic<int> inputs{0}, idle{0};
        // Zero means not yet happened, which is how the time-out callback tells idle periods
        // before the input from the first one after it.
        std::atomic<long long> lastInputMs{0}, firstIdleAfterInputMs{0};
        auto nowMs = [] {
            return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        h.onInput = [&](int) {
            char b[64];
            // Empties the socket, so leftover bytes do not cause a second input callback; the test
            // waits for a count of exactly 1.
            while (served.Recv(b, sizeof(b)) > 0) {}
            lastInputMs = nowMs();
            ++inputs;
        };
        h.onInputTimeout = [&](int) {
            if (lastInputMs && !firstIdleAfterInputMs)
                firstIdleAfterInputMs = nowMs();
            ++idle;
        };
        ASSERT_EQ(h.RegisterSock(&served, CNetHandler::MASK_READ, 150000), 0);
        ASSERT_TRUE(waitFor([&] { return idle.load() >= 2; })); // silent peer: repeated time-outs
        ASSERT_EQ(client.Send("x", 1), 1);
        // With a 150 ms time-out, a clock that ignored the input could fire at any point from 0 to
        // 150 ms after it. A restarted one needs the full period, and the check for 100 ms leaves
        // some room for timing.
        ASSERT_TRUE(waitFor([&] { return inputs.load() == 1 && firstIdleAfterInputMs.load() != 0; }));
        // The idle clock restarted at the input.
        EXPECT_GE(firstIdleAfterInputMs.load() - lastInputMs.load(), 100);
        h.RemoveSock(&served);
        int idleAtRemove = idle.load();
        // 400 ms spans two full periods of 150 ms, so a registration that was still alive would
        // exceed the one extra call allowed below.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_LE(idle.load(), idleAtRemove + 1); // at most one already under way
    }
    EXPECT_TRUE(fdCountReturnsTo(fdsBefore));
}

TEST(TcpSocket, PeerClosingMidWriteGivesErrorNotSignal)
{
    int fdsBefore = baselineFdCount();
    {
        CSockAcceptor acceptor;
        ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
        auto client = std::make_unique<CSockStream>();
        ASSERT_EQ(client->ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
        CSockStream served;
        ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }));
        // Closes the client in the middle of the transfer, after reading at most 1000 bytes, so
        // much of the data is still unread.
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char b[1000];
            client->Recv(b, sizeof(b));
            client->Close();
        });
        // 16 << 20 is 16777216 bytes, meant to be more than the socket buffers take, so that
        // Send_n is still writing when the peer closes.
        std::vector<char> big(16 << 20, 'a');
        int rc = served.Send_n(big.data(), big.size(), 10000000);
        // No ASSERT may stand between the start of the thread and this join: it would return from
        // the test with a joinable std::thread, whose destructor ends the process.
        closer.join();
        // Reaching this line is part of the test, since a SIGPIPE with its default action would
        // have killed the process.
        EXPECT_LT(rc, 0);
        char b[16];
        EXPECT_LT(served.Recv(b, sizeof(b)), 0);
    }
    EXPECT_TRUE(fdCountReturnsTo(fdsBefore));
}

TEST(TcpSocket, ExceptionOnlyRegistrationReportsHangupOnce)
{
    CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    CSockStream client;
    ASSERT_EQ(client.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
    CSockStream served;
    ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }));
    FuncHandler h;
    std::atomic<int> exceptions{0}, inputs{0};
    h.onException = [&](int) { ++exceptions; };
    h.onInput = [&](int) { ++inputs; };
    ASSERT_EQ(h.RegisterSock(&served, CNetHandler::MASK_EXCEPTION, 0), 0);
    // Plain data is not an exception (nobody reads it here).
    client.Send("data", 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(exceptions.load(), 0);
    char b[8];
    // Takes the four bytes off the socket, so the hang-up is all that is left to report.
    served.Recv(b, sizeof(b));
    client.Close();
    ASSERT_TRUE(waitFor([&] { return exceptions.load() == 1; }));
    // The closed connection keeps its hang-up state, so this pause would reveal a report that
    // repeats.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(exceptions.load(), 1);
    EXPECT_EQ(inputs.load(), 0);
    h.RemoveSock(&served);
}

TEST(TcpSocket, PartialRemoveKeepsOtherBits)
{
    CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    CSockStream client;
    ASSERT_EQ(client.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
    FuncHandler h;
    std::atomic<int> inputs{0}, outputs{0};
    h.onInput = [&](int) {
        char b[64];
        while (client.Recv(b, sizeof(b)) > 0) {}
        ++inputs;
    };
    h.onOutput = [&](int) { ++outputs; };
    ASSERT_EQ(h.RegisterSock(&client, CNetHandler::MASK_READ, 0), 0);
    // The second registration adds to the first and does not replace it: both the write report
    // and, later, the input arrive.
    ASSERT_EQ(h.RegisterSock(&client, CNetHandler::MASK_WRITE, 0), 0); // adds write
    ASSERT_TRUE(waitFor([&] { return outputs.load() == 1; }));
    ASSERT_EQ(h.RemoveSock(&client, CNetHandler::MASK_WRITE), 0);
    // The client could connect before this accept because the system completes the handshake for a
    // listening socket by itself.
    CSockStream served;
    ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }));
    served.Send("hi", 2);
    ASSERT_TRUE(waitFor([&] { return inputs.load() >= 1; }));
    EXPECT_EQ(h.RemoveSock(&client), 0);
    // The call above removed what was left, so there is no registration to find and the result is
    // negative.
    EXPECT_LT(h.RemoveSock(&client), 0);
    EXPECT_LT(h.RegisterSock(static_cast<CSock*>(nullptr), 1, 0), 0);
    CSockStream closed;
    // A stream that was never opened has no descriptor to watch and is refused.
    EXPECT_LT(h.RegisterSock(&closed, 1, 0), 0);
}

TEST(TcpSocket, DualStackListenerShowsIpv4PeersAsIpv4)
{
    CSockAcceptor acceptor;
    if (acceptor.Open(CSockAddrStorage("::", 0), false) != 0)
        GTEST_SKIP() << "no IPv6 on this host";
    CSockStream client;
    ASSERT_EQ(client.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
    CSockStream served;
    CSockAddrStorage peer;
    ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, &peer) == 0; }));
    EXPECT_EQ(peer.GetRealType(), 1);
    EXPECT_EQ(peer.GetInputType(), 2);
    char ip[64];
    EXPECT_STREQ(peer.GetIpStr(ip, sizeof(ip)), "127.0.0.1");
    CSockAddrIPv4 v4;
    EXPECT_EQ(v4.SetIp(ip), 0);

    CSockStream six;
    // A host may accept the :: listener and still have no route to ::1, so a failed connect here
    // skips the IPv6 half and does not fail the test.
    if (six.ConnectEx(CSockAddrStorage("::1", localPort(acceptor)), true, 2000) == 0) {
        CSockStream served6;
        CSockAddrStorage peer6;
        ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served6, &peer6) == 0; }));
        EXPECT_EQ(peer6.GetRealType(), 2);
        EXPECT_STREQ(peer6.GetIpStr(ip, sizeof(ip)), "::1");
    }
}

TEST(TcpSocket, AcceptorReopensPortWhileAcceptedConnectionLives)
{
    CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    unsigned short port = localPort(acceptor);
    CSockStream client;
    ASSERT_EQ(client.ConnectEx(CSockAddrStorage("127.0.0.1", port), true, 2000), 0);
    CSockStream served;
    ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }));
    acceptor.Close();
    EXPECT_FALSE(acceptor.IsValid());
    // The served connection still occupies this local port. Linux refuses such a bind unless
    // address reuse is set, yet even then it does not let two sockets listen on the port, as the
    // last check expects.
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", port), false), 0);
    EXPECT_EQ(localPort(acceptor), port);
    CSockStream none;
    EXPECT_LT(acceptor.Accept(none, nullptr), 0); // nothing waiting
    // A second listener on the same port still fails.
    CSockAcceptor other;
    EXPECT_LT(other.Open(CSockAddrStorage("127.0.0.1", port), false), 0);
}

TEST(TcpSocket, RegisteredAcceptorClosedFromAnotherThreadReopensAtOnce)
{
    // The reactor adds a listener to its poll set and takes it out again on
    // its own thread, which can be just when this thread closes and reopens
    // it; the pause after registering sweeps across that moment.
    FuncHandler handler;
    CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    const unsigned short port = localPort(acceptor);
    for (int round = 0; round < 5000; ++round) {
        ASSERT_EQ(handler.RegisterSock(&acceptor, CNetHandler::MASK_LISTEN | CNetHandler::MASK_READ, 0), 0);
        // Pauses run from 0 to 59 microseconds and then start over, so 5000 rounds try each length
        // at least 83 times.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 60);
        // Spins because a sleep would usually overshoot a pause of a few microseconds.
        while (std::chrono::steady_clock::now() < until) {
        }
        ASSERT_EQ(handler.RemoveSock(&acceptor), 0);
        acceptor.Close();
        // The port stays taken for as long as the old listener lives in the kernel, for instance
        // while a poll on another thread still holds it, so this open fails if the listener
        // outlives Close.
        ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", port), false), 0) << "round " << round;
    }
}

TEST(TcpSocket, AttachAndDetachHostDescriptor)
{
    CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    CSockStream a;
    ASSERT_EQ(a.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
    int fd = a.Detach();
    // Descriptors 0 to 2 normally belong to the standard streams, so a socket is expected at 3 or
    // above.
    EXPECT_GE(fd, 3);
    EXPECT_FALSE(a.IsValid());
    {
        CSockStream b;
        ASSERT_EQ(b.Attach(fd, false), 0);
        EXPECT_EQ(b.GetHandle(), fd);
    } // borrowed: left open
    CSockStream c;
    ASSERT_EQ(c.Attach(fd, true), 0);
    // The send works only if neither Detach nor the destruction of the borrowing stream closed the
    // descriptor.
    EXPECT_EQ(c.Send("z", 1), 1);
    EXPECT_LT(c.Attach(-1), 0);
}

// One socket, two handlers: the session keeps only the exception bit while
// a transport channel reads the data.
TEST(TcpSocket, TwoHandlersShareOneSocket)
{
    CSockAcceptor acceptor;
    ASSERT_EQ(acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false), 0);
    CSockStream client;
    ASSERT_EQ(client.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000), 0);
    CSockStream served;
    ASSERT_TRUE(waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }));
    FuncHandler session, channel;
    std::atomic<int> sessionInputs{0}, sessionExceptions{0}, channelBytes{0}, channelEof{0};
    session.onInput = [&](int) { ++sessionInputs; };
    session.onException = [&](int) { ++sessionExceptions; };
    channel.onInput = [&](int) {
        char b[256];
        int n;
        while ((n = served.Recv(b, sizeof(b))) > 0)
            channelBytes += n;
        // The counter goes up on each end-of-stream callback, but only the first one, which still
        // sees 0, removes the registration.
        if (n < 0 && channelEof++ == 0)
            channel.RemoveSock(&served);
    };
    ASSERT_EQ(session.RegisterSock(&served, 0x805, 0), 0);
    // 0x805 without 0x801 leaves 0x004. This comes before the client sends anything, so the
    // session has no read bit by the time data arrives, and its input count must stay 0.
    ASSERT_EQ(session.RemoveSock(&served, 0x801), 0); // exception bit stays
    ASSERT_EQ(channel.RegisterSock(&served, CNetHandler::MASK_READ, 0), 0);
    ASSERT_EQ(client.Send_n("0123456789", 10, 1000000), 10);
    ASSERT_TRUE(waitFor([&] { return channelBytes.load() == 10; }));
    client.Close();
    // Both handlers learn of the close in their own way: the session by its exception callback,
    // the channel by a negative Recv.
    ASSERT_TRUE(waitFor([&] { return sessionExceptions.load() == 1 && channelEof.load() >= 1; }));
    EXPECT_EQ(sessionInputs.load(), 0);
    session.RemoveSock(&served);
}
