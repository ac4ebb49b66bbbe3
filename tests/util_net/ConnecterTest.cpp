/*
 * Runs CConnecter against real loopback TCP peers: init binds the local address and port, start
 * names the remote end and the procedure to call, and stop ends the object. The outcome comes
 * later through that procedure into a SockCalls recorder, so the tests wait with waitFor before
 * they read it. Where the end itself matters, an OwnerHandler id is set before init and its closed
 * count is awaited. Each connecter made here is ended with stop and not deleted by the test.
 */
#include "support/MissingPeer.h"
#include "NetTestSupport.h"
#include "Util/Connecter.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Ostrel::Flumen;
using namespace NetTest;

namespace {

// The procedure keeps the address of calls, so the recorder has to live longer than the connecter
// that may still call it.
AcceptProc procOf(SockCalls& calls) { return AcceptProc(&SockCalls::onSock, &calls); }

// A port nobody listens on (bound a moment ago, then released).
unsigned short closedPort() { return freeTcpPort(); }

} // namespace

// A real peer: python listens, reports the peer port it saw, sends a line
// and echoes what it gets.
TEST(Connecter, ConnectsFromTheBoundPortToARealPeer)
{
    if (!haveProgram("python3"))
        FLUMEN_SKIP_OR_FAIL() << "python3 not installed";
    // The script prints three lines in a fixed order: its listening port, the client's source port
    // after accept, then what it received. Each print is flushed because Python buffers output to
    // a pipe, and the fgets calls here would wait for it.
    const char* script =
        "import socket,sys\n"
        "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "s.settimeout(20); c,a=s.accept(); c.settimeout(20)\n"
        "print(a[1], flush=True); c.sendall(b'hi')\n"
        "print(c.recv(16).decode(), flush=True)\n";
    // The script uses single quotes only, so it survives inside the shell's double quotes. The
    // timeout ends a stuck peer, which also keeps fgets and pclose from blocking for good.
    FILE* peer = popen(("timeout 30 python3 -c \"" + std::string(script) + "\"").c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[64] = {};
    // The port is printed after listen, so once this line is read a connect cannot come too early.
    ASSERT_NE(fgets(line, sizeof(line), peer), nullptr);
    unsigned short peerPort = static_cast<unsigned short>(std::atoi(line));
    ASSERT_NE(peerPort, 0);

    OwnerHandler owner;
    SockCalls calls;
    CConnecter* connecter = CConnecter::create();
    ASSERT_NE(connecter, nullptr);
    connecter->setOwnerId(owner.GetID());
    unsigned short localPort = 0;
    // Another program can take the candidate between freeTcpPort and the bind in init, so up to
    // five ports are tried on the same connecter. localPort stays 0 if none could be bound.
    for (int attempt = 0; attempt < 5 && localPort == 0; ++attempt) {
        unsigned short candidate = freeTcpPort();
        if (connecter->init(1, "127.0.0.1", candidate) == 0)
            localPort = candidate;
    }
    ASSERT_NE(localPort, 0);
    ASSERT_EQ(connecter->start(procOf(calls), "127.0.0.1", peerPort), 0);
    ASSERT_TRUE(waitFor([&] { return calls.count() == 1; }));
    SockCalls::Call call = calls.at(0);
    ASSERT_TRUE(call.sock);
    EXPECT_EQ(call.sock->GetType(), Tessel::CSock::SOCK_TYPE_TCP);
    EXPECT_EQ(call.data, nullptr);
    EXPECT_EQ(call.len, 0);
    auto* stream = dynamic_cast<Tessel::CSockStream*>(call.sock.get());
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Send_n("ping", 4, 5000000), 4);

    // The source port Python saw must be the one given to init, which shows that the bound socket
    // itself was connected.
    ASSERT_NE(fgets(line, sizeof(line), peer), nullptr);
    EXPECT_EQ(std::atoi(line), localPort);
    ASSERT_NE(fgets(line, sizeof(line), peer), nullptr);
    EXPECT_STREQ(line, "ping\n");
    // Waits for the peer to exit. What it sent before that can still be read from our end of the
    // connection.
    pclose(peer);
    std::string got;
    char buf[16];
    EXPECT_TRUE(waitFor([&] {
        int n = stream->Recv(buf, sizeof(buf));
        if (n > 0)
            got.append(buf, size_t(n));
        // TCP may deliver the two bytes apart, so they are collected and compared as a whole.
        return got == "hi";
    }));

    // Already handed over: stop has no socket to take out, only the end.
    EXPECT_EQ(connecter->stop(), 0);
    EXPECT_TRUE(waitFor([&] { return owner.closed == 1; }));
    EXPECT_EQ(calls.count(), 1u);
}

// A refused connect is reported once with an empty socket, and not again
// when the 5 s watch would have run out.
TEST(Connecter, RefusedConnectIsReportedOnce)
{
    SockCalls calls;
    CConnecter* connecter = CConnecter::create();
    ASSERT_EQ(connecter->init(1, "127.0.0.1", freeTcpPort()), 0);
    ASSERT_EQ(connecter->start(procOf(calls), "127.0.0.1", closedPort()), 0);
    ASSERT_TRUE(waitFor([&] { return calls.count() == 1; }));
    EXPECT_FALSE(calls.at(0).sock);
    // Here a wait that runs out is the success, so a passing run spends the full six seconds on
    // this line.
    EXPECT_FALSE(waitFor([&] { return calls.count() > 1; }, 6000));
    connecter->stop();
}

// A peer that never answers: its listen queue is full, so the kernel drops
// the connector's SYNs and the 5 s watch ends the attempt.
TEST(Connecter, SilentPeerTimesOut)
{
    // Nobody accepts from this socket. Four connects against a queue length of 1 fill it, and
    // fillers keeps them alive so that it stays full.
    Tessel::CSockAcceptor full;
    ASSERT_EQ(full.Open(Tessel::CSockAddrStorage("127.0.0.1", 0), false, 1), 0);
    Tessel::CSockAddrStorage fullAddr;
    full.GetLocalAddr(fullAddr);
    std::vector<std::unique_ptr<Tessel::CSockStream>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<Tessel::CSockStream>());
        fillers.back()->Connect(fullAddr);
    }
    // Waits until the first filler is connected, so the queue is in use before the connecter sends
    // anything.
    ASSERT_TRUE(waitFor([&] { return fillers[0]->GetConnectStatus() == 0; }));

    SockCalls calls;
    CConnecter* connecter = CConnecter::create();
    ASSERT_EQ(connecter->init(1, "127.0.0.1", freeTcpPort()), 0);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(connecter->start(procOf(calls), "127.0.0.1", fullAddr.GetPort()), 0);
    ASSERT_TRUE(waitFor([&] { return calls.count() == 1; }, 20000));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(calls.at(0).sock);
    // The lower bound tells a timeout from a quick refusal; it lies a little under 5 s to leave
    // room for timer precision.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_FALSE(waitFor([&] { return calls.count() > 1; }, 300));
    connecter->stop();
}

TEST(Connecter, ProcedureMayStopTheConnecter)
{
    OwnerHandler owner;
    SockCalls calls;
    CConnecter* connecter = CConnecter::create();
    connecter->setOwnerId(owner.GetID());
    // Set before start, because the procedure may run as soon as the refusal arrives. No other
    // stop follows: the one made inside the procedure has to bring the owner's notice by itself.
    calls.then = [&](Memory::TSharedPtr<Tessel::CSock>&) { connecter->stop(); };
    ASSERT_EQ(connecter->init(1, "127.0.0.1", freeTcpPort()), 0);
    ASSERT_EQ(connecter->start(procOf(calls), "127.0.0.1", closedPort()), 0);
    ASSERT_TRUE(waitFor([&] { return owner.closed == 1; }));
    EXPECT_EQ(calls.count(), 1u);
}

TEST(Connecter, BadArgumentsFail)
{
    SockCalls calls;
    unsigned short port = freeTcpPort();
    struct Case {
        const char* what;
        std::function<int(CConnecter*)> run;
    } cases[] = {
        {"start without init", [&](CConnecter* c) { return c->start(procOf(calls), "127.0.0.1", port); }},
        {"null local address", [&](CConnecter* c) { return c->init(1, nullptr, port); }},
        {"local port 0", [&](CConnecter* c) { return c->init(1, "127.0.0.1", 0); }},
        {"null remote address",
         [&](CConnecter* c) {
             // The first step must succeed so that the -1 comes from start. EXPECT is used because
             // ASSERT cannot return from a lambda that yields an int.
             EXPECT_EQ(c->init(1, "127.0.0.1", freeTcpPort()), 0);
             return c->start(procOf(calls), nullptr, port);
         }},
        {"remote port 0",
         [&](CConnecter* c) {
             EXPECT_EQ(c->init(1, "127.0.0.1", freeTcpPort()), 0);
             return c->start(procOf(calls), "127.0.0.1", 0);
         }},
        {"local address not on this host", [&](CConnecter* c) { return c->init(1, "192.0.2.1", port); }},
    };
    for (const Case& c : cases) {
        CConnecter* connecter = CConnecter::create();
        EXPECT_EQ(c.run(connecter), -1) << c.what;
        // Even a connecter that never got a socket must be stopped, and stop reports 0 for it.
        EXPECT_EQ(connecter->stop(), 0);
    }

    // A failed bind leaves nothing to connect from.
    Tessel::CSockAcceptor busy;
    // The acceptor stays open to the end of the test, so its port is taken when init tries to bind
    // it.
    ASSERT_EQ(busy.Open(Tessel::CSockAddrStorage("127.0.0.1", 0), false), 0);
    Tessel::CSockAddrStorage busyAddr;
    busy.GetLocalAddr(busyAddr);
    CConnecter* connecter = CConnecter::create();
    EXPECT_EQ(connecter->init(1, "127.0.0.1", busyAddr.GetPort()), -1);
    EXPECT_EQ(connecter->start(procOf(calls), "127.0.0.1", port), -1);
    connecter->stop();
    // Bad arguments are reported by the return value alone; the procedure is not called for any of
    // them.
    EXPECT_EQ(calls.count(), 0u);
}
