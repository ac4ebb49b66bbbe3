// Admission of the private HTTP server under a flood of refused requests:
// the server component with its real connection manager and sessions, a
// Digest login against the sample host's accounts, a fake live source, the
// project's protocol client (scripts/httpox-play.py) as the players, and
// raw sockets from many loopback addresses as the flood.
#include "HttpOxClipFixture.h"
#include "HttpOxPlayClient.h"
#include "support/LoopbackConnect.h"
#include "support/WaitUntil.h"

#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/Server/HpvSvrManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;
using namespace std::chrono_literals;

namespace {

using HttpOxTest::livePath;
using TestSupport::waitUntil;

// A TCP connection to 127.0.0.1:port from the given loopback address; -1 failed.
int connectFrom(const std::string& source, int port)
{
    return TestSupport::connectFromAddress(source, port, std::chrono::seconds(10));
}

// The status of the reply head fd receives; 0 when none came.
int replyStatus(int fd)
{
    std::string bytes;
    char buffer[2048];
    while (bytes.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(bytes.c_str() + 9) : 0;
}

// Workers that send whole requests without a login, each from the next of
// 127.0.0.2-250, read the reply and close: three of four ask for a stream
// (a 401 challenge), one for no stream at all (a 400). Each worker sends
// five a second.
class CRefusedFlood {
public:
    CRefusedFlood(int port, int workers) : m_port(port)
    {
        for (int i = 0; i < workers; ++i) {
            m_threads.emplace_back([this, i, workers] { run(i, workers); });
        }
    }
    ~CRefusedFlood()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
    }
    int sent() const { return m_sent.load(); }
    std::map<int, int> statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }

private:
    void run(int worker, int workers)
    {
        for (int n = worker; !m_stop; n += workers) {
            const std::string source = "127.0.0." + std::to_string(2 + n % 249);
            const std::string path = n % 4 == 3 ? "/nothing/here" : livePath;
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: a\r\nCseq: 1\r\n\r\n";
            int status = -1;
            const int fd = connectFrom(source, m_port);
            if (fd >= 0) {
                status = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(request.size())
                             ? replyStatus(fd)
                             : 0;
                ::close(fd);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_statuses[status];
            }
            ++m_sent;
            // The load's pace, not a wait for anything.
            std::this_thread::sleep_for(200ms);
        }
    }

    int m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::mutex m_mutex;
    std::map<int, int> m_statuses;
    std::vector<std::thread> m_threads;
};

class HttpOxAdmission : public HttpOxTest::HttpOxClipTest {
protected:
    void SetUp() override
    {
        HttpOxClipTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startComponent(true, 0, m_port);
    }
    void TearDown() override
    {
        stopComponent();
        EXPECT_TRUE(waitUntil([&] { return m_source.counters.alive.load() == 0; }, 10s)) << "sources left";
    }
    CHttpOxSvrManager* manager() { return CHttpOxSvr::instance().impl()->manager(); }

    int m_port = 0;
};

// Eight workers flood the server with requests that are only refused, 40 a
// second from 249 addresses, so that far more ended sessions wait for their
// tick than there are session places. Players that log in, started in turn
// while the flood goes on, each get their media; the flood itself is never
// told the server is full.
TEST_F(HttpOxAdmission, RefusedFloodLeavesLoggedInPlayersTheirPlaces)
{
    const int places = HttpOxMaxConnsConfig().sessions;
    CRefusedFlood flood(m_port, 8);
    // Twice the places waiting to be destroyed: the flood is at full weight.
    ASSERT_TRUE(waitUntil([&] { return manager()->collectCount() > static_cast<size_t>(2 * places); }, 20s))
        << manager()->collectCount() << " ended sessions after " << flood.sent() << " requests";
    const int players = 4;
    // A player's turn: 160 flood requests (four seconds of it) after the previous one got its media.
    const int requestsBetweenPlayers = 160;
    for (int i = 0; i < players; ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        const int floodBefore = flood.sent();
        TestSupport::PlayResult r = TestSupport::runClient(
            m_port, livePath, {"--user", "admin", "--password", "s3cret!pw", "--steps", "frames:40,stop"});
        const Json::Value& replies = r.report["replies"];
        ASSERT_GE(replies.size(), 2u) << r.output;
        EXPECT_EQ(replies[0]["status"].asInt(), 401) << r.output;
        EXPECT_EQ(replies[1]["status"].asInt(), 200) << r.output;
        EXPECT_GE(r.report["frames"].asInt(), 40) << r.output;
        EXPECT_GT(manager()->collectCount(), static_cast<size_t>(places)) << "the flood went on meanwhile";
        if (i + 1 < players) {
            ASSERT_TRUE(waitUntil([&] { return flood.sent() - floodBefore >= requestsBetweenPlayers; }, 30s));
        }
    }
    const std::map<int, int> statuses = flood.statuses();
    std::string tally;
    for (const auto& [status, count] : statuses) tally += std::to_string(status) + ":" + std::to_string(count) + " ";
    RecordProperty("flood", tally);
    for (const auto& [status, count] : statuses) {
        EXPECT_TRUE(status == 401 || status == 400) << "every flood request is refused by its own reply: " << tally;
    }
    EXPECT_GT(statuses.count(401) ? statuses.at(401) : 0, 0) << tally;
    EXPECT_GT(statuses.count(400) ? statuses.at(400) : 0, 0) << tally;
}

} // namespace
