// The talkback client against a scripted server: keep-alives and their
// time-out, the single Digest retry, device audio by channel, and an
// object given up while it still talks.
#include "TalkTestSupport.h"

#include "Component/Component.h"
#include "Flumen/ITalkback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using namespace Ostrel::Flumen;
using TalkTest::Bytes;

namespace {

const char* const ok60 =
    "HTTP/1.1 200 OK\r\nHOST: Talk Server/1.0\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n"
    "Content-Type:Audio/PrivateFrame\r\nTimeout:%d\r\n\r\n";

// The fixed text is about 135 characters plus the number, so whatever the int, it fits the 256
// bytes and snprintf cuts nothing off.
std::string okWithTimeout(int seconds)
{
    char text[256];
    std::snprintf(text, sizeof text, ok60, seconds);
    return text;
}

const std::string challenge401 =
    "HTTP/1.1 401 Unauthorized\r\nHOST: Talk Server/1.0\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n"
    "Content-Type:Audio/PrivateFrame\r\nWWW-Authenticate: Digest realm=\"Login to TestDevice\", "
    "nonce=\"0123456789abcdef\"\r\n\r\n";

// Collects what the client hands to its frame callback. The mutex lets the test body poll the
// counts while the client may be delivering a frame from another thread.
struct Frames {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> audio; // channel, bytes
    int ends = 0;

    void onFrame(const Stream::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An invalid frame is the client's signal that the talk failed or ended. It carries no
        // audio, so it is counted and left before type, channel and buffer are read.
        if (!frame.valid()) {
            ++ends;
            return;
        }
        EXPECT_EQ(frame.getType(), 'A');
        // The bytes are copied into a string with an explicit length: zero bytes stay in, and the
        // record does not depend on the frame's buffer after the callback returns.
        audio.emplace_back(frame.getChannel(), std::string(reinterpret_cast<const char*>(frame.getBuffer()),
                                                           frame.size()));
    }
    int endCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ends;
    }
    size_t audioCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return audio.size();
    }
};

class TalkClient : public ::testing::Test {
protected:
    // The server must listen before start(), which needs its port, and callback and credentials
    // are set before the connection begins. A test body starts with m_peer connected and the
    // client's first POST still unread. If an ASSERT fails here, gtest skips the body but still
    // runs TearDown.
    void SetUp() override
    {
        initFlumenHttpTalkClientComponent();
        ASSERT_TRUE(m_server.open());
        m_client = Component::createComponentObject<ITalkback>(nullptr, Component::ClassID::local);
        ASSERT_TRUE(m_client);
        ASSERT_TRUE(m_client->attach(ITalkback::FrameProc(&Frames::onFrame, &m_frames)));
        ASSERT_TRUE(m_client->setAuthorization("talker", "pw"));
        ASSERT_TRUE(m_client->start("127.0.0.1", m_server.port(), 0));
        ASSERT_TRUE(m_server.accept(m_peer));
    }
    void TearDown() override
    {
        // Null if SetUp stopped early or the test gave up its reference itself.
        if (m_client)
            m_client->close();
    }

    // Offers 160 bytes of audio and returns what put() says. The tests use it as a probe for
    // whether the talk is open; an accepted probe also puts a real packet on the wire.
    bool putOne()
    {
        const Bytes audio(160, 0x55);
        return m_client->put(reinterpret_cast<const signed char*>(audio.data()), audio.size());
    }

    TalkTest::CFakeTalkServer m_server;
    TalkTest::CRawTalk m_peer;
    Frames m_frames;
    // Declared last and therefore destroyed first: the callback holds a plain pointer to m_frames,
    // which must outlive the client.
    Component::TComPtr<ITalkback> m_client;
};

TEST_F(TalkClient, KeepAlivesUntilTheServerFallsSilent)
{
    const std::string request = m_peer.readMessage();
    ASSERT_EQ(request, TalkTest::talkRequest("POST"));
    EXPECT_FALSE(putOne()) << "before the answer";
    ASSERT_TRUE(m_peer.send(okWithTimeout(2)));
    ASSERT_TRUE(TalkTest::waitFor([&] { return putOne(); }));

    // "Timeout:2": a keep-alive every second, without credentials.
    const auto sent = std::chrono::steady_clock::now();
    std::string keepAlive;
    // The accepted probe may lie in front of the keep-alive; readMessage() passes over audio
    // packets. The loop ends at the first OPTIONS or at an empty string, and the latter fails the
    // comparison below.
    while ((keepAlive = m_peer.readMessage()).empty() == false && keepAlive.rfind("OPTIONS", 0) != 0) {
    }
    ASSERT_EQ(keepAlive, TalkTest::talkRequest("OPTIONS"));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    ASSERT_TRUE(m_peer.send(okWithTimeout(2)));
    EXPECT_EQ(m_frames.endCount(), 0);

    // No answer for longer than the time-out: the host learns it once.
    EXPECT_TRUE(TalkTest::waitFor([&] { return m_frames.endCount() > 0; }, 10000));
    EXPECT_EQ(m_frames.endCount(), 1);
}

TEST_F(TalkClient, OneDigestRetryThenTheTalkEnds)
{
    ASSERT_EQ(m_peer.readMessage(), TalkTest::talkRequest("POST"));
    ASSERT_TRUE(m_peer.send(challenge401));
    const std::string retry = m_peer.readMessage();
    EXPECT_EQ(retry.rfind("POST /videotalk HTTP/1.1\r\n", 0), 0u) << retry;
    EXPECT_NE(retry.find("\r\nAuthorization: Digest username=\"talker\""), std::string::npos) << retry;
    EXPECT_NE(retry.find("uri=\"/videotalk\""), std::string::npos) << retry;
    EXPECT_EQ(retry.substr(retry.size() - 4), "\r\n\r\n");
    // The same challenge after credentials were sent means they were refused, so the client must
    // give up instead of answering again.
    ASSERT_TRUE(m_peer.send(challenge401));
    EXPECT_TRUE(TalkTest::waitFor([&] { return m_frames.endCount() > 0; }));
    EXPECT_TRUE(m_peer.readMessage(300).empty()) << "a third try";
    EXPECT_FALSE(putOne());
}

TEST_F(TalkClient, DeviceAudioKeepsItsChannel)
{
    ASSERT_EQ(m_peer.readMessage(), TalkTest::talkRequest("POST"));
    Bytes answer;
    // Answer and packets go out in one send, so the client has to find the end of the head itself
    // and treat the bytes behind it as audio.
    const std::string ok = okWithTimeout(0); // "Timeout:0": no keep-alive
    answer.insert(answer.end(), ok.begin(), ok.end());
    for (uint8_t channel : {uint8_t(0), uint8_t(1), uint8_t(9)}) {
        const Bytes p = TalkTest::packet(channel, Bytes(20, channel));
        answer.insert(answer.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(m_peer.send(answer));
    ASSERT_TRUE(TalkTest::waitFor([&] { return m_frames.audioCount() == 3; }));
    {
        // The vector is read directly here, so the lock that audioCount() has already released is
        // taken again.
        std::lock_guard<std::mutex> lock(m_frames.mutex);
        EXPECT_EQ(m_frames.audio[0], std::make_pair(0, std::string(20, '\0')));
        EXPECT_EQ(m_frames.audio[1], std::make_pair(1, std::string(20, '\1')));
        EXPECT_EQ(m_frames.audio[2], std::make_pair(9, std::string(20, '\x09')));
    }
    // What the host puts arrives framed: '$', channel 0, the length.
    ASSERT_TRUE(TalkTest::waitFor([&] { return putOne(); }));
    // 166 is the 6 byte packet head plus 160 bytes of audio. The bytes are read with fill() and
    // compared raw, because readMessage() would throw the packet away.
    ASSERT_TRUE(TalkTest::waitFor([&] {
        m_peer.fill(10);
        return m_peer.pending().size() >= 166;
    }));
    EXPECT_EQ(Bytes(m_peer.pending().begin(), m_peer.pending().begin() + 166), TalkTest::packet(0, Bytes(160, 0x55)));
    EXPECT_TRUE(m_peer.readMessage(1500).empty()) << "no keep-alive with Timeout:0";
}

TEST_F(TalkClient, GivenUpWhileTalkingClosesTheConnection)
{
    ASSERT_EQ(m_peer.readMessage(), TalkTest::talkRequest("POST"));
    ASSERT_TRUE(m_peer.send(okWithTimeout(3)));
    ASSERT_TRUE(TalkTest::waitFor([&] { return putOne(); }));
    // The last reference goes without close: timer and transport are ended
    // and the object goes on the reactor.
    m_client.reset();
    // Audio still under way is read off first; the result is true once the socket reports its end.
    EXPECT_TRUE(m_peer.closedByPeer());
}

} // namespace
