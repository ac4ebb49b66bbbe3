// A WebSocket viewer of a live stream: with the host's sender its framed
// replies leave through that sender while the stream plays, in order with
// the framed media, so that a slow client reads whole frames of whole
// packets and replies; without the host's factory they leave through the
// session's channel as before.
#include "../rtsp_server/FakeSvrSession.h"
#include "../rtsp_server/HostSender.h"
#include "WebSocketTestFrames.h"
#include "support/InterleavedStream.h"
#include "support/LoopbackPair.h"
#include "support/MissingPeer.h"

#include "Flumen/InitFlumen.h"
#include "Fundus/Thread.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/WebSocket/RtspWebsocketSession.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace RtspServerTest;
using namespace WebSocketTest;

namespace {

// Checks which way the bytes of a playing WebSocket session leave, and that they stay whole. The
// tests put a session into its playing state by hand, send it OPTIONS requests and compare what
// the client read with what the host's sender wrote, as recorded by connection.watched. The first
// test looks at a single reply with and without a sender factory. The second plays a clip to a
// slow client, takes the stream apart into WebSocket frames and then into interleaved packets and
// replies, and checks both levels.
const std::string upgrade = "GET /rtspoverwebsocket HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Makes inherited members public so that a test can set the state and call the steps which a
// client's requests would otherwise lead to.
class CSenderWebsocketSession : public CRtspWebsocketSession {
public:
    using CRtspWebsocketSession::CRtspWebsocketSession;
    using CRtspWebsocketSession::m_mediaAdapter;
    using CRtspWebsocketSession::m_mediaSession;
    using CRtspWebsocketSession::m_playing;
    using CRtspWebsocketSession::m_sendStrategy;
    using CRtspWebsocketSession::m_streamSender;
    using CRtspWebsocketSession::m_urlInfo;
    using CRtspWebsocketSession::on_exception;
};


// The payloads of the whole server frames in bytes from `at` on (moved past
// them); false at one that is not a final unmasked binary frame.
bool takeServerFrames(const std::string& bytes, size_t& at, std::vector<std::string>& payloads, std::string& why)
{
    // An incomplete frame at the end is not an error: the loop stops, `at` stays on its first
    // byte, and a later call with more bytes starts there again.
    while (bytes.size() - at >= 2) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        const size_t left = bytes.size() - at;
        // 0x82 is the final-fragment bit 0x80 with opcode 2 for binary. The top bit of the second
        // byte is the mask flag, which a server must leave clear.
        if (p[0] != 0x82 || (p[1] & 0x80) != 0) {
            why = "not a server binary frame at " + std::to_string(at);
            return false;
        }
        size_t head = 2;
        uint64_t length = p[1] & 0x7F;
        // Lengths up to 125 stand in the second byte itself; 126 announces two more length bytes
        // and 127 eight, highest first. For example 82 7E 01 00 gives 0 << 8 | 1, then 1 << 8 | 0
        // = 256, with a header of 4 bytes.
        if (length >= 126) {
            const size_t extra = length == 126 ? 2 : 8;
            if (left < 2 + extra) {
                break;
            }
            length = 0;
            for (size_t i = 0; i < extra; ++i) {
                length = length << 8 | p[2 + i];
            }
            head += extra;
        }
        // At least `head` bytes are known to be there, so the subtraction cannot wrap. Adding a
        // 64-bit length from the wire to `head` could.
        if (left - head < length) {
            break;
        }
        payloads.emplace_back(bytes, at + head, static_cast<size_t>(length));
        at += head + static_cast<size_t>(length);
    }
    return true;
}

} // namespace

TEST(RtspWebsocketHostSender, FramedRepliesOfALiveStreamGoThroughTheHostsSender)
{
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    for (const bool withFactory : {true, false}) {
        SCOPED_TRACE(withFactory ? "with the host's factory" : "without");
        // Made anew in each round and never handed to the session: its mere existence decides
        // whether the session gets a sender. Declared before the session, it also outlives it.
        std::unique_ptr<CHostSenderFactory> factory;
        if (withFactory)
            factory = std::make_unique<CHostSenderFactory>();
        Connection connection;
        ASSERT_TRUE(connection.open());
        CRecordingManager manager;
        auto session = std::make_unique<CSenderWebsocketSession>(&manager);
        ASSERT_EQ(session->init(connection.server, upgrade.c_str(), static_cast<int>(upgrade.size()), nullptr), 0);
        // The upgrade's answer has to be read first, so that the later wait can only be met by the
        // OPTIONS reply.
        ASSERT_TRUE(connection.readUntil("\r\n\r\n"));
        // The transport and the URL type are what SETUP would have left behind; they are set
        // before handle_transportStrategy(), which gives the session its sender.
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
        // The client has received the reply in both rounds by now, so this record only tells the
        // way it took: in it with the factory, missing from it without.
        const std::string direct = connection.watched->direct();
        const size_t at = direct.find("RTSP/1.0 200 OK\r\n");
        EXPECT_EQ(at != std::string::npos, withFactory) << direct;
        if (at != std::string::npos) {
            EXPECT_EQ(static_cast<uint8_t>(direct[0]), 0x82); // one binary frame, as before
        }
        // Ends the session before it is destroyed. The factory's closed count is read only after
        // the reset, when the sender must have been given up exactly once.
        session->on_exception(1 << 16);
        session.reset();
        if (factory) {
            EXPECT_EQ(factory->closed.load(), 1);
        }
    }
}

TEST(RtspWebsocketHostSender, MediaAndRepliesWhileTheStreamPlaysReachASlowClientInWholeFrames)
{
    CClipStream clip;
    if (!clip.load()) {
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    }
    CScopedSessionConfig config;
    config.change([](RtspSvrSessionConfig& c) { c.rtspAuthType = 0; });
    CHostSenderFactory factory;
    Connection connection;
    ASSERT_TRUE(connection.open());
    // Slowed before the session starts, so that the whole stream meets a slow reader and frames
    // are likely to arrive in parts.
    connection.slowDown();
    CRecordingManager manager;
    auto session = std::make_unique<CSenderWebsocketSession>(&manager);
    ASSERT_EQ(session->init(connection.server, upgrade.c_str(), static_cast<int>(upgrade.size()), nullptr), 0);
    ASSERT_TRUE(connection.readUntil("\r\n\r\n"));
    session->m_sendStrategy.transType = rtspTransportInterleaved;
    session->m_urlInfo.urlType = CRtspUrlParser::urlLive;
    // As SETUP leaves it: the media go through the WebSocket adapter.
    initFlumenRtspWebSocketComponent();
    // The adapter has to exist before the media session, which is given it below.
    ASSERT_EQ(session->create_media_adapter(), 0);
    Corsa::CMediaSession* media = clip.create();
    ASSERT_NE(media, nullptr);
    media->setMediaAdapter(session->m_mediaAdapter);
    session->m_mediaSession = media; // the session's from here on
    ASSERT_EQ(session->handle_transportStrategy(), 0);
    ASSERT_EQ(factory.created.load(), 1);
    session->m_playing = true;
    // Streaming starts last, once the adapter, the sender and m_playing are in place, so that
    // media has the sender to go through from its first packet.
    ASSERT_EQ(media->startStreaming(Corsa::MediaFrameProc()), 0);

    constexpr int requests = 10;
    int asked = 0;
    // The frames follow the upgrade's answer (the channel's, sent before the stream).
    const size_t framesStart = connection.received.find("\r\n\r\n") + 4;
    // `at` moves through the raw bytes frame by frame, while `inner` gathers the payloads as one
    // interleaved stream.
    size_t at = framesStart;
    std::vector<std::string> payloads;
    std::string inner;
    TestSupport::InterleavedCut cut;
    std::string why;
    bool broken = false;
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        // Spreads the requests over the clip so that replies fall between media: the first goes
        // out at 20 delivered, the second at 40, the tenth at 200. If the clip ends sooner, the
        // rest follow one per round.
        if (asked < requests && (clip.delivered() >= 20 * (asked + 1) || clip.finished())) {
            ++asked;
            ASSERT_TRUE(connection.send(
                clientFrame(text("OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(asked + 1) + "\r\n\r\n"))));
        }
        if (!connection.readSome()) {
            break;
        }
        // Only payloads added in this round are appended to `inner`; starting from 0 would repeat
        // the earlier ones.
        const size_t before = payloads.size();
        if (!takeServerFrames(connection.received, at, payloads, why)) {
            broken = true;
            break;
        }
        for (size_t i = before; i < payloads.size(); ++i) {
            inner += payloads[i];
        }
        // The false accepts an unfinished message at the end, which is normal while data is still
        // arriving. `cut` is kept from round to round along with the growing `inner`.
        if (!TestSupport::cutInterleaved(inner, cut, false)) {
            broken = true;
            why = cut.why;
            break;
        }
        // Having all replies is not enough, since media can still be on its way. The end is
        // reached when the client has read as many bytes after the upgrade's answer as the sender
        // has written.
        if (clip.finished() && asked == requests && cut.messages.size() == requests &&
            connection.watched->directSize() == connection.received.size() - framesStart) {
            done = true;
            break;
        }
    }
    ASSERT_FALSE(broken) << why;
    ASSERT_TRUE(done) << asked << " asked, " << cut.messages.size() << " replies, " << cut.packets << " packets, "
                      << connection.watched->directSize() << " bytes written, " << connection.received.size() << " read";

    // Whole frames, each of whole packets or one whole reply; the replies
    // once each and in order; every byte from the first frame on the
    // sender's to write.
    EXPECT_EQ(at, connection.received.size());
    TestSupport::InterleavedCut whole;
    // Cut once more from the start, now with true, so that a remainder at the end counts as an
    // error.
    ASSERT_TRUE(TestSupport::cutInterleaved(inner, whole, true)) << whole.why;
    ASSERT_EQ(whole.messages.size(), static_cast<size_t>(requests));
    for (int i = 0; i < requests; ++i) {
        EXPECT_EQ(statusLine(whole.messages[i]), "RTSP/1.0 200 OK");
        EXPECT_NE(whole.messages[i].find("CSeq: " + std::to_string(i + 2) + "\r\n"), std::string::npos);
    }
    // Guards against a run with hardly any media, in which the replies would never have had to
    // compete with packets.
    EXPECT_GT(whole.packets, 500u);
    // Each payload has to stand by itself. A packet split over two frames would pass the joined
    // check above and fail here.
    for (const std::string& payload : payloads) {
        TestSupport::InterleavedCut one;
        EXPECT_TRUE(TestSupport::cutInterleaved(payload, one, true)) << one.why;
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the whole binary
    // stream.
    EXPECT_TRUE(connection.watched->direct() == connection.received.substr(framesStart))
        << connection.watched->directSize() << " bytes written, " << connection.received.size() << " read";

    session->on_exception(1 << 16);
    session.reset();
    EXPECT_EQ(factory.closed.load(), 1);
}
