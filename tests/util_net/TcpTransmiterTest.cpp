#include "support/MissingPeer.h"
#include "NetTestSupport.h"
#include "Util/ListenSvr.h"
#include "Util/TcpTransmiter.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Ostrel::Flumen;
using namespace NetTest;

// Every test takes its own block of ports above the blocks used before in
// this process, so the shared port counter stands outside the new block
// when a test begins (as in a fresh process).

namespace {

AcceptProc procOf(SockCalls& calls) { return AcceptProc(&SockCalls::onSock, &calls); }

struct Transmiter {
    CTcpTransmiter* t;
    explicit Transmiter(int mode) : t(CTcpTransmiter::create(mode)) {}
    ~Transmiter()
    {
        if (t)
            t->destroy();
    }
    CTcpTransmiter* operator->() const { return t; }
};

// Listeners of our own that keep ports busy.
struct BusyPorts {
    std::vector<std::unique_ptr<Tessel::CSockAcceptor>> held;
    bool take(unsigned short port)
    {
        held.push_back(std::make_unique<Tessel::CSockAcceptor>());
        return held.back()->Open(Tessel::CSockAddrStorage("127.0.0.1", port), false) == 0;
    }
};

struct ModeCase {
    const char* name;
    int mode;
};
const ModeCase bothModes[] = {{"active", CTcpTransmiter::modeActive}, {"passive", CTcpTransmiter::modePassive}};

} // namespace

TEST(TcpTransmiter, PortsRotateThroughTheRange)
{
    for (const ModeCase& m : bothModes) {
        unsigned short base = freeTcpPortBlock(2);
        ASSERT_NE(base, 0);
        std::vector<int> got;
        for (int i = 0; i < 3; ++i) {
            Transmiter t(m.mode);
            got.push_back(t->init(1, "127.0.0.1", base, base + 1, Json::Value()));
        }
        EXPECT_EQ(got, (std::vector<int>{base, base + 1, base})) << m.name;
    }
}

TEST(TcpTransmiter, ConcurrentTransmitersGetDifferentPorts)
{
    unsigned short base = freeTcpPortBlock(3);
    ASSERT_NE(base, 0);
    Transmiter a(CTcpTransmiter::modePassive), b(CTcpTransmiter::modePassive), c(CTcpTransmiter::modeActive);
    EXPECT_EQ(a->init(1, "127.0.0.1", base, base + 2, Json::Value()), base);
    EXPECT_EQ(b->init(1, "127.0.0.1", base, base + 2, Json::Value()), base + 1);
    EXPECT_EQ(c->init(1, "127.0.0.1", base, base + 2, Json::Value()), base + 2);
    // Counter past the end, a's and b's ports busy: the first port with room.
    Transmiter d(CTcpTransmiter::modePassive);
    EXPECT_EQ(d->init(1, "127.0.0.1", base, base + 2, Json::Value()), base + 2);
}

TEST(TcpTransmiter, BusyRangeGivesZero)
{
    for (const ModeCase& m : bothModes) {
        unsigned short base = freeTcpPortBlock(3);
        ASSERT_NE(base, 0);
        BusyPorts busy;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(busy.take(static_cast<unsigned short>(base + i)));
        Transmiter t(m.mode);
        EXPECT_EQ(t->init(1, "127.0.0.1", base, base + 2, Json::Value()), 0) << m.name;
        // Nothing was set up, so there is nothing to start or stop.
        SockCalls calls;
        EXPECT_EQ(t->start(procOf(calls), "127.0.0.1", base), -1) << m.name;
        EXPECT_EQ(t->stop(), -1) << m.name;

        // One busy port as the whole range.
        Transmiter single(m.mode);
        EXPECT_EQ(single->init(1, "127.0.0.1", base, base, Json::Value()), 0) << m.name;
    }
}

TEST(TcpTransmiter, SecondInitKeepsTheFirstPort)
{
    unsigned short base = freeTcpPortBlock(3);
    ASSERT_NE(base, 0);
    Transmiter t(CTcpTransmiter::modePassive);
    ASSERT_EQ(t->init(1, "127.0.0.1", base, base + 2, Json::Value()), base);
    EXPECT_EQ(t->init(1, "127.0.0.1", base, base + 2, Json::Value()), 0);
    EXPECT_FALSE(tcpPortFree(base)); // still listening there
    EXPECT_TRUE(tcpPortFree(static_cast<unsigned short>(base + 1)));
}

TEST(TcpTransmiter, UnknownModeDoesNothing)
{
    unsigned short base = freeTcpPortBlock(1);
    Transmiter t(2);
    SockCalls calls;
    EXPECT_EQ(t->init(1, "127.0.0.1", base, base, Json::Value()), 0);
    EXPECT_EQ(t->start(procOf(calls), "127.0.0.1", base), -1);
    EXPECT_EQ(t->stop(), -1);
}

// Passive: the peer (netcat) connects to the announced port; the bytes it
// sends arrive on the accepted socket, the remote address being ignored.
TEST(TcpTransmiter, PassiveModeAcceptsThePeer)
{
    if (!haveProgram("nc"))
        FLUMEN_SKIP_OR_FAIL() << "nc not installed";
    unsigned short base = freeTcpPortBlock(2);
    ASSERT_NE(base, 0);
    SockCalls calls;
    std::unique_ptr<StreamReader> reader;
    std::mutex mutex;
    calls.then = [&](Memory::TSharedPtr<Tessel::CSock>& sock) {
        std::lock_guard<std::mutex> lock(mutex);
        reader = std::make_unique<StreamReader>(sock);
        reader->replyOn = "media bytes";
        reader->reply = "ok";
        reader->begin();
    };
    Transmiter t(CTcpTransmiter::modePassive);
    int port = t->init(1, "127.0.0.1", base, base + 1, Json::Value());
    ASSERT_EQ(port, base);
    ASSERT_EQ(t->start(procOf(calls), nullptr, 0), 0);
    CommandResult r = runCommand("printf 'media bytes' | timeout 20 nc -N -w 10 127.0.0.1 " + std::to_string(port));
    EXPECT_EQ(r.out, "ok");
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reader && reader->received() == "media bytes";
    }));
    EXPECT_EQ(calls.at(0).sock->GetType(), Tessel::CSock::SOCK_TYPE_TCP);
    EXPECT_EQ(t->stop(), 0);
    EXPECT_EQ(t->stop(), -1);
    EXPECT_TRUE(waitFor([&] { return tcpPortFree(base); }));
    std::lock_guard<std::mutex> lock(mutex);
    reader.reset();
}

// Active: the transmitter connects from the announced port to the peer, a
// listener of our own that sees where the connection comes from.
TEST(TcpTransmiter, ActiveModeConnectsFromTheAnnouncedPort)
{
    SockCalls peerCalls;
    CListenSvr* peer = CListenSvr::create();
    ASSERT_EQ(peer->init(1, 0, "127.0.0.1", Json::Value()), 0);
    ASSERT_EQ(peer->start(procOf(peerCalls), nullptr, 0), 0);
    Tessel::CSockAddrStorage peerAddr;
    ASSERT_EQ(peer->getLocalAddr(peerAddr), 0);

    unsigned short base = freeTcpPortBlock(2);
    ASSERT_NE(base, 0);
    Transmiter t(CTcpTransmiter::modeActive);
    int port = t->init(1, "127.0.0.1", base, base + 1, Json::Value());
    ASSERT_EQ(port, base);
    SockCalls calls;
    EXPECT_EQ(t->start(procOf(calls), nullptr, peerAddr.GetPort()), -1);
    ASSERT_EQ(t->start(procOf(calls), "127.0.0.1", peerAddr.GetPort()), 0);
    ASSERT_TRUE(waitFor([&] { return calls.count() == 1 && peerCalls.count() == 1; }));
    ASSERT_TRUE(calls.at(0).sock);
    Tessel::CSockAddrStorage from;
    ASSERT_EQ(peerCalls.at(0).sock->GetRemoteAddr(from), 0);
    EXPECT_EQ(from.GetPort(), port);

    // Media goes through.
    auto* out = dynamic_cast<Tessel::CSockStream*>(calls.at(0).sock.get());
    auto* in = dynamic_cast<Tessel::CSockStream*>(peerCalls.at(0).sock.get());
    ASSERT_TRUE(out && in);
    ASSERT_EQ(out->Send_n("rtp", 3, 5000000), 3);
    std::string got;
    char buf[8];
    EXPECT_TRUE(waitFor([&] {
        int n = in->Recv(buf, sizeof(buf));
        if (n > 0)
            got.append(buf, size_t(n));
        return got == "rtp";
    }));
    EXPECT_EQ(t->stop(), 0);
    peer->stop();
}
