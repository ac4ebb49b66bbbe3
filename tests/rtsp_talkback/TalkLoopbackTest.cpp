// The talkback client ("Talkback") against the talkback server on the RTSP
// port: the login, audio both ways in order, and the refusals the host
// learns of as an empty frame.
#include "support/MissingPeer.h"
#include "TalkTestSupport.h"

#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include "Component/Component.h"
#include "Flumen/ITalkback.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace Ostrel::Flumen;
using TalkTest::Bytes;

namespace {

// What the host sees of a talk: the device's audio, and the empty frame
// that says the talk failed or ended.
struct Received {
    std::mutex mutex;
    std::vector<std::string> audio;
    // Parallel to audio: both grow under the same lock, so types[i] belongs to audio[i].
    std::vector<int> types;
    int ends = 0;

    void onFrame(const Stream::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The empty frame has no buffer or type worth recording, so it is counted apart from the
        // audio.
        if (!frame.valid()) {
            ++ends;
            return;
        }
        audio.emplace_back(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
        types.push_back(frame.getType());
    }
    size_t audioCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return audio.size();
    }
    int endCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ends;
    }
};

class TalkLoopback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()); }
    // The client goes first: m_server.stop() waits until no server session is left, and an open
    // client would keep its session alive.
    void TearDown() override
    {
        if (m_client) {
            m_client->close();
            m_client.reset();
        }
        m_server.stop();
    }

    // A new client talking to the server as user.
    void startClient(const char* user, const char* password)
    {
        // Assigning replaces the client of an earlier round; callers close that one first so that
        // its late frames cannot be counted for the new one. Null credentials are passed on as
        // they are, and setAuthorization() has to accept them.
        m_client = Component::createComponentObject<ITalkback>(nullptr, Component::ClassID::local);
        ASSERT_TRUE(m_client);
        ASSERT_TRUE(m_client->attach(ITalkback::FrameProc(&Received::onFrame, &m_received)));
        ASSERT_TRUE(m_client->setAuthorization(user, password));
        ASSERT_TRUE(m_client->start("127.0.0.1", m_server.port(), 0));
    }

    TalkTest::CTalkServer m_server;
    Received m_received;
    // Destroyed before m_received, which its callback points into.
    Component::TComPtr<ITalkback> m_client;
};

TEST_F(TalkLoopback, AudioGoesBothWaysInOrder)
{
    const std::string clip = TestSupport::testMediaFile("g711a.wav");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::vector<Memory::CPacket> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readPrivateFrames(clip, frames, error, 60)) << error;
    // Enough frames for a mix-up in the order to show, and it guarantees that frames[0] exists.
    ASSERT_GT(frames.size(), 10u);

    startClient(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password);
    auto put = [&](const Memory::CPacket& frame) {
        return m_client->put(reinterpret_cast<const signed char*>(frame.getBuffer()), frame.size());
    };
    // Refused until the device accepted the talk.
    ASSERT_TRUE(TalkTest::waitFor([&] { return put(frames[0]); })) << "the talk never started";
    // The first frame is entered once although it was offered repeatedly: refused puts must not
    // reach the server, and a stray one would break the comparison with decoded().
    std::string sent(reinterpret_cast<const char*>(frames[0].getBuffer()), frames[0].size());
    for (size_t i = 1; i < frames.size(); ++i) {
        // Once the talk is open a refusal is an error, so there is no retry from here on.
        ASSERT_TRUE(put(frames[i])) << i;
        sent.append(reinterpret_cast<const char*>(frames[i].getBuffer()), frames[i].size());
    }
    // put() returning true does not mean that the server has played the frame yet. The count is
    // awaited before the contents are compared.
    ASSERT_TRUE(TalkTest::waitFor([&] { return m_server.decodedFrames() == static_cast<int>(frames.size()); }))
        << m_server.decodedFrames() << " of " << frames.size();
    EXPECT_EQ(m_server.decoded(), sent);

    // The device's voice comes back to the host, one frame per packet.
    ASSERT_EQ(m_server.encoder().started(), 1u);
    // One registration means that push() hands each packet over once; a second one would double
    // the audio the host receives.
    std::vector<std::string> device;
    for (int i = 0; i < 20; ++i) {
        // Size and fill byte both change with i, for example 163 bytes of 0x03 for i = 3, up to
        // 179 bytes of 0x13 for i = 19. A lost, merged, split or reordered packet therefore makes
        // the vectors differ.
        const Bytes payload(static_cast<size_t>(160 + i), static_cast<uint8_t>(i));
        device.emplace_back(payload.begin(), payload.end());
        m_server.encoder().push(TalkTest::audioPacket(payload));
    }
    ASSERT_TRUE(TalkTest::waitFor([&] { return m_received.audioCount() == device.size(); }));
    {
        std::lock_guard<std::mutex> lock(m_received.mutex);
        EXPECT_EQ(m_received.audio, device);
        for (int type : m_received.types)
            EXPECT_EQ(type, 'A');
    }
    EXPECT_EQ(m_received.endCount(), 0);

    // Closing ends the connection, and the server session with it.
    m_client->close();
    // close() leaves the reference in place, so the object can still be called and has to refuse
    // the audio.
    EXPECT_FALSE(put(frames[0]));
    EXPECT_TRUE(m_server.waitSessionsGone());
    // The ending session must have taken its callback back from the encoder.
    EXPECT_EQ(m_server.encoder().started(), 0u);
    EXPECT_EQ(m_received.endCount(), 0) << "no call after close";
}

TEST_F(TalkLoopback, RefusalsReachTheHostAsAnEmptyFrame)
{
    // One refused login; why is printed when its case fails.
    struct Case {
        const char* user;
        const char* password;
        const char* why;
    };
    const Case cases[] = {
        {TalkTest::CTalkServer::talker, "wrong", "a wrong password is tried once, then given up"},
        {TalkTest::CTalkServer::mute, TalkTest::CTalkServer::password, "an account without the voice right"},
        {nullptr, nullptr, "no credentials at all"},
    };
    for (const Case& c : cases) {
        // No lock is needed: the client of the previous case is closed and released, and the next
        // one does not exist yet.
        m_received.ends = 0;
        startClient(c.user, c.password);
        EXPECT_TRUE(TalkTest::waitFor([&] { return m_received.endCount() > 0; })) << c.why;
        const Bytes audio(160, 0x55);
        // After the empty frame the talk must stay shut for the host's audio as well.
        EXPECT_FALSE(m_client->put(reinterpret_cast<const signed char*>(audio.data()), audio.size())) << c.why;
        m_client->close();
        m_client.reset();
        // The next case starts only after this session is gone. The frame count runs on over all
        // three cases, so it has to stay 0 throughout.
        EXPECT_TRUE(m_server.waitSessionsGone()) << c.why;
        EXPECT_EQ(m_server.decodedFrames(), 0) << c.why;
    }
}

TEST_F(TalkLoopback, NoServerMeansAnEmptyFrame)
{
    // A port number for which the test opens no listener. The fixture's server is not contacted,
    // but its start() registered the client component that is created below.
    const int port = TestSupport::freeTcpPort();
    ASSERT_GT(port, 0);
    m_client = Component::createComponentObject<ITalkback>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(m_client);
    ASSERT_TRUE(m_client->attach(ITalkback::FrameProc(&Received::onFrame, &m_received)));
    // Unusable arguments are refused by start() itself: no host, port 0, and 2 as the third
    // argument, where these tests use 0 for TCP and 1 for TLS.
    EXPECT_FALSE(m_client->start(nullptr, port, 0));
    EXPECT_FALSE(m_client->start("127.0.0.1", 0, 0));
    EXPECT_FALSE(m_client->start("127.0.0.1", port, 2));
    // The refused calls leave the client usable. A connection that cannot be made is no argument
    // error: start() succeeds and the failure arrives later as the empty frame.
    ASSERT_TRUE(m_client->start("127.0.0.1", port, 0));
    EXPECT_TRUE(TalkTest::waitFor([&] { return m_received.endCount() > 0; }));
}

TEST_F(TalkLoopback, TlsTalkChecksTheDevice)
{
    if (!Host::programAvailable("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl missing";
    std::string certificate;
    // Fills in the path of the new certificate and returns the TLS port, or -1 on failure.
    const int port = m_server.startTls(certificate);
    ASSERT_GT(port, 0);
    const Bytes audio(160, 0x55);
    // Reads m_client at the time of each call, so the same lambda serves the second client below.
    auto put = [&] { return m_client->put(reinterpret_cast<const signed char*>(audio.data()), audio.size()); };

    // A device certificate nobody vouches for ends the talk.
    m_client = Component::createComponentObject<ITalkback>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(m_client);
    ASSERT_TRUE(m_client->attach(ITalkback::FrameProc(&Received::onFrame, &m_received)));
    ASSERT_TRUE(m_client->setAuthorization(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password));
    ASSERT_TRUE(m_client->start("127.0.0.1", port, 1));
    EXPECT_TRUE(TalkTest::waitFor([&] { return m_received.endCount() > 0; }));
    EXPECT_FALSE(put());
    // Closed before the counter is reset, so that this client cannot add an end to the next one's
    // count.
    m_client->close();

    // Trusted, the talk runs over TLS like over TCP.
    m_received.ends = 0;
    m_client = Component::createComponentObject<ITalkback>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(m_client);
    ASSERT_TRUE(m_client->attach(ITalkback::FrameProc(&Received::onFrame, &m_received)));
    ASSERT_TRUE(m_client->setAuthorization(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password));
    // The length is that of the path without its terminating zero. The option has to be set before
    // start(), which needs the file for a TLS talk.
    ASSERT_TRUE(m_client->setconfig(ITalkback::talkClientTrustFile, certificate.c_str(),
                                    static_cast<int>(certificate.size())));
    ASSERT_TRUE(m_client->start("127.0.0.1", port, 1));
    ASSERT_TRUE(TalkTest::waitFor(put)) << "the TLS talk never started";
    // With the accepted probe above this is the second frame, hence the count of 2 below.
    ASSERT_TRUE(put());
    EXPECT_TRUE(TalkTest::waitFor([&] { return m_server.decodedFrames() == 2; }));
    EXPECT_EQ(m_received.endCount(), 0);
}

// Runs without the fixture and so without a server; it has to register the client component
// itself.
TEST(TalkClientArguments, ConfigAndAttachCheckThem)
{
    initFlumenHttpTalkClientComponent();
    auto client = Component::createComponentObject<ITalkback>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(client);
    // An empty callback is refused, since the host could then never learn how the talk went.
    EXPECT_FALSE(client->attach(ITalkback::FrameProc()));
    const uint32_t size = 65536;
    EXPECT_TRUE(client->setconfig(ITalkback::talkClientSendBuffer, &size, 4));
    EXPECT_TRUE(client->setconfig(ITalkback::talkClientRecvBuffer, &size, 4));
    // The length must match the 4 byte value: 2 is refused, and so is a null pointer with the
    // right length.
    EXPECT_FALSE(client->setconfig(ITalkback::talkClientRecvBuffer, &size, 2));
    EXPECT_FALSE(client->setconfig(ITalkback::talkClientRecvBuffer, nullptr, 4));
    EXPECT_FALSE(client->setconfig(static_cast<ITalkback::HttpTalkClientConfig>(9), &size, 4));
    EXPECT_FALSE(client->setconfig(ITalkback::talkClientTrustFile, "", 0));
    // Three bytes with a zero in the middle. Used as a C string the path would end after "a" and
    // name another file, so it is refused.
    EXPECT_FALSE(client->setconfig(ITalkback::talkClientTrustFile, "a\0b", 3));
    // The 16 characters are a well-formed path, and setting it does not look for the file. The
    // missing file shows in the TLS start() that follows.
    EXPECT_TRUE(client->setconfig(ITalkback::talkClientTrustFile, "/nonexistent.pem", 16));
    EXPECT_FALSE(client->start("127.0.0.1", 9, 1)) << "an unusable trust file";
    EXPECT_FALSE(client->put(nullptr, 10));
    // Closing works on a client that never started, and a second time too.
    EXPECT_TRUE(client->close());
    EXPECT_TRUE(client->close());
    EXPECT_EQ(client->getVersion().getName(), std::string("CTaklbackImpl"));
}

} // namespace
