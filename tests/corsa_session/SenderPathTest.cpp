// A media session given a host's sender with its stream channel: media,
// RTCP and the owner's replies all leave through the sender, in the
// channel's order, each packet and each reply whole, however slowly the
// peer reads; a reply the channel holds in part goes out first, and a
// sender that fails ends the channel.

#include "support/InterleavedStream.h"
#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Tessel/MediaStreamSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Corsa;
using namespace SessionTest;

namespace {

// The connection's socket: keeps each whole write the sender asks of it
// (the sender writes with Send_n; the channel never does).
class CRecordingSock : public Tessel::CSockStream {
public:
    int Send_n(const void* buf, size_t len, long timeoutUs) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writes.emplace_back(static_cast<const char*>(buf), len);
        }
        return Tessel::CSockStream::Send_n(buf, len, timeoutUs);
    }
    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    std::string written()
    {
        std::string all;
        for (const auto& w : writes()) all += w;
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_writes;
};

// A connection whose peer reads slowly: small buffers on both ends, read a
// little at a time.
struct SlowPeer {
    std::shared_ptr<CRecordingSock> recording = std::make_shared<CRecordingSock>();
    Memory::TSharedPtr<Tessel::CSock> sock;
    int peer = -1;
    std::string got;

    SlowPeer()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        const int small = 8192;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        recording->Attach(fds[0]);
        sock = recording;
        peer = fds[1];
    }
    ~SlowPeer()
    {
        if (peer >= 0) ::close(peer);
    }
    // At most `most` bytes of what arrives within timeoutMs.
    size_t read(size_t most, int timeoutMs = 50)
    {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return 0;
        char buf[4096];
        const ssize_t n = ::recv(peer, buf, std::min(most, sizeof buf), 0);
        if (n <= 0) return 0;
        got.append(buf, static_cast<size_t>(n));
        return static_cast<size_t>(n);
    }
};

struct ExceptionLog {
    void onException(int code) { last = code; }
    std::atomic<int> last{0};
};

std::string replyText(int cseq) { return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n"; }

} // namespace

TEST(SenderPath, MediaAndRepliesLeaveWholeThroughTheSenderToASlowPeer)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    SlowPeer peer;
    ASSERT_GE(peer.peer, 0);
    CObserver observer;
    CMediaSession* session = CMediaSession::create(&observer);
    CTransportChannelInterleave* channel = CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(peer.sock, true));
    auto* sender = new Tessel::CMediaStreamSender();
    ASSERT_EQ(0, sender->Attach(peer.sock));
    ASSERT_EQ(0, session->createMedia(liveRequest(factory, "cam/sender")));
    ASSERT_EQ(0, configTrack(session, 0, formRtp, 0));
    ASSERT_EQ(0, configTrack(session, 1, formRtp, 2));
    ASSERT_EQ(0, session->setTransport(channel, sender));
    ASSERT_EQ(0, session->startStreaming(MediaFrameProc()));

    // The owner's replies, each once more frames have gone: while media flow.
    constexpr int replies = 30;
    std::thread owner([&] {
        for (int i = 0; i < replies; ++i) {
            waitFor([&] { return factory.shared.framesDelivered.load() >= 6 * (i + 1) || factory.shared.finished; });
            const std::string reply = replyText(i);
            channel->sendThroughSender(*sender, reply.data(), reply.size());
        }
    });
    TestSupport::InterleavedCut cut;
    bool broken = false;
    const bool done = waitFor(
        [&] {
            while (peer.read(512, 20) > 0) {
            }
            broken = !TestSupport::cutInterleaved(peer.got, cut, false);
            return broken || (factory.shared.finished && cut.messages.size() == replies &&
                              peer.recording->written().size() == peer.got.size());
        },
        60000);
    owner.join();
    ASSERT_FALSE(broken) << cut.why;
    ASSERT_TRUE(done) << cut.messages.size() << " replies, " << peer.got.size() << " bytes";

    // Every byte was the sender's to write, each write whole by itself: the
    // replies in order, the packets between them unbroken.
    TestSupport::InterleavedCut whole;
    ASSERT_TRUE(TestSupport::cutInterleaved(peer.got, whole, true)) << whole.why;
    ASSERT_EQ(static_cast<size_t>(replies), whole.messages.size());
    for (int i = 0; i < replies; ++i) EXPECT_EQ(replyText(i), whole.messages[i]);
    EXPECT_GT(whole.packets, 500u);
    EXPECT_EQ(peer.recording->written(), peer.got);
    for (const std::string& write : peer.recording->writes()) {
        TestSupport::InterleavedCut one;
        ASSERT_TRUE(TestSupport::cutInterleaved(write, one, true)) << one.why;
    }
    int kind = statisticCounters;
    uint64_t bytes = 0, count = 0;
    session->GetStatisticInfo(kind, bytes, count);
    EXPECT_GT(bytes, 0u);

    session->setTransport(nullptr);
    CMediaSession::destroy(session);
    sender->Close();
    channel->destroy();
}

TEST(SenderPath, AReplyTheChannelHoldsInPartGoesOutBeforeTheSendersBytes)
{
    SlowPeer peer;
    ASSERT_GE(peer.peer, 0);
    CTransportChannelInterleave* channel = CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(peer.sock, true));
    auto* sender = new Tessel::CMediaStreamSender();
    ASSERT_EQ(0, sender->Attach(peer.sock));

    // Far more than the buffers take: the channel keeps the rest queued.
    const std::string big = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX-Pad: " + std::string(300000, 'p') + "\r\n\r\n";
    ASSERT_GE(channel->sendCommand(frameOf(big)), 0);
    ASSERT_TRUE(waitFor([&] { return channel->queuedBytes() > 0; }));
    const std::string packet("$\x00\x00\x05\x80rtp!", 9);
    std::atomic<int> result{1};
    std::thread media([&] { result = channel->sendThroughSender(*sender, packet.data(), packet.size()); });
    ASSERT_TRUE(waitFor([&] {
        peer.read(4096);
        return peer.got.size() >= big.size() + packet.size();
    }));
    media.join();
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(big + packet, peer.got);
    EXPECT_EQ(packet, peer.recording->written());

    sender->Close();
    channel->destroy();
}

TEST(SenderPath, SenderWritesAreRefusedOrFailWithTheChannel)
{
    // After the channel's last command nothing may follow, the sender's bytes included.
    {
        SlowPeer peer;
        CTransportChannelInterleave* channel = CTransportChannelInterleave::create();
        ASSERT_EQ(0, channel->setInterleaveChannelSock(peer.sock, true));
        auto* sender = new Tessel::CMediaStreamSender();
        ASSERT_EQ(0, sender->Attach(peer.sock));
        ASSERT_EQ(0, channel->sendFinalCommand(frameOf(replyText(9))));
        EXPECT_EQ(-1, channel->sendThroughSender(*sender, "$\x00\x00\x01\x80", 5));
        ASSERT_TRUE(waitFor([&] {
            peer.read(4096);
            return peer.got.size() >= replyText(9).size();
        }));
        EXPECT_EQ(0u, peer.read(4096, 100));
        EXPECT_EQ(replyText(9), peer.got);
        EXPECT_TRUE(peer.recording->writes().empty());
        sender->Close();
        channel->destroy();
    }
    // A sender that cannot write fails the channel: its owner hears a send
    // error, and the channel sends nothing more.
    {
        SlowPeer peer;
        CTransportChannelInterleave* channel = CTransportChannelInterleave::create();
        ASSERT_EQ(0, channel->setInterleaveChannelSock(peer.sock, true));
        ExceptionLog log;
        channel->setExceptionCallback(ChannelExceptionProc(&ExceptionLog::onException, &log));
        auto* sender = new Tessel::CMediaStreamSender(); // attached to nothing
        EXPECT_EQ(-1, channel->sendThroughSender(*sender, "$\x00\x00\x01\x80", 5));
        ASSERT_TRUE(waitFor([&] { return log.last.load() != 0; }));
        EXPECT_EQ(channelSendError, log.last.load() >> 16);
        EXPECT_LT(channel->sendCommand(frameOf(replyText(3))), 0);
        sender->Close();
        channel->destroy();
    }
}
