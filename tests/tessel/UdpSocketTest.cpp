#include "support/MissingPeer.h"
#include "TesselTestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TesselTest;
using namespace Tessel;

TEST(UdpSocket, DatagramsThroughReactorWithSenderAddress)
{
    int fdsBefore = baselineFdCount();
    {
        CSockDgram rx, tx;
        ASSERT_EQ(rx.Open("127.0.0.1", 0), 0);
        ASSERT_EQ(tx.Open(CSockAddrStorage("127.0.0.1", 0)), 0);
        EXPECT_EQ(rx.GetType(), CSock::SOCK_TYPE_UDP);
        EXPECT_GE(rx.GetHandle(), 3);
        FuncHandler h;
        std::mutex m;
        std::vector<std::string> got;
        CSockAddrStorage from;
        h.onInput = [&](int) {
            char b[2048];
            CSockAddrStorage f;
            int n;
            while ((n = rx.Recv(b, sizeof(b), f)) > 0) {
                std::lock_guard<std::mutex> l(m);
                got.emplace_back(b, static_cast<size_t>(n));
                from = f;
            }
        };
        ASSERT_EQ(h.RegisterSock(&rx, 0x805, 0), 0);
        CSockAddrStorage dst("127.0.0.1", localPort(rx));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(tx.SendTo("dgram", 5, dst), 5);
        ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> l(m); return got.size() == 3; }));
        {
            std::lock_guard<std::mutex> l(m);
            EXPECT_EQ(got[0], "dgram");
            EXPECT_EQ(from.GetPort(), localPort(tx));
        }
        // Connected form.
        ASSERT_EQ(tx.SetRemote(dst), 0);
        ASSERT_EQ(tx.Send("x", 1), 1);
        ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> l(m); return got.size() == 4; }));
        char b[8];
        EXPECT_EQ(rx.Recv(b, sizeof(b)), 0); // nothing waiting
        h.RemoveSock(&rx);
    }
    EXPECT_TRUE(fdCountReturnsTo(fdsBefore));
}

TEST(UdpSocket, BindWithoutReuseIsExclusiveAndObjectsReopen)
{
    CSockDgram a;
    ASSERT_EQ(a.Open("127.0.0.1", 0), 0);
    unsigned short port = localPort(a);
    CSockDgram b;
    EXPECT_LT(b.Open("127.0.0.1", port), 0);
    EXPECT_LT(b.Open("127.0.0.1", port, true), 0); // a holds it exclusively
    EXPECT_LT(b.Open(nullptr, 0), 0);
    EXPECT_LT(b.Open("not an address at all", 0), 0);
    // Reopen in place after failures and after a close.
    ASSERT_EQ(b.Open("127.0.0.1", 0), 0);
    b.Close();
    ASSERT_EQ(b.Open("127.0.0.1", 0), 0);
    // Two reuse sockets may share a port (shared RTC port + per-peer sockets).
    CSockDgram r1, r2;
    ASSERT_EQ(r1.Open("127.0.0.1", 0, true), 0);
    EXPECT_EQ(r2.Open("127.0.0.1", localPort(r1), true), 0);
}

namespace {

// A socket of another program that asks for address reuse, as a second
// host of ours did: 0 when it bound the port, else errno.
int foreignReuseBind(const char* ip, unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return errno;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

// A unicast port held with reuse (the WebRTC media port) is this process's:
// no other program gets it, with or without reuse, before or after this
// process opened a connected socket beside it; a probe of ours skips it.
// Receivers of one multicast group on this machine all bind its port.
TEST(UdpSocket, UnicastPortIsExclusiveWhileGroupMembersShare)
{
    CSockDgram listener;
    ASSERT_EQ(listener.Open("0.0.0.0", 0, true), 0);
    const unsigned short port = localPort(listener);
    EXPECT_EQ(foreignReuseBind("0.0.0.0", port), EADDRINUSE);
    EXPECT_EQ(foreignReuseBind("127.0.0.1", port), EADDRINUSE);
    CSockDgram probe;
    EXPECT_LT(probe.Open("0.0.0.0", port), 0);
    {
        CSockDgram perPeer;
        ASSERT_EQ(perPeer.Open("127.0.0.1", port, true), 0);
        EXPECT_EQ(foreignReuseBind("127.0.0.1", port), EADDRINUSE);
    }
    listener.Close();
    // Once closed, the port is free again for anyone.
    EXPECT_EQ(foreignReuseBind("0.0.0.0", port), 0);
    // A port taken first by another program is refused to a reuse open too.
    CSockDgram other;
    ASSERT_EQ(other.Open("0.0.0.0", 0), 0);
    CSockDgram late;
    EXPECT_LT(late.Open("0.0.0.0", localPort(other), true), 0);

    const char* group = "239.255.42.98";
    CSockDgram spare;
    ASSERT_EQ(spare.Open("0.0.0.0", 0), 0);
    const unsigned short groupPort = localPort(spare);
    spare.Close();
    {
        // A group's sender on a wildcard shares the group's port with the
        // receivers of this machine.
        CSockDgram sender;
        ASSERT_EQ(sender.Open("0.0.0.0", groupPort, true, true), 0);
        EXPECT_EQ(foreignReuseBind("0.0.0.0", groupPort), 0);
    }
    CSockDgram first;
    if (first.Open(group, groupPort, true) != 0)
        FLUMEN_SKIP_OR_FAIL() << "this host cannot join a multicast group";
    CSockDgram second;
    EXPECT_EQ(second.Open(group, groupPort, true), 0);
    EXPECT_EQ(foreignReuseBind(group, groupPort), 0) << "another program's receiver of the group";
}

TEST(UdpSocket, IPv6Datagrams)
{
    CSockDgram rx, tx;
    if (rx.Open("::1", 0) != 0)
        GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_EQ(tx.Open("::1", 0), 0);
    ASSERT_EQ(tx.SendTo("six", 3, CSockAddrStorage("::1", localPort(rx))), 3);
    char b[16];
    int n = 0;
    ASSERT_TRUE(waitFor([&] { n = rx.Recv(b, sizeof(b)); return n != 0; }));
    EXPECT_EQ(n, 3);
}

TEST(UdpSocket, MulticastGroupOverLoopback)
{
    const char* group = "239.255.42.99";
    CSockDgram rx;
    // Port 0 cannot be shared; take a free port first and reuse it for the group.
    CSockDgram probe;
    ASSERT_EQ(probe.Open("0.0.0.0", 0), 0);
    unsigned short port = localPort(probe);
    probe.Close();
    if (rx.Open(group, port, true) != 0)
        FLUMEN_SKIP_OR_FAIL() << "this host cannot join a multicast group";
    // Also listen on the loopback interface, where the test sends.
    rx.JoinGroup(CSockAddrStorage(group, port), 0x7f000001);
    CSockDgram tx;
    ASSERT_EQ(tx.Open("127.0.0.1", 0), 0);
    ASSERT_EQ(tx.SetMulticastTTL(1), 0);
    ASSERT_EQ(tx.SetMulticastLoop(true), 0);
    ASSERT_EQ(tx.SetMulticastIf(0x7f000001), 0);
    if (tx.SendTo("group", 5, CSockAddrStorage(group, port)) != 5)
        FLUMEN_SKIP_OR_FAIL() << "no multicast route over loopback";
    char b[16];
    int n = 0;
    bool arrived = waitFor([&] { n = rx.Recv(b, sizeof(b)); return n > 0; }, 2000);
    if (!arrived)
        FLUMEN_SKIP_OR_FAIL() << "multicast over loopback is not routed here";
    EXPECT_EQ(std::string(b, static_cast<size_t>(n)), "group");
}

// A frame's datagrams in one call: more than one batch of them, connected
// and addressed, through the kernel's batch call (with runs of equal
// datagrams lying one after the other sent segmented, or not), and
// through the one-send path taken where the kernel lacks it. Each arrives
// whole and in order.
TEST(UdpSocket, BatchSendKeepsEveryDatagramInOrder)
{
    struct Case {
        bool batchCall;
        bool segmented;
        bool connected;
    };
    const bool batchBefore = CSockDgram::BatchCall();
    const bool segmentedBefore = CSockDgram::SegmentedSend();
    for (const Case c : {Case{true, true, true}, Case{true, true, false}, Case{true, false, true},
                         Case{false, false, true}, Case{false, false, false}}) {
        SCOPED_TRACE(std::string(c.batchCall ? "batch call" : "one send each") + (c.segmented ? ", segmented" : "") +
                     (c.connected ? ", connected" : ""));
        CSockDgram::SetBatchCall(c.batchCall);
        CSockDgram::SetSegmentedSend(c.segmented);
        CSockDgram rx, tx;
        ASSERT_EQ(rx.Open("127.0.0.1", 0), 0);
        ASSERT_EQ(tx.Open(CSockAddrStorage("127.0.0.1", 0)), 0);
        CSockAddrStorage dst("127.0.0.1", localPort(rx));
        if (c.connected) {
            ASSERT_EQ(tx.SetRemote(dst), 0);
        }
        // Frames of nine equal packets and a shorter last one, all in one
        // buffer as a protected frame is, then a few scattered ones.
        std::vector<size_t> sizes;
        for (int frame = 0; frame < 8; ++frame) {
            sizes.insert(sizes.end(), 9, 1200);
            sizes.push_back(300 + 7 * static_cast<size_t>(frame));
        }
        std::string buffer;
        std::vector<std::string> sent;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string d = "datagram " + std::to_string(i);
            d.resize(sizes[i], static_cast<char>('a' + i % 26));
            sent.push_back(d);
            buffer += d;
        }
        std::vector<CSockDgram::Datagram> datagrams;
        size_t at = 0;
        for (const std::string& d : sent) {
            datagrams.push_back({buffer.data() + at, d.size()});
            at += d.size();
        }
        for (size_t i = 0; i < 5; ++i) {
            sent.push_back("scattered " + std::to_string(i) + std::string(i, '.'));
        }
        for (size_t i = sizes.size(); i < sent.size(); ++i) datagrams.push_back({sent[i].data(), sent[i].size()});
        ASSERT_GT(datagrams.size(), CSockDgram::batchLimit);
        ASSERT_EQ(tx.SendBatch(datagrams.data(), datagrams.size(), c.connected ? nullptr : &dst),
                  int(datagrams.size()));
        std::vector<std::string> got;
        char b[2048];
        int n;
        ASSERT_TRUE(waitFor([&] {
            while ((n = rx.Recv(b, sizeof(b))) > 0) got.emplace_back(b, static_cast<size_t>(n));
            return got.size() >= sent.size();
        }));
        EXPECT_EQ(got, sent);
        // Nothing to send, a closed socket, an unusable address.
        EXPECT_EQ(tx.SendBatch(datagrams.data(), 0, nullptr), 0);
        CSockAddrStorage none;
        EXPECT_EQ(tx.SendBatch(datagrams.data(), 1, &none), -1);
        tx.Close();
        EXPECT_EQ(tx.SendBatch(datagrams.data(), 1, nullptr), -1);
    }
    CSockDgram::SetBatchCall(batchBefore);
    CSockDgram::SetSegmentedSend(segmentedBefore);
}
