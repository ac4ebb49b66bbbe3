// A host that connects the RTSP socket itself and hands the descriptor to
// stream_start: the session talks over that very connection.
#include "support/MissingPeer.h"
#include "GstRtspServer.h"

#include "Flumen/RtspClientApi.h"

#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the two callbacks record, for the test thread to wait on. The mutex guards both the status
// history and the frame count, and every change wakes the waiters.
struct Pull {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> statuses;
    int frames = 0;

    // Static, so that its address fits the plain function pointer of the C interface; `user` is
    // the Pull given to create_handler.
    static void onState(int status, void* user)
    {
        auto* self = static_cast<Pull*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->statuses.push_back(status);
        self->cond.notify_all();
    }
    static void onFrame(unsigned char*, int length, void* user)
    {
        auto* self = static_cast<Pull*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        // Empty or negative lengths are not counted, so waitFrames and the check after the close
        // see only calls that carried data.
        if (length > 0)
            ++self->frames;
        self->cond.notify_all();
    }
    // Searches the whole history, not just the latest entry, so a status that arrived before the
    // call, or was already followed by another, still counts. False means the time ran out.
    bool waitStatus(int status, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, timeout, [&] {
            for (int s : statuses)
                if (s == status)
                    return true;
            return false;
        });
    }
    bool waitFrames(int n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, timeout, [&] { return frames >= n; });
    }
};

// A loopback connection to the port; its descriptor and local port.
int connectTo(int port, uint16_t& localPort)
{
    // On failure the result is -1, no descriptor stays open and localPort is left as it was.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // The socket was never bound, so the system chose its local port during connect; it has to be
    // asked for, and comes in network byte order.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    localPort = ntohs(local.sin_port);
    return fd;
}

TEST(ApiSocketHandOver, SessionUsesTheHostsConnection)
{
    if (!ApiTest::gstServerAvailable())
        FLUMEN_SKIP_OR_FAIL() << "gst-rtsp-server for python3 missing";
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    ApiTest::CGstRtspServer server;
    std::string why;
    ASSERT_TRUE(server.start(clip, why)) << why;

    uint16_t localPort = 0;
    int fd = connectTo(server.port(), localPort);
    ASSERT_GE(fd, 1);

    // Must outlive the handle, since the callbacks write through its address.
    Pull pull;
    StreamHandlerParam param;
    param.frameProc = &Pull::onFrame;
    param.stateProc = &Pull::onState;
    StreamClientHandle* handle = create_handler(&param, &pull);
    ASSERT_NE(handle, nullptr);
    StreamStartParam start;
    snprintf(start.url, sizeof start.url, "%s", server.url().c_str());
    start.transport = STREAM_TRANSPORT_TCP;
    start.socket = fd; // owned by the library from here on
    ASSERT_EQ(stream_start(handle, &start), 0);
    ASSERT_TRUE(pull.waitStatus(STREAM_STATUS_READY, 30s));

    // The clip has two streams, so 0 and 1 are the valid indexes: 2 is the first one refused, and
    // a null result pointer is refused even for index 0.
    EXPECT_EQ(stream_getMediaTotal(handle), 2);
    StreamMediaInfo media;
    ASSERT_EQ(stream_getMediaInfoByIndex(handle, 1, &media), 0);
    EXPECT_EQ(media.mediaType, 1); // audio
    EXPECT_EQ(stream_getMediaInfoByIndex(handle, 2, &media), -1);
    EXPECT_EQ(stream_getMediaInfoByIndex(handle, 0, nullptr), -1);

    StreamPlayParam play;
    play.speed = 1.0f;
    ASSERT_EQ(stream_play(handle, &play), 0);
    ASSERT_TRUE(pull.waitStatus(STREAM_STATUS_PLAYING, 30s));
    EXPECT_TRUE(pull.waitFrames(5, 30s));

    StreamConnectInfo connect{};
    ASSERT_EQ(getConnectInfo(handle, &connect), 0);
    // The proof of the hand-over: the port noted before stream_start is the one the session
    // reports. A connection opened by the session itself would normally have a different local
    // port.
    EXPECT_EQ(connect.localPort, localPort);
    EXPECT_EQ(connect.serverPort, server.port());

    EXPECT_EQ(stream_close(handle), 0);
    // Taken after stream_close returned, so frames delivered during the close are still allowed.
    int framesAtClose;
    {
        std::lock_guard<std::mutex> guard(pull.mutex);
        framesAtClose = pull.frames;
    }
    destroy_handler(handle);
    // Nothing may arrive once the close returned; a late frame would show here.
    std::this_thread::sleep_for(300ms);
    std::lock_guard<std::mutex> guard(pull.mutex);
    EXPECT_EQ(pull.frames, framesAtClose);
    // A close asked for by the host must not show up as a failed session either.
    for (int s : pull.statuses)
        EXPECT_NE(s, STREAM_STATUS_FAILED);
}

} // namespace
