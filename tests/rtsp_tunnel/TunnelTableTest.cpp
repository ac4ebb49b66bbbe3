// The pairing table on its own: which hand-overs it takes, the answer to a
// GET, and how long a GET waits for its POST.
#include "Rtsp/Server/RtspOverHttpSessionManager.h"

#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Ostrel::Flumen::CRtspOverHttpSessionManager;

namespace {

// Drives the table that joins the GET and POST halves of a tunnel, using real loopback sockets.
// The fixture listens on a local port, connection() makes a socket pair and keeps the client end,
// and handOver() passes the server end to the table together with the request text. The tests then
// look at the return value, the table's counts and what the client end receives. The table works
// on its own after a hand-over, so changes that come later are polled for with this helper and not
// checked at once.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    return TestSupport::waitUntil(done, limit);
}

// The cookie is the key that ties a POST to its GET. The closing blank line makes the header
// complete, which the table demands.
std::string tunnelRequest(const char* method, const char* cookie)
{
    return std::string(method) + " /cam HTTP/1.0\r\nx-sessioncookie: " + cookie +
           "\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n";
}

class TunnelTable : public testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so parallel runs don't collide; the chosen
        // address is then read back for the clients.
        ASSERT_EQ(m_listener.Open(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
        m_listener.GetLocalAddr(m_address);
        m_table = new CRtspOverHttpSessionManager(0, nullptr, 50000);
    }
    void TearDown() override { m_table->Close(); }

    // A server-side socket whose client end is kept in m_clients.
    Memory::TSharedPtr<Tessel::CSockStream> connection()
    {
        auto client = std::make_shared<Tessel::CSockStream>();
        auto server = std::make_shared<Tessel::CSockStream>();
        // Connecting before accepting works on one thread, because the system completes the
        // connection while it waits in the listener's queue.
        if (client->ConnectEx(m_address, true, 5000) < 0 || m_listener.Accept(*server) != 0) {
            return {};
        }
        // Only successful pairs are stored, so index i in the other helpers is the i-th connection
        // that worked, counted from 0.
        m_clients.push_back(client);
        return server;
    }
    int handOver(const Memory::TSharedPtr<Tessel::CSockStream>& socket, const std::string& text)
    {
        return m_table->addNewConnect(socket, text.data(), static_cast<int>(text.size()), nullptr);
    }
    // What client i has received so far (waits a little for the first byte).
    std::string received(size_t i)
    {
        std::string text;
        char buffer[1024];
        waitUntil([&] {
            const int n = m_clients[i]->Recv(buffer, sizeof(buffer));
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
            }
            // Stops at the end of the header or when the connection fails. Whatever had arrived is
            // returned either way, so a missing answer shows up as a text mismatch.
            return n < 0 || text.find("\r\n\r\n") != std::string::npos;
        }, std::chrono::seconds(5));
        return text;
    }
    bool closedByServer(size_t i)
    {
        char byte = 0;
        // This takes a byte from the stream when one is there, so a closed connection is reported
        // only after all unread data has been consumed.
        return m_clients[i]->Recv(&byte, 1) < 0;
    }

    Tessel::CSockAcceptor m_listener;
    Tessel::CSockAddrStorage m_address;
    std::vector<Memory::TSharedPtr<Tessel::CSockStream>> m_clients;
    CRtspOverHttpSessionManager* m_table = nullptr;
};

TEST_F(TunnelTable, RefusesWhatCannotOpenOrJoinATunnel)
{
    auto socket = connection();
    ASSERT_TRUE(socket);
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case breaks one condition. The first is a valid GET made too long by the 4096 extra
    // bytes, and the last is a well-formed POST whose cookie is unknown.
    const std::vector<Case> cases = {
        {"4096 bytes or more", tunnelRequest("GET", "c") + std::string(4096, 'x')},
        {"no cookie", "GET /cam HTTP/1.0\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n"},
        {"header not complete", "GET /cam HTTP/1.0\r\nx-sessioncookie: c\r\n"},
        {"another method", "PUT /cam HTTP/1.0\r\nx-sessioncookie: c\r\n\r\n"},
        {"a POST no GET waits for", tunnelRequest("POST", "nobody")},
    };
    for (const Case& c : cases) {
        // The same socket is offered every time, which works because a refused hand-over leaves no
        // tunnel behind; the count below confirms it.
        EXPECT_EQ(handOver(socket, c.text), -1) << c.name;
    }
    EXPECT_EQ(m_table->tunnelCount(), 0u);
    EXPECT_EQ(m_table->addNewConnect({}, "x", 1, nullptr), -1);
}

TEST_F(TunnelTable, AnswersAGetOnceAndRefusesASecondGetWithItsCookie)
{
    auto first = connection();
    auto second = connection();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(handOver(first, tunnelRequest("GET", "abc")), 0);
    EXPECT_EQ(received(0), "HTTP/1.0 200 OK\r\nServer: Rtsp Server/3.0\r\n"
                           "Content-Type: application/x-rtsp-tunnelled\r\n\r\n");
    // The refusal must not disturb the first GET, which is still the one waiting afterwards.
    EXPECT_EQ(handOver(second, tunnelRequest("GET", "abc")), -1);
    EXPECT_EQ(m_table->waitingCount(), 1u);
    // Bytes on a waiting GET are read and dropped; it keeps waiting.
    ASSERT_EQ(m_clients[0]->Send("noise", 5), 5);
    // Gives the table time to read the noise. Checked at once, the count could still be 1 merely
    // because the bytes had not been looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_table->waitingCount(), 1u);
}

TEST_F(TunnelTable, GetThatLosesItsClientLeavesTheTable)
{
    auto socket = connection();
    ASSERT_TRUE(socket);
    ASSERT_EQ(handOver(socket, tunnelRequest("GET", "gone")), 0);
    m_clients[0]->Close();
    // Only the client end was closed and the test still holds the server socket, so the table has
    // to notice the loss by itself.
    EXPECT_TRUE(waitUntil([&] { return m_table->tunnelCount() == 0; }));
}

TEST_F(TunnelTable, GetWaitsFiveSecondsForItsPost)
{
    auto get = connection();
    ASSERT_TRUE(get);
    // Taken before the hand-over, so the measured time covers the whole wait. The lower limit
    // leaves half a second of tolerance, and waitUntil's 15 seconds form the upper one.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(handOver(get, tunnelRequest("GET", "late")), 0);
    ASSERT_TRUE(waitUntil([&] { return m_table->tunnelCount() == 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    // The test's share of the socket has to go first, since a shared socket is not destroyed while
    // an owner remains. The polling after it reads the unanswered client's 200 reply one byte at a
    // time before the close can show.
    get.reset();
    EXPECT_TRUE(waitUntil([&] { return closedByServer(0); }));
    auto post = connection();
    ASSERT_TRUE(post);
    EXPECT_EQ(handOver(post, tunnelRequest("POST", "late")), -1) << "the cookie has gone with its GET";
}

TEST_F(TunnelTable, StopWithNothingHeldNeedsNoWait)
{
    // The result tells whether there is something to wait for: false with an empty table, true
    // further down when a GET is held.
    EXPECT_FALSE(m_table->stop(false));
    EXPECT_FALSE(m_table->stop(true));
    auto socket = connection();
    ASSERT_TRUE(socket);
    ASSERT_EQ(handOver(socket, tunnelRequest("GET", "s")), 0) << "a stop with nothing to end leaves the table open";
    EXPECT_TRUE(m_table->stop(true));
    auto other = connection();
    ASSERT_TRUE(other);
    // The cookie is new, so the refusal comes from the stop and not from a duplicate.
    EXPECT_EQ(handOver(other, tunnelRequest("GET", "t")), -1) << "refused while stopping";
}

} // namespace
