// ffmpeg plays a session's RTP through a tiny RTSP responder built on the
// interleaved channel: its commands come through our separator and command
// callback, our replies and the media share the connection. What ffmpeg
// records must decode completely.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "support/Ffprobe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace Corsa;
using namespace SessionTest;

namespace {

// The test runs ffmpeg as an RTSP client on a helper thread, accepts its TCP connection and gives
// the socket to an interleaved channel. The channel passes commands to CResponder, which answers
// on the same channel: DESCRIBE hands out the SDP, SETUP configures a track of the session and
// PLAY starts the media. Once the source has finished and the channel's queue is empty, the
// session and channel are taken down, which ends the recording. The recorded file is then decoded
// and its frames are counted against the clip.
std::string headerValue(const std::string& msg, const std::string& name)
{
    // The leading line break ties the match to the start of a header line, so a name inside
    // another header's value is not taken. The comparison is case-sensitive.
    size_t p = msg.find("\r\n" + name + ":");
    if (p == std::string::npos) return {};
    // Skips the line break, the name and the colon: 7 characters for CSeq, after which "CSeq: 3"
    // yields "3".
    p += name.size() + 3;
    while (p < msg.size() && msg[p] == ' ') ++p;
    // Without a closing line break find returns npos, and substr then takes the rest of the
    // message.
    return msg.substr(p, msg.find("\r\n", p) - p);
}

class CResponder {
public:
    CResponder(CMediaSession* s, CTransportChannelInterleave* c, std::string sdp, std::string base)
        : m_session(s), m_channel(c), m_sdp(std::move(sdp)), m_base(std::move(base))
    {
    }

    // Each command gets one reply that repeats its CSeq. Methods without a branch of their own,
    // TEARDOWN among them, get a plain 200 and change nothing in the session.
    void onCommand(const CMediaFrame& f)
    {
        std::string msg(reinterpret_cast<const char*>(f.getBuffer()), f.size());
        std::string method = msg.substr(0, msg.find(' '));
        std::string cseq = headerValue(msg, "CSeq");
        // Has no closing blank line, so each branch can add headers and must end them itself.
        std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
        if (method == "OPTIONS") {
            reply(head + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n");
        } else if (method == "DESCRIBE") {
            // Content-Length counts the SDP alone, which tells the client where the body ends on a
            // connection that later carries media too.
            reply(head + "Content-Base: " + m_base + "\r\nContent-Type: application/sdp\r\nContent-Length: " +
                  std::to_string(m_sdp.size()) + "\r\n\r\n" + m_sdp);
        } else if (method == "SETUP") {
            // Takes the second word of the request line, between the first two spaces.
            std::string url = msg.substr(msg.find(' ') + 1);
            url = url.substr(0, url.find(' '));
            // Must agree with the control attributes in the test's SDP; a URL without trackID=1
            // counts as track 0.
            int track = url.find("trackID=1") != std::string::npos ? 1 : 0;
            std::string transport = headerValue(msg, "Transport");
            // Used when the client names no channels: 0 for track 0, 2 for track 1.
            int ch = track * 2;
            size_t p = transport.find("interleaved=");
            // Skips the 12 characters of the key, and atoi stops at the dash: "interleaved=2-3"
            // gives 2. The second channel is taken as the next number.
            if (p != std::string::npos) ch = std::atoi(transport.c_str() + p + 12);
            MediaConfigInfoRequest req;
            req.track = track;
            req.ch1 = ch;
            req.ch2 = ch + 1;
            req.packetForm = formRtp;
            req.sdp.text = m_sdp;
            MediaConfigInfoResponse resp;
            // Comes before the success reply, which needs the SSRC from the response; a refusal is
            // answered with 461 instead.
            if (m_session->configMedia(req, resp) != 0) {
                reply("RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + cseq + "\r\n\r\n");
                return;
            }
            char ssrc[16];
            snprintf(ssrc, sizeof ssrc, "%08X", resp.ssrc);
            reply(head + "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(ch) + "-" +
                  std::to_string(ch + 1) + ";ssrc=" + ssrc + "\r\nSession: 12345678\r\n\r\n");
        } else if (method == "PLAY") {
            MediaPlayInfoRequest req;
            MediaPlayInfoResponse resp;
            m_session->playMedia(req, resp);
            reply(head + "Session: 12345678\r\nRange: npt=0.000-\r\n\r\n");
            // Media only after the reply: the channel keeps the order.
            m_session->startStreaming(MediaFrameProc());
            m_playing = true;
        } else {
            reply(head + "Session: 12345678\r\n\r\n");
        }
    }
    std::atomic<bool> m_playing{false};

private:
    void reply(const std::string& text) { m_channel->sendCommand(frameOf(text)); }
    // Neither pointer is owned: the test destroys the session and the channel itself.
    CMediaSession* m_session;
    CTransportChannelInterleave* m_channel;
    std::string m_sdp;
    std::string m_base;
};

TEST(RtspFfmpeg, FfmpegRecordsAndDecodesTheInterleavedRtp)
{
    if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 4;
    int rate = 0, channels = 0;
    // Also yields the rate and channel count for the audio rtpmap line below.
    std::string config = aacConfigHex(factory.frames, rate, channels);
    ASSERT_FALSE(config.empty());
    // The same text serves the source, the DESCRIBE reply and each configMedia call, so both ends
    // work from one description.
    factory.sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=session test\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                  "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
                  "a=control:trackID=0\r\n"
                  "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/" +
                  std::to_string(rate) + "/" + std::to_string(channels) +
                  "\r\na=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;indexlength=3;"
                  "indexdeltalength=3;config=" +
                  config + "\r\na=control:trackID=1\r\n";

    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so the port is 0 and the system picks one; getsockname reads it back
    // for the URL.
    ASSERT_EQ(0, ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t al = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
    // Listening starts before ffmpeg does, so its connection is queued even if accept has not been
    // reached.
    ASSERT_EQ(0, ::listen(lfd, 1));
    int port = ntohs(a.sin_port);

    TestSupport::CTempFolder tmp("session-rtsp");
    std::string out = tmp.file("out.ts");
    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -rtsp_transport tcp -i " + url +
                      " -map 0 -c copy -f mpegts " + out + " 2>" + tmp.file("ffmpeg.log");
    // std::system blocks until ffmpeg ends, hence the thread. It uses cmd by reference, so the
    // string must live until the join.
    std::thread ffmpeg([&] { (void)std::system(cmd.c_str()); });

    pollfd p{lfd, POLLIN, 0};
    // Limits the wait for the client to 30 seconds, where accept alone would block without end.
    ASSERT_EQ(1, ::poll(&p, 1, 30000));
    int cfd = ::accept(lfd, nullptr, nullptr);
    ::close(lfd);
    ASSERT_GE(cfd, 0);
    auto sock = std::make_shared<Tessel::CSockStream>();
    sock->Attach(cfd);

    CObserver observer;
    CMediaSession* session = CMediaSession::create(&observer);
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "rtsp/1")));
    auto* channel = CTransportChannelInterleave::create();
    CResponder responder(session, channel, factory.sdp, url + "/");
    // Set before the channel gets its socket, so the client's first command already finds the
    // responder.
    channel->setCommandCallback(ChannelCommandProc(&CResponder::onCommand, &responder));
    ASSERT_EQ(0, channel->setInterleaveChannelSock(sock, true));
    session->setTransport(channel);

    // The source being finished is not enough: its last packets may still be queued in the
    // channel.
    ASSERT_TRUE(waitFor([&] { return factory.shared.finished.load() && channel->queuedBytes() == 0; }, 60000));
    // The end of the connection ends ffmpeg's input.
    session->setTransport(nullptr);
    CMediaSession::destroy(session);
    channel->destroy();
    // Joined only after the connection is taken down, since ffmpeg records until its input ends;
    // the log and the recording are complete from here on.
    ffmpeg.join();

    std::string log;
    TestSupport::readFile(tmp.file("ffmpeg.log"), log);
    size_t videoFrames = 0;
    for (const auto& f : factory.frames) videoFrames += f.getType() != 'A';
    long decoded = TestSupport::countDecodedFrames(out, "v:0");
    // The cast comes before the subtraction to keep it signed. For 250 pictures, 248 to 250
    // decoded frames pass.
    EXPECT_GE(decoded, static_cast<long>(videoFrames) - 2) << log;
    EXPECT_LE(decoded, static_cast<long>(videoFrames));
    EXPECT_GT(TestSupport::countDecodedFrames(out, "a:0"), 100) << log;
}

} // namespace
