// A session's end while its channel is still inside a callback into it. A
// refused request ends the session from the channel's own thread; the
// manager may destroy it from any thread once it is collected, and the
// reactor then deletes it in handle_close. The deletion must wait until
// the channel's callback has returned.
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSession.h"
#include "Http/HttpOx/Server/HpvSessionManager.h"
#include "Http/HttpOx/Server/HpvSvr.h"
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

// A manager that destroys a session as soon as it is collected, from a
// thread of its own, and meanwhile watches from inside the collect call
// (the session's own callback) whether the session is deleted under it.
class CEagerManager : public IHttpOxSessionManager {
public:
    int collect(IHttpOxManagedSession* session, Memory::TSharedPtr<Tessel::CSock>) override
    {
        destroyer = std::thread([session] { session->destroy(); });
        std::unique_lock<std::mutex> lock(mutex);
        deletedInsideCallback = cond.wait_for(lock, std::chrono::milliseconds(300), [this] { return deleted; });
        collected = true;
        return 0;
    }
    int getSessionCount(int) override { return 0; }
    bool upSessionCount(int) override { return true; }
    bool downSessionCount(int) override { return true; }
    void notifyClose(IHttpOxManagedSession*, unsigned int) override {}
    int recordExitedFlow(IHttpOxManagedSession*) override { return 0; }
    int preemptOtherSessions(IHttpOxManagedSession*) override { return 0; }

    std::mutex mutex;
    std::condition_variable cond;
    bool deleted = false;
    bool deletedInsideCallback = false;
    bool collected = false;
    std::thread destroyer;
};

} // namespace

TEST(HpvSessionTeardown, DestroyWaitsForTheChannelCallbackThatEndedTheSession)
{
    HttpOxSvrConfig config;
    config.m_url_pro = HttpOxUrlProc(&CHttpOxSvrImpl::UrlProc);
    config.m_auth_type = HttpOxAuthType::none;
    // Several sessions, so that the channel's thread and the session's own
    // differ for some (a reactor thread runs one callback at a time).
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto stream = std::make_shared<Tessel::CSockStream>();
        ASSERT_EQ(stream->Attach(fds[0], true), 0);
        Memory::TSharedPtr<Tessel::CSock> sock = stream;
        CEagerManager manager;
        auto* session = new CWatchedSession(&manager, manager.mutex, manager.cond, manager.deleted);
        ASSERT_EQ(session->init(sock, config, nullptr, 0, nullptr), 0);
        // A URL no map knows: refused with 400, the session ends on the
        // channel's thread inside the request's callback.
        const std::string request = "GET /nothing/here HTTP/1.1\r\nCseq: 1\r\n\r\n";
        ASSERT_EQ(send(fds[1], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        {
            std::unique_lock<std::mutex> lock(manager.mutex);
            EXPECT_TRUE(manager.cond.wait_for(lock, std::chrono::seconds(10), [&] { return manager.deleted; }));
            EXPECT_TRUE(manager.collected);
            EXPECT_FALSE(manager.deletedInsideCallback);
        }
        if (manager.destroyer.joinable())
            manager.destroyer.join();
        close(fds[1]);
    }
}
