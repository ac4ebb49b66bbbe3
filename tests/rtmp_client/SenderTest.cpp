// The blocking sender: StartStream's result against nginx, a server that
// never answers and an application nginx refuses; Destory while it waits.
#include "RtmpClientTestSupport.h"

#include "Flumen/IRtmpClient.h"
#include "Rtmp/Client/RtmpSender.h"
#include "support/MissingPeer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace RtmpClientTest;
using namespace Ostrel::Flumen;

namespace {

// Drives the blocking sender through its public calls and judges it by return values, elapsed time
// and the events it raises. makeSender ties a new client to an Events record, and the tests then
// start it against nginx or against a CDeafPort. The record is filled through onEvent while the
// test's own thread polls it, so the mutex guards the list during a running stream. A record is
// bound by address and has to outlive its client, which is why the tests declare it first and end
// with Destory.
struct Events {
    void onEvent(int a, int b)
    {
        std::lock_guard<std::mutex> g(m);
        calls.emplace_back(a, b);
    }
    std::mutex m;
    std::vector<std::pair<int, int>> calls;
};

// A loopback port whose listener never accepts and whose queue is full, so
// further connection attempts get no answer. Closed with the object.
class CDeafPort {
public:
    CDeafPort()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is still zero here, so bind lets the system choose a free one
        // and getsockname reads it back. If a call fails, m_port stays -1, which the tests catch
        // by asserting a port above 0.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 0) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // On Linux a backlog of 0 still admits one finished connection, so a single filler might
        // not be enough; four leave no room for the client under test.
        for (int& fd : m_fill) {
            // Non-blocking, because a blocking connect would hang the constructor as soon as the
            // queue is full. The results are ignored: an attempt left pending is what is wanted.
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    ~CDeafPort()
    {
        // After an early return these are still -1, and close then just fails with EBADF.
        for (int fd : m_fill)
            ::close(fd);
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = -1;
    int m_fill[4] = {-1, -1, -1, -1};
};

// Returns null when Create refuses the arguments, so callers assert on the result before using it.
IRtmpClient* makeSender(int port, const char* path, Events& events)
{
    initFlumenRtmpPushClientComponent();
    IRtmpClient* client = IRtmpClient::Create("127.0.0.1", port, path, IRtmpClient::RtmpPublish);
    if (client)
        client->AttachEvent(IRtmpClient::EventProc(&Events::onEvent, &events));
    return client;
}

} // namespace

TEST(RtmpSender, CreateBuildsTheUrl)
{
    struct Case {
        const char* host;
        int port;
        const char* path;
        int method;
        const char* url; // null: no object
    };
    const std::string longPath(300, 'p');
    // Port 0 becomes 1935 in the URL, while 554 is kept as given. The last three cases each spoil
    // one argument: the method, the path, then the host.
    const Case cases[] = {
        {"10.0.0.1", 0, "live/cam1", 0, "rtmp://10.0.0.1:1935/live/cam1"},
        {"10.0.0.1", 554, "live/cam1", 0, "rtmp://10.0.0.1:554/live/cam1"},
        {"10.0.0.1", 554, "live/cam1", 1, nullptr},
        {"10.0.0.1", 554, nullptr, 0, nullptr},
        {nullptr, 554, "live", 0, nullptr},
    };
    for (const Case& c : cases) {
        // The method is held as an int and cast, so that the table can also pass a value that
        // Create refuses.
        IRtmpClient* client =
            IRtmpClient::Create(c.host, c.port, c.path, static_cast<IRtmpClient::RTMP_METHODS>(c.method));
        if (!c.url) {
            EXPECT_EQ(client, nullptr);
            continue;
        }
        ASSERT_NE(client, nullptr);
        EXPECT_STREQ(static_cast<CRtmpSender*>(client)->url(), c.url);
        EXPECT_EQ(client->Destory(), 0);
    }
    IRtmpClient* cut = IRtmpClient::Create("10.0.0.1", 1935, longPath.c_str(), IRtmpClient::RtmpPublish);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::strlen(static_cast<CRtmpSender*>(cut)->url()), 255u);
    EXPECT_EQ(cut->Destory(), 0);
}

// The client comes straight from Create, not from makeSender, so no event procedure is attached
// and StartStream must refuse.
TEST(RtmpSender, StartStreamNeedsAnEventProcedureAndMediaNeedAStart)
{
    IRtmpClient* client = IRtmpClient::Create("127.0.0.1", 1, "live/s", IRtmpClient::RtmpPublish);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->StartStream(), -1);
    EXPECT_EQ(client->AddMedia(RtmpPushMedia::video, nullptr), -1);
    // The reactor may delete the sender as soon as Destory has returned, so
    // the object is not touched again.
    EXPECT_EQ(client->Destory(), 0);
}

TEST(RtmpSender, StartStreamAgainstNginx)
{
    if (!nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "nginx or its modules missing";
    TestSupport::CTempFolder dir("rtmp-sender");
    CNginx nginx(dir, "application live { live on; }");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    Events events;
    IRtmpClient* client = makeSender(nginx.port(), "live/s", events);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->StartStream(), 0) << nginx.log();
    // The same call returns -1 on a sender that has not started.
    EXPECT_EQ(client->AddMedia(RtmpPushMedia::video, nullptr), 0);
    uint8_t stats[40] = {};
    EXPECT_EQ(client->GetStatisticInfo(StatisticFlow, stats, sizeof stats), 0);
    // A buffer of 8 bytes is too small for the flow statistics and must be refused, where 40 bytes
    // were accepted.
    EXPECT_EQ(client->GetStatisticInfo(StatisticFlow, stats, 8), -1);
    // nginx drops the connection: the started stream fails once.
    nginx.stop();
    const auto start = Clock::now();
    // Polls for up to 10 s and holds the lock only for the look at the list, so that onEvent can
    // get in between.
    while (msSince(start) < 10000) {
        {
            std::lock_guard<std::mutex> g(events.m);
            if (!events.calls.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard<std::mutex> g(events.m);
        // The size is asserted first because the next line indexes the list.
        ASSERT_EQ(events.calls.size(), 1u);
        EXPECT_EQ(events.calls[0], std::make_pair(0, 0));
    }
    EXPECT_EQ(client->Destory(), 0);

    // An application nginx does not have ends the attempt at once.
    CNginx again(dir, "application live { live on; }");
    ASSERT_TRUE(again.ready()) << again.log();
    Events none;
    IRtmpClient* refused = makeSender(again.port(), "nosuchapp/s", none);
    ASSERT_NE(refused, nullptr);
    const auto t0 = Clock::now();
    EXPECT_EQ(refused->StartStream(), -1);
    // Well below the 4.5 s that an unanswered connect takes at least, so the refusal itself must
    // have ended the wait.
    EXPECT_LT(msSince(t0), 3000);
    // A start that fails is told by the return value alone; no event comes on top of it.
    EXPECT_TRUE(none.calls.empty());
    EXPECT_EQ(refused->Destory(), 0);
}

TEST(RtmpSender, ServerThatNeverAnswersEndsTheWaitAfterTheConnectTimeOut)
{
    CDeafPort deaf;
    ASSERT_GT(deaf.port(), 0);
    Events events;
    IRtmpClient* client = makeSender(deaf.port(), "live/s", events);
    ASSERT_NE(client, nullptr);
    const auto t0 = Clock::now();
    EXPECT_EQ(client->StartStream(), -1);
    const long ms = msSince(t0);
    // The lower bound shows that StartStream really waited, the upper one that it gave up by
    // itself.
    EXPECT_GE(ms, 4500);
    EXPECT_LT(ms, 12000);
    EXPECT_EQ(client->Destory(), 0);
    EXPECT_TRUE(events.calls.empty());
}

TEST(RtmpSender, DestoryFromAnotherThreadEndsTheWait)
{
    CDeafPort deaf;
    ASSERT_GT(deaf.port(), 0);
    Events events;
    IRtmpClient* client = makeSender(deaf.port(), "live/s", events);
    ASSERT_NE(client, nullptr);
    // Starts at a value other than the expected -1, so the check below proves that StartStream
    // returned and stored its result.
    std::atomic<int> result{1};
    std::thread waiter([&] { result = client->StartStream(); });
    // The waiter has entered StartStream once the client's connection is
    // under way; a Destory before that is also a valid end of the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    EXPECT_EQ(client->Destory(), 0);
    // The join comes before result is read and before the locals captured by reference go away.
    waiter.join();
    EXPECT_EQ(result.load(), -1);
    // About 0.3 s of the wait has passed at t0, so running to the connect time out would take some
    // 4.2 s more; under 3 s means Destory cut it short.
    EXPECT_LT(msSince(t0), 3000);
}
