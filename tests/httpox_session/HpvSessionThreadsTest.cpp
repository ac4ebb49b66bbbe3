// A private HTTP session is called from several threads: its channel's
// (requests), its source's (the SDP that answers the first PLAY), the
// manager's (destroy) and its reactor's (handle_close, which deletes it).
// A session's end while its channel is still inside a callback into it,
// and requests that a client sends behind its first PLAY while the source
// answers it.
#include "../multicast/FakeLiveSource.h"

#include "Corsa/PrintLog.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/HttpOx/Server/HpvSessionManager.h"
#include "Http/HttpOx/Server/HpvSvr.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace Ostrel::Flumen;

namespace {

// Tells when the reactor has deleted it.
class CWatchedSession : public CHttpOxSession {
public:
    CWatchedSession(IHttpOxSessionManager* manager, std::mutex& mutex, std::condition_variable& cond, bool& deleted)
        : CHttpOxSession(manager), m_mutex(mutex), m_cond(cond), m_deleted(deleted)
    {
    }
    int handle_close(Tessel::CNetHandler* handler) override
    {
        std::mutex& mutex = m_mutex;
        std::condition_variable& cond = m_cond;
        bool& deleted = m_deleted;
        const int r = CHttpOxSession::handle_close(handler); // deletes this
        std::lock_guard<std::mutex> guard(mutex);
        deleted = true;
        cond.notify_all();
        return r;
    }

private:
    std::mutex& m_mutex;
    std::condition_variable& m_cond;
    bool& m_deleted;
};

// A manager with no limits and nothing to record: only how it collects differs.
class CNoLimitManager : public IHttpOxSessionManager {
public:
    int getSessionCount(int) override { return 0; }
    bool upSessionCount(int) override { return true; }
    bool downSessionCount(int) override { return true; }
    void notifyClose(IHttpOxManagedSession*, unsigned int) override {}
    int recordExitedFlow(IHttpOxManagedSession*) override { return 0; }
    int preemptOtherSessions(IHttpOxManagedSession*) override { return 0; }
};

// A manager that destroys a session as soon as it is collected, from a
// thread of its own, and meanwhile watches from inside the collect call
// (the session's own callback) whether the session is deleted under it.
class CEagerManager : public CNoLimitManager {
public:
    int collect(IHttpOxManagedSession* session, Memory::TSharedPtr<Tessel::CSock>) override
    {
        destroyer = std::thread([session] { session->destroy(); });
        std::unique_lock<std::mutex> lock(mutex);
        deletedInsideCallback = cond.wait_for(lock, std::chrono::milliseconds(300), [this] { return deleted; });
        collected = true;
        return 0;
    }

    std::mutex mutex;
    std::condition_variable cond;
    bool deleted = false;
    bool deletedInsideCallback = false;
    bool collected = false;
    std::thread destroyer;
};

// A session on one end of a socket pair, under manager; the test is the
// client at the other end and holds the session's socket until its round
// ends (declared before the manager, so that it outlives it).
struct PairSession {
    Memory::TSharedPtr<Tessel::CSock> sock;
    CWatchedSession* session = nullptr;
    int client = -1;
};

template <class Manager>
void openPairSession(Manager& manager, const HttpOxSvrConfig& config, PairSession& pair)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    pair.client = fds[1];
    auto stream = std::make_shared<Tessel::CSockStream>();
    ASSERT_EQ(stream->Attach(fds[0], true), 0);
    pair.sock = stream;
    pair.session = new CWatchedSession(&manager, manager.mutex, manager.cond, manager.deleted);
    ASSERT_EQ(pair.session->init(pair.sock, config, nullptr, 0, nullptr), 0);
}

} // namespace

TEST(HpvSessionThreads, DestroyWaitsForTheChannelCallbackThatEndedTheSession)
{
    HttpOxSvrConfig config;
    config.m_url_pro = HttpOxUrlProc(&CHttpOxSvrImpl::UrlProc);
    config.m_auth_type = HttpOxAuthType::none;
    // Several sessions, so that the channel's thread and the session's own
    // differ for some (a reactor thread runs one callback at a time).
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        PairSession pair;
        CEagerManager manager;
        ASSERT_NO_FATAL_FAILURE(openPairSession(manager, config, pair));
        const int client = pair.client;
        // A URL no map knows: refused with 400, the session ends on the
        // channel's thread inside the request's callback.
        const std::string request = "GET /nothing/here HTTP/1.1\r\nCseq: 1\r\n\r\n";
        ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        {
            std::unique_lock<std::mutex> lock(manager.mutex);
            EXPECT_TRUE(manager.cond.wait_for(lock, std::chrono::seconds(10), [&] { return manager.deleted; }));
            EXPECT_TRUE(manager.collected);
            EXPECT_FALSE(manager.deletedInsideCallback);
        }
        if (manager.destroyer.joinable())
            manager.destroyer.join();
        close(client);
    }
}

namespace {

// Collects; the test destroys the session once it has ended.
class CPlainManager : public CNoLimitManager {
public:
    int collect(IHttpOxManagedSession*, Memory::TSharedPtr<Tessel::CSock>) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        collected = true;
        cond.notify_all();
        return 0;
    }

    std::mutex mutex;
    std::condition_variable cond;
    bool collected = false;
    bool deleted = false;
};

} // namespace

namespace {

// The source answers the first PLAY on its own thread while the channel's
// thread goes on with the KEEPALIVEs behind it and the client's end of its
// stream ends the session; destroyed once collected, after the source's
// answer or at once. Each round's session is deleted by its reactor.
void runFirstPlayRounds(bool waitForAnswer)
{
    registerUnicastMediaSessionFactory();
    MulticastTest::CFakeSourceFactory sources;
    sources.sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\n"
                  "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
    sources.speed = 0;
    sources.loop = false;
    HttpOxSvrConfig config;
    config.m_url_pro = HttpOxUrlProc(&CHttpOxSvrImpl::UrlProc);
    config.m_auth_type = HttpOxAuthType::none;
    config.liveSourceCreate = sources.proc();
    // Logging at every step spreads the two threads' work apart.
    const int level = Corsa::CPrintLog::getLevel();
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    for (int round = 0; round < 200 && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE(round);
        PairSession pair;
        CPlainManager manager;
        ASSERT_NO_FATAL_FAILURE(openPairSession(manager, config, pair));
        CWatchedSession* session = pair.session;
        const int client = pair.client;
        std::string requests = "GET /live/realmonitor.rtpxav?channel=1&subtype=0 HTTP/1.1\r\nCseq: 1\r\n\r\n";
        for (int i = 0; i < 4; ++i) {
            // URLs of growing length, so that each one takes new memory.
            requests += "GET /live/realmonitor.xav?channel=1&subtype=0&method=2&pad=" + std::string(20 + 8 * i, 'p') +
                        " HTTP/1.1\r\nCseq: " + std::to_string(i + 2) + "\r\n\r\n";
        }
        ASSERT_EQ(send(client, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
        // The end of the client's stream ends the session.
        shutdown(client, SHUT_WR);
        {
            std::unique_lock<std::mutex> lock(manager.mutex);
            ASSERT_TRUE(manager.cond.wait_for(lock, std::chrono::seconds(10), [&] { return manager.collected; }));
        }
        const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitForAnswer && sources.counters.sdpAnswered.load() < sources.counters.created.load() &&
               std::chrono::steady_clock::now() < answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session->destroy();
        {
            std::unique_lock<std::mutex> lock(manager.mutex);
            ASSERT_TRUE(manager.cond.wait_for(lock, std::chrono::seconds(10), [&] { return manager.deleted; }));
        }
        std::string replies;
        char buffer[4096];
        for (ssize_t n; (n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            replies.append(buffer, static_cast<size_t>(n));
        // The first reply carries the SDP; a session destroyed before the
        // answer may have said nothing, but never anything else first.
        if (waitForAnswer || !replies.empty()) {
            EXPECT_EQ(replies.rfind("HTTP/1.1 200", 0), 0u) << replies.substr(0, 200);
        }
        close(client);
    }
    Corsa::CPrintLog::setLevel(level);
}

} // namespace

// The source answers the first PLAY on its own thread at once, while the
// channel's thread goes on with the KEEPALIVEs behind it, each of which
// maps its URL again. Without care the reply reads a URL being replaced
// (a use after free that AddressSanitizer reports). The server's manager
// destroys a collected session some ticks later, by when the source's
// answer to the first PLAY is over; a destroy inside that answer is the
// next test's.
TEST(HpvSessionThreads, RequestsBehindTheFirstPlayWhileItsSdpIsAnswered)
{
    runFirstPlayRounds(true);
}

// Destroyed right after it is collected, while the source may still be
// answering the first PLAY inside the media session: destroy waits for that
// answer before the media session goes (without it the answer reads a null
// or deleted media session), and the reactor deletes the session only after.
TEST(HpvSessionThreads, DestroyRightAfterCollectWhileTheFirstPlayIsAnswered)
{
    runFirstPlayRounds(false);
}
