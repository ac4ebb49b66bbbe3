// A WebSocket viewer of a live stream: with the host's sender its framed
// replies leave through that sender while the stream plays; without the
// host's factory they leave through the session's channel as before.
#include "../rtsp_server/FakeSvrSession.h"
#include "../rtsp_server/HostSender.h"
#include "WebSocketTestFrames.h"
#include "support/LoopbackPair.h"

#include "Fundus/Thread.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/WebSocket/RtspWebsocketSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace RtspServerTest;
using namespace WebSocketTest;

namespace {

const std::string upgrade = "GET /rtspoverwebsocket HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

class CSenderWebsocketSession : public CRtspWebsocketSession {
public:
    using CRtspWebsocketSession::CRtspWebsocketSession;
    using CRtspWebsocketSession::m_playing;
    using CRtspWebsocketSession::m_sendStrategy;
    using CRtspWebsocketSession::m_streamSender;
    using CRtspWebsocketSession::m_urlInfo;
    using CRtspWebsocketSession::on_exception;
};

struct Connection {
    std::shared_ptr<CWatchedSock> watched = std::make_shared<CWatchedSock>();
    Memory::TSharedPtr<Tessel::CSockStream> server = watched;
    Tessel::CSockStream client;
    std::string received;

    bool open() { return TestSupport::openLoopbackPair(*server, client); }

    bool readUntil(const std::string& until, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char buf[4096];
            const int n = client.Recv(buf, sizeof(buf));
            if (n > 0) {
                received.append(buf, static_cast<size_t>(n));
            } else if (n < 0) {
                break;
            } else {
                Fundus::CThread::sleep(5);
            }
        }
        return received.find(until) != std::string::npos;
    }
    bool send(const Bytes& bytes)
    {
        return client.Send_n(reinterpret_cast<const char*>(bytes.data()), bytes.size(), 5000000) ==
               static_cast<int>(bytes.size());
    }
};

} // namespace

TEST(RtspWebsocketHostSender, FramedRepliesOfALiveStreamGoThroughTheHostsSender)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    for (const bool withFactory : {true, false}) {
        SCOPED_TRACE(withFactory ? "with the host's factory" : "without");
        std::unique_ptr<CHostSenderFactory> factory;
        if (withFactory)
            factory = std::make_unique<CHostSenderFactory>();
        Connection connection;
        ASSERT_TRUE(connection.open());
        CRecordingManager manager;
        auto session = std::make_unique<CSenderWebsocketSession>(&manager);
        ASSERT_EQ(session->init(connection.server, upgrade.c_str(), static_cast<int>(upgrade.size()), nullptr), 0);
        ASSERT_TRUE(connection.readUntil("\r\n\r\n"));
        session->m_sendStrategy.transType = rtspTransportInterleaved;
        session->m_urlInfo.urlType = CRtspUrlParser::urlLive;
        session->handle_transportStrategy();
        EXPECT_EQ(session->m_streamSender.load() != nullptr, withFactory);
        if (factory) {
            EXPECT_EQ(factory->created.load(), 1);
        }

        session->m_playing = true;
        ASSERT_TRUE(connection.send(clientFrame(text("OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n"))));
        ASSERT_TRUE(connection.readUntil("CSeq: 7\r\n")) << connection.received;
        const std::string direct = connection.watched->direct();
        const size_t at = direct.find("RTSP/1.0 200 OK\r\n");
        EXPECT_EQ(at != std::string::npos, withFactory) << direct;
        if (at != std::string::npos) {
            EXPECT_EQ(static_cast<uint8_t>(direct[0]), 0x82); // one binary frame, as before
        }
        session->on_exception(1 << 16);
        session.reset();
        if (factory) {
            EXPECT_EQ(factory->closed.load(), 1);
        }
    }
}
