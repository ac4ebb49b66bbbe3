// The WebSocket session over a real loopback connection: the upgrade
// answer, framed replies and their length limit, and how bad client frames
// and a client close end the session.
#include "../rtsp_server/FakeSvrSession.h"
#include "WebSocketTestFrames.h"
#include "support/LoopbackPair.h"

#include "Rtsp/Server/WebSocket/RtspWebsocketSession.h"

#include "Fundus/Thread.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace RtspServerTest;
using namespace WebSocketTest;

namespace {

// Exercises one WebSocket session from the client's side of a loopback connection. The fixture
// opens the socket pair, hands the server end and this request to init(), and separates the HTTP
// answer from what follows, so each test starts at the first frame. Tests then send client frames
// or call send_cmd(), and read the replies back with readFrame(). When a frame should end the
// session, they wait until the manager has collected it before looking at the exit code.
const std::string upgrade = "GET /rtspoverwebsocket HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Holds both ends of the connection and the bytes read but not yet used. The readers only add to
// `received`; readFrame() takes whole frames off its front, so extra bytes stay for the next call.
struct Connection {
    Memory::TSharedPtr<Tessel::CSockStream> server = std::make_shared<Tessel::CSockStream>();
    Tessel::CSockStream client;
    std::string received;

    bool open() { return TestSupport::openLoopbackPair(*server, client); }

    // Reads until at least n bytes are held (or time runs out).
    bool readAtLeast(size_t n, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received.size() < n && std::chrono::steady_clock::now() < end) {
            char buf[4096];
            const int got = client.Recv(buf, sizeof(buf));
            // Zero means nothing has arrived yet, so the loop sleeps briefly and tries again. A
            // negative result means no more will come, and waiting on would only use up the time.
            if (got > 0) {
                received.append(buf, static_cast<size_t>(got));
            } else if (got < 0) {
                break;
            } else {
                Fundus::CThread::sleep(5);
            }
        }
        return received.size() >= n;
    }

    // One server frame: (first byte, payload); false when none came.
    bool readFrame(uint8_t& first, std::string& payload)
    {
        if (!readAtLeast(2)) {
            return false;
        }
        size_t header = 2;
        uint64_t length = static_cast<uint8_t>(received[1]) & 0x7F;
        if ((static_cast<uint8_t>(received[1]) & 0x80) != 0) {
            return false; // a server never masks
        }
        // Only the 126 form needs extra length bytes here, because the session refuses replies
        // above 65535. For 126 the two bytes are 00 7E: 0 << 8 | 126 = 126.
        if (length == 126) {
            header = 4;
            if (!readAtLeast(4)) {
                return false;
            }
            length = (uint64_t(uint8_t(received[2])) << 8) | uint8_t(received[3]);
        }
        if (!readAtLeast(header + length)) {
            return false;
        }
        first = static_cast<uint8_t>(received[0]);
        payload = received.substr(header, length);
        // The next frame's header must be at index 0 for the next call.
        received.erase(0, header + length);
        return true;
    }

    bool send(const Bytes& bytes)
    {
        return client.Send_n(reinterpret_cast<const char*>(bytes.data()), bytes.size(), 5000000) ==
               static_cast<int>(bytes.size());
    }
};

class CTestWebsocketSession : public CRtspWebsocketSession {
public:
    using CRtspWebsocketSession::CRtspWebsocketSession;
};

// The session is collected on another thread, hence the lock. The inner block releases it before
// the sleep, or the manager would be kept from adding the session.
bool waitCollected(CRecordingManager& manager)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(manager.mutex);
            if (!manager.collected.empty()) {
                return true;
            }
        }
        Fundus::CThread::sleep(5);
    }
    return false;
}

class RtspWebsocketSession : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(connection.open());
        ASSERT_EQ(session->init(connection.server, upgrade.c_str(), static_cast<int>(upgrade.size()), nullptr), 0);
        ASSERT_TRUE(connection.readAtLeast(1));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (connection.received.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            // Asks for one byte more than is held, in steps of at most 100 ms, so the blank line
            // is looked for after every arrival. A single fixed count would not do, as the
            // answer's length isn't known beforehand.
            connection.readAtLeast(connection.received.size() + 1, 100);
        }
        const size_t headerEnd = connection.received.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos) << connection.received;
        answer = connection.received.substr(0, headerEnd + 4);
        // Only the answer is removed; frame bytes that arrived with it stay for readFrame().
        connection.received.erase(0, headerEnd + 4);
    }

    Connection connection;
    CRecordingManager manager;
    // Declared after the connection and the manager, so it is built from a manager that exists and
    // is destroyed before both.
    std::unique_ptr<CTestWebsocketSession> session = std::make_unique<CTestWebsocketSession>(&manager);
    std::string answer;
};

TEST_F(RtspWebsocketSession, UpgradeIsAnsweredUnframedAndRepliesComeInFrames)
{
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    // This value is computed from the Sec-WebSocket-Key in `upgrade`; changing one means changing
    // the other.
    EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);

    ASSERT_TRUE(connection.send(clientFrame(text("OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n"))));
    uint8_t first = 0;
    std::string reply;
    ASSERT_TRUE(connection.readFrame(first, reply));
    EXPECT_EQ(first, 0x82);
    EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("CSeq: 7\r\n"), std::string::npos);
    EXPECT_FALSE(session->hasExited());

    // Opcode 0x9 is a ping. The answer must be a pong with the same payload: 0x8A is the final bit
    // 0x80 with opcode 0xA.
    ASSERT_TRUE(connection.send(clientFrame(text("hi"), FrameSpec{0x9})));
    ASSERT_TRUE(connection.readFrame(first, reply));
    EXPECT_EQ(first, 0x8A);
    EXPECT_EQ(reply, "hi");
}

TEST_F(RtspWebsocketSession, ReplyLengthsChooseTheHeaderAndLongOnesAreRefused)
{
    // The edges of the header forms: 125 is the longest that fits the second byte, 126 the first
    // that needs two more bytes, and 65535 the longest those two can express.
    for (size_t length : {size_t{125}, size_t{126}, size_t{65535}}) {
        ASSERT_EQ(session->send_cmd(std::string(length, 'r').c_str()), 0);
        uint8_t first = 0;
        std::string payload;
        ASSERT_TRUE(connection.readFrame(first, payload));
        EXPECT_EQ(payload.size(), length);
    }
    // One more than two length bytes can hold. It is refused with an error and not sent with an
    // eight-byte length.
    EXPECT_EQ(session->send_cmd(std::string(65536, 'r').c_str()), -1);
    EXPECT_EQ(session->send_cmd(nullptr), -1);
}

TEST_F(RtspWebsocketSession, UnmaskedFrameIsAnsweredWithAProtocolErrorClose)
{
    FrameSpec unmasked;
    // Clients have to mask their frames, so an otherwise valid request becomes a protocol error
    // through this flag alone.
    unmasked.masked = false;
    ASSERT_TRUE(connection.send(clientFrame(text("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"), unmasked)));
    ASSERT_TRUE(waitCollected(manager));
    // The upper 16 bits of the exit code tell how the session ended: 0x32 after this bad frame,
    // 0x2 after a close by the client.
    EXPECT_EQ(session->exitCode() >> 16, 0x32u);
    uint8_t first = 0;
    std::string payload;
    // The close frame can still be read although the session has ended, because it was sent before
    // that and waits at the client's end.
    ASSERT_TRUE(connection.readFrame(first, payload));
    EXPECT_EQ(first, 0x88);
    EXPECT_EQ(payload, std::string("\x03\xEA", 2)); // 1002
}

TEST_F(RtspWebsocketSession, ClientCloseIsEchoedAndEndsTheSession)
{
    // Opcode 0x8 is a close. Its payload begins with the status code, 0x03E8 = 1000, followed by
    // the reason text "bye".
    ASSERT_TRUE(connection.send(clientFrame(Bytes{0x03, 0xE8, 'b', 'y', 'e'}, FrameSpec{0x8})));
    ASSERT_TRUE(waitCollected(manager));
    EXPECT_EQ(session->exitCode() >> 16, 0x2u);
    uint8_t first = 0;
    std::string payload;
    ASSERT_TRUE(connection.readFrame(first, payload));
    EXPECT_EQ(first, 0x88);
    // The echo carries the two status bytes only; the reason text is left out.
    EXPECT_EQ(payload, std::string("\x03\xE8", 2));
}

TEST(RtspWebsocketSessionInit, MissingSocketEndsTheSession)
{
    // Uses its own manager and session, since the fixture's SetUp requires an init() that
    // succeeds.
    CRecordingManager manager;
    CTestWebsocketSession session(&manager);
    Memory::TSharedPtr<Tessel::CSockStream> none;
    EXPECT_EQ(session.init(none, upgrade.c_str(), static_cast<int>(upgrade.size()), nullptr), -1);
    EXPECT_TRUE(session.hasExited());
    // A failed init() also hands the session to the manager, and must do so exactly once.
    EXPECT_EQ(manager.collected.size(), 1u);
}

} // namespace
