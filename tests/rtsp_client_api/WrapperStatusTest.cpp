// The wrapper's status rules and its close, driven without a server: the
// session's messages are posted to the wrapper as the session posts them.
#include "Rtsp/Client/RtspClientDefs.h"
#include "Rtsp/Client/RtspClientWrapper.h"

#include "Corsa/MediaFrame.h"
#include "support/WaitForZero.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Ostrel::Flumen;

struct MapCase {
    unsigned int message;
    uint32_t code;
    int status;
};

class WrapperStatusMap : public testing::TestWithParam<MapCase> {};

TEST_P(WrapperStatusMap, GivesTheDocumentedStatus)
{
    const MapCase& c = GetParam();
    EXPECT_EQ(getStatus(c.message, static_cast<long>(c.code)), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, WrapperStatusMap,
    testing::Values(MapCase{MSG_RTSP_FAIL, 0x110a0002, 1}, MapCase{MSG_RTSP_FAIL, 0x100901f7, 99},
                    MapCase{MSG_RTSP_FAIL, 0x110a0005, 7}, MapCase{MSG_RTSP_FAIL, 0x110a0006, 10},
                    MapCase{MSG_RTSP_FAIL, 0x110a0007, 11}, MapCase{MSG_RTSP_READY, 0, 2},
                    MapCase{MSG_RTSP_PAUSE, 0, 6}, MapCase{MSG_RTSP_PLAY, 0, 4}, MapCase{MSG_RTSP_FINISH, 0, 5},
                    MapCase{MSG_RTSP_AUTH, 0x10090229, 13}, MapCase{MSG_RTSP_AUTH, 0x10090191, 3},
                    MapCase{MSG_RTSP_USRMSG, 5, 105}, MapCase{MSG_RTSP_USRMSG, 999, 1099},
                    MapCase{MSG_RTSP_USRMSG, 1000, -1}, MapCase{MSG_RTSP_REDIRECT, 0, 14},
                    MapCase{MSG_RTSP_PAUSE_SUPPORT, 1, 8}, MapCase{MSG_RTSP_PAUSE_SUPPORT, 0, 9},
                    MapCase{MSG_RTSP_LIVE_OVER, 0, 12}, MapCase{MSG_RTSP_ENCKEY, 0, -1},
                    MapCase{MSG_RTSP_TRACEINFO, 0, -1}, MapCase{MSG_RTSP_STREAM_TIMEOUT, 0, -1},
                    MapCase{0x1007, 0, -1}));

// What the host receives, and a way to wait for the wrapper's deletion.
struct Host {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> statuses;
    std::vector<std::string> messages;
    int frames = 0;
    // Optional: the frame callback waits for this before it returns.
    std::shared_future<void> frameRelease;
    std::atomic<int> framesInside{0};
    // Optional: the state callback for status 6 waits for this, then closes.
    std::shared_future<void> pauseRelease;
    CRtspClientWrapper* closeOnPause = nullptr;

    static void onState(int status, void* user)
    {
        auto* self = static_cast<Host*>(user);
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            self->statuses.push_back(status);
            self->cond.notify_all();
        }
        if (status == 6 && self->closeOnPause) {
            self->pauseRelease.wait();
            self->closeOnPause->Close();
        }
    }
    static void onMessage(const char* text, void* user, void* r1, void* r2)
    {
        auto* self = static_cast<Host*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->messages.push_back(text);
        EXPECT_EQ(r1, nullptr);
        EXPECT_EQ(r2, nullptr);
    }
    static void onFrame(unsigned char* data, int length, void* user)
    {
        auto* self = static_cast<Host*>(user);
        ++self->framesInside;
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            ++self->frames;
            self->cond.notify_all();
        }
        if (self->frameRelease.valid())
            self->frameRelease.wait();
        --self->framesInside;
    }
    std::vector<int> waitStatuses(size_t n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> guard(mutex);
        cond.wait_for(guard, timeout, [&] { return statuses.size() >= n; });
        return statuses;
    }
    bool waitFrames(int n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, timeout, [&] { return frames >= n; });
    }
};

std::atomic<int> g_wrappersAlive{0};

// Counted until the wrapper's own destructor has run too.
class CTestWrapper : private TestSupport::CLiveCount, public CRtspClientWrapper {
public:
    explicit CTestWrapper(Host& host)
        : TestSupport::CLiveCount(g_wrappersAlive),
          CRtspClientWrapper(&Host::onFrame, &Host::onState, 0, &host, &Host::onMessage)
    {
    }

protected:
    ~CTestWrapper() override = default;
};

bool waitWrappersGone(std::chrono::milliseconds timeout)
{
    return TestSupport::waitForZero(g_wrappersAlive, timeout);
}

Corsa::CMediaFrame someFrame()
{
    Corsa::CMediaFrame frame(32);
    frame.resize(32);
    memset(frame.getBuffer(), 0, 32);
    return frame;
}

class WrapperStatus : public testing::Test {
protected:
    void SetUp() override { m_wrapper = new CTestWrapper(m_host); }
    void TearDown() override
    {
        if (m_wrapper)
            m_wrapper->Close();
        EXPECT_TRUE(waitWrappersGone(10s));
    }

    // As the session posts it: one queue per target keeps the order.
    void post(unsigned int msg, uint32_t code = 0)
    {
        ASSERT_EQ(Tessel::CNetHandler::NotifyFrom(0, m_wrapper->GetID(), msg, static_cast<long>(code)), 0);
    }
    void serverSays(const char* text) { m_wrapper->onRtspMessage(text); }

    Host m_host;
    CTestWrapper* m_wrapper = nullptr;
};

const char* fileOverNotice = "GET_PARAMETER rtsp://127.0.0.1/a RTSP/1.0\r\nCSeq: 3\r\n"
                             "Content-Type: text/parameters\r\n\r\nOffLine: File Over\r\n";
const char* liveOverNotice = "GET_PARAMETER rtsp://127.0.0.1/a RTSP/1.0\r\nCSeq: 3\r\n"
                             "Content-Type: text/parameters\r\n\r\nOffLine: Live Over\r\n";

// The session can report the failure before the end it follows (it says
// nothing after a failure): the host still sees the end first, and the
// session's own end message is not repeated.
TEST_F(WrapperStatus, FileOverNoticeGivesFinishBeforeFailure)
{
    serverSays(fileOverNotice);
    post(MSG_RTSP_FAIL, rtspCodeConnectFailed);
    post(MSG_RTSP_FINISH);
    post(MSG_RTSP_READY); // a marker: everything before it was handled
    EXPECT_EQ(m_host.waitStatuses(3), (std::vector<int>{5, 1, 2}));
    std::lock_guard<std::mutex> guard(m_host.mutex);
    ASSERT_EQ(m_host.messages.size(), 1u);
    EXPECT_EQ(m_host.messages[0], fileOverNotice);
}

// Nothing is held back waiting for an end message that may never come.
TEST_F(WrapperStatus, FailureAfterNoticeIsNotHeldBack)
{
    serverSays(fileOverNotice);
    post(MSG_RTSP_FAIL, rtspCodeConnectFailed);
    EXPECT_EQ(m_host.waitStatuses(2), (std::vector<int>{5, 1}));
}

TEST_F(WrapperStatus, FinishFirstIsGivenAtOnceAndTheFailureAfter)
{
    serverSays(fileOverNotice);
    post(MSG_RTSP_FINISH);
    post(MSG_RTSP_FAIL, rtspCodeConnectFailed);
    EXPECT_EQ(m_host.waitStatuses(2), (std::vector<int>{5, 1}));
}

TEST_F(WrapperStatus, LiveOverNoticeGivesLiveOverBeforeFailure)
{
    serverSays(liveOverNotice);
    post(MSG_RTSP_FAIL, rtspCodeConnectFailed);
    post(MSG_RTSP_LIVE_OVER);
    post(MSG_RTSP_READY);
    EXPECT_EQ(m_host.waitStatuses(3), (std::vector<int>{12, 1, 2}));
}

// Without a notice the session's order is the host's order; statuses that
// are neither the end nor the failure pass a notice untouched.
TEST_F(WrapperStatus, WithoutNoticeOrderIsKept)
{
    post(MSG_RTSP_FAIL, rtspCodeConnectFailed);
    post(MSG_RTSP_FINISH);
    EXPECT_EQ(m_host.waitStatuses(2), (std::vector<int>{1, 5}));
}

TEST_F(WrapperStatus, OtherStatusesPassANotice)
{
    serverSays(fileOverNotice);
    post(MSG_RTSP_PAUSE);
    post(MSG_RTSP_USRMSG, 5);
    post(MSG_RTSP_STREAM_TIMEOUT);
    post(MSG_RTSP_FINISH);
    EXPECT_EQ(m_host.waitStatuses(3), (std::vector<int>{6, 105, 5}));
}

TEST_F(WrapperStatus, NullServerMessageIsIgnored)
{
    serverSays(nullptr);
    std::lock_guard<std::mutex> guard(m_host.mutex);
    EXPECT_TRUE(m_host.messages.empty());
}

// Messages the session posted before the close arrive after it: the host
// hears nothing more once the close was called (here from its own callback).
TEST_F(WrapperStatus, NothingAfterClose)
{
    std::promise<void> release;
    m_host.pauseRelease = release.get_future().share();
    m_host.closeOnPause = m_wrapper;
    post(MSG_RTSP_PAUSE);
    post(MSG_RTSP_FAIL, rtspCodeConnectFailed);
    post(MSG_RTSP_FINISH);
    m_wrapper = nullptr; // closed by the callback
    release.set_value();
    EXPECT_TRUE(waitWrappersGone(10s));
    std::lock_guard<std::mutex> guard(m_host.mutex);
    EXPECT_EQ(m_host.statuses, (std::vector<int>{6}));
}

// Close returns only once a frame callback running on another thread has
// returned.
TEST_F(WrapperStatus, CloseWaitsForARunningCallback)
{
    std::promise<void> release;
    m_host.frameRelease = release.get_future().share();
    std::thread media([this] {
        Corsa::CMediaFrame frame = someFrame();
        m_wrapper->onFrame(0, frame);
    });
    ASSERT_TRUE(m_host.waitFrames(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        release.set_value();
    });
    m_wrapper->Close();
    EXPECT_EQ(m_host.framesInside, 0);
    m_wrapper = nullptr;
    media.join();
    releaser.join();
}

// A callback that does not come back in time does not hang the close: the
// close returns, later callbacks are not delivered, and the wrapper goes
// once the stuck callback has returned.
TEST_F(WrapperStatus, CloseWaitIsBounded)
{
    std::promise<void> release;
    m_host.frameRelease = release.get_future().share();
    CTestWrapper* wrapper = m_wrapper;
    m_wrapper = nullptr;
    wrapper->setCloseWait(100ms);
    std::thread media([&] {
        Corsa::CMediaFrame frame = someFrame();
        wrapper->onFrame(0, frame);
    });
    ASSERT_TRUE(m_host.waitFrames(1));
    auto begin = std::chrono::steady_clock::now();
    wrapper->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(m_host.framesInside, 1);
    EXPECT_EQ(g_wrappersAlive, 1); // kept for the callback still inside
    std::thread late([&] {
        Corsa::CMediaFrame frame = someFrame();
        wrapper->onFrame(0, frame);
    });
    late.join();
    {
        std::lock_guard<std::mutex> guard(m_host.mutex);
        EXPECT_EQ(m_host.frames, 1);
    }
    release.set_value();
    media.join();
    EXPECT_TRUE(waitWrappersGone(10s));
}

} // namespace
