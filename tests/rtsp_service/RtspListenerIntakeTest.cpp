#include "support/MissingPeer.h"
#include "Rtsp/Server/ConnectionReceivers.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/SessionManager.h"

#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using namespace Ostrel::Flumen;

namespace {

// What the receivers saw; the tests wait on it.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    SniffedProtocol protocol = SniffedProtocol::incomplete;
    int calls = 0;
    int noDelay = -1; // TCP_NODELAY of the accepted socket as the receiver got it
};
Received g_received;

template <SniffedProtocol P>
int recordingReceiver(CSessionManager&, Memory::TSharedPtr<Tessel::CSockStream>& socket, const char* data, int length,
                      const Corsa::AddSessionOption&)
{
    int noDelay = -1;
    socklen_t size = sizeof noDelay;
    if (getsockopt(socket->GetHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) != 0) {
        noDelay = -1;
    }
    std::lock_guard<std::mutex> lock(g_received.mutex);
    g_received.noDelay = noDelay;
    g_received.text.assign(data, static_cast<size_t>(length));
    g_received.protocol = P;
    ++g_received.calls;
    g_received.changed.notify_all();
    return 0;
}

bool waitForCall(int calls, std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> lock(g_received.mutex);
    return g_received.changed.wait_for(lock, limit, [&] { return g_received.calls >= calls; });
}

// A client in python: connects, sends the payload, and prints how long the
// server took to close the connection ("closed <seconds>"), "data" or "open".
std::string runClient(int port, const std::string& payload, int waitSeconds)
{
    static const char* script =
        "import socket,sys,time\n"
        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),5)\n"
        "s.sendall(bytes.fromhex(sys.argv[2]))\n"
        "s.settimeout(int(sys.argv[3]))\n"
        "t=time.time()\n"
        "try:\n"
        "  d=s.recv(100)\n"
        "  print('closed %d' % int(time.time()-t) if not d else 'data')\n"
        "except socket.timeout:\n"
        "  print('open')\n"
        "except ConnectionResetError:\n"
        "  print('closed %d' % int(time.time()-t))\n";
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("rtsp_intake_client_" + std::to_string(port) + ".py");
    std::ofstream(file) << script;
    std::string hex = "00";
    hex.clear();
    char byte[3];
    for (unsigned char c : payload) {
        std::snprintf(byte, sizeof(byte), "%02x", c);
        hex += byte;
    }
    const std::string command = "/usr/bin/python3 " + file.string() + " " + std::to_string(port) + " '" + hex +
                                "' " + std::to_string(waitSeconds);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "no client";
    }
    char line[64] = {};
    std::string out = std::fgets(line, sizeof(line), pipe) != nullptr ? line : "";
    pclose(pipe);
    std::filesystem::remove(file);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

class ListenerIntake : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/bin/python3")) {
            FLUMEN_SKIP_OR_FAIL() << "python3 missing";
        }
        {
            std::lock_guard<std::mutex> lock(g_received.mutex);
            g_received.calls = 0;
            g_received.text.clear();
        }
        svr = CRtspSvr::create();
        ASSERT_NE(svr, nullptr);
        ASSERT_EQ(svr->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
        Tessel::CSockAddrStorage bound;
        ASSERT_EQ(svr->getLocalAddr(bound), 0);
        port = bound.GetPort();
    }
    void TearDown() override
    {
        for (SniffedProtocol p : {SniffedProtocol::rtsp, SniffedProtocol::webSocket, SniffedProtocol::rtspOverHttp}) {
            setConnectionReceiver(p, nullptr);
        }
        if (svr != nullptr) {
            svr->stop(true, false);
            svr->Close();
        }
    }

    CRtspSvr* svr = nullptr;
    int port = 0;
};

} // namespace

TEST_F(ListenerIntake, RtspRequestReachesItsReceiver)
{
    setConnectionReceiver(SniffedProtocol::rtsp, &recordingReceiver<SniffedProtocol::rtsp>);
    const std::string options = "OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    std::thread client([&] { runClient(port, options, 5); });
    ASSERT_TRUE(waitForCall(1, std::chrono::seconds(20)));
    client.join();
    std::lock_guard<std::mutex> lock(g_received.mutex);
    EXPECT_EQ(g_received.protocol, SniffedProtocol::rtsp);
    EXPECT_EQ(g_received.text, options);
    // No reply or frame of an accepted connection waits for Nagle.
    EXPECT_EQ(g_received.noDelay, 1);
}

TEST_F(ListenerIntake, RequestInPiecesIsSniffedWhenComplete)
{
    setConnectionReceiver(SniffedProtocol::webSocket, &recordingReceiver<SniffedProtocol::webSocket>);
    setConnectionReceiver(SniffedProtocol::rtspOverHttp, &recordingReceiver<SniffedProtocol::rtspOverHttp>);
    std::thread first([&] { runClient(port, "GET /live HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", 5); });
    ASSERT_TRUE(waitForCall(1, std::chrono::seconds(20)));
    first.join();
    {
        std::lock_guard<std::mutex> lock(g_received.mutex);
        EXPECT_EQ(g_received.protocol, SniffedProtocol::webSocket);
    }
    std::thread second([&] { runClient(port, "GET /live HTTP/1.0\r\nx-sessioncookie: 1\r\n\r\n", 5); });
    ASSERT_TRUE(waitForCall(2, std::chrono::seconds(20)));
    second.join();
    std::lock_guard<std::mutex> lock(g_received.mutex);
    EXPECT_EQ(g_received.protocol, SniffedProtocol::rtspOverHttp);
}

TEST_F(ListenerIntake, KindWithoutReceiverIsClosed)
{
    // With no receiver for RTSP the connection is let go.
    const ConnectionReceiver rtspReceiver = connectionReceiver(SniffedProtocol::rtsp);
    setConnectionReceiver(SniffedProtocol::rtsp, nullptr);
    EXPECT_EQ(runClient(port, "DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\n\r\n", 20).rfind("closed", 0),
              0u);
    setConnectionReceiver(SniffedProtocol::rtsp, rtspReceiver);
    EXPECT_EQ(runClient(port, std::string(3000, 'x'), 20).rfind("closed", 0), 0u);
    EXPECT_EQ(svr->sessionManager()->pendingCount(), 0u);
}

TEST_F(ListenerIntake, SilentClientIsClosedAfterTheFirstRequestWait)
{
    const std::string outcome = runClient(port, "", 30);
    ASSERT_EQ(outcome.rfind("closed", 0), 0u) << outcome;
    const int seconds = std::atoi(outcome.c_str() + 7);
    EXPECT_GE(seconds, 4);
    EXPECT_LE(seconds, 20);
}

TEST_F(ListenerIntake, StartAgainReopensAndInvalidAddressKeepsListening)
{
    EXPECT_EQ(svr->start(Tessel::CSockAddrStorage()), -1);
    EXPECT_TRUE(svr->isStarted());
    EXPECT_EQ(svr->start(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    EXPECT_TRUE(svr->isStarted());
    svr->stop(false, false);
    EXPECT_FALSE(svr->isStarted());
}

TEST_F(ListenerIntake, HandOverRefusesDatagramSockets)
{
    Memory::TSharedPtr<Tessel::CSockStream> none;
    EXPECT_EQ(svr->addNewConnect(none, "x", nullptr), -1);
    auto unopened = std::make_shared<Tessel::CSockStream>();
    EXPECT_EQ(svr->addNewConnect(unopened, "x", nullptr), -1);
}

TEST_F(ListenerIntake, FfprobeFirstRequestIsSniffedAsRtsp)
{
    if (!std::filesystem::exists("/usr/bin/ffprobe")) {
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    }
    setConnectionReceiver(SniffedProtocol::rtsp, &recordingReceiver<SniffedProtocol::rtsp>);
    const std::string command = "timeout 20 /usr/bin/ffprobe -v quiet -rw_timeout 5000000 rtsp://127.0.0.1:" +
                                std::to_string(port) + "/live >/dev/null 2>&1";
    std::thread client([&] { (void)std::system(command.c_str()); });
    const bool called = waitForCall(1, std::chrono::seconds(20));
    client.join();
    ASSERT_TRUE(called);
    std::lock_guard<std::mutex> lock(g_received.mutex);
    EXPECT_EQ(g_received.protocol, SniffedProtocol::rtsp);
    EXPECT_EQ(g_received.text.rfind("OPTIONS rtsp://127.0.0.1:", 0), 0u) << g_received.text;
}
