// A session's last reply reaches the player before the close, also when a
// media write of the connection still waits in a sender's send batch as the
// session ends: the test's thread is that sender (it feeds the live stream
// inside a batch of its own) and keeps the batch open until the session is
// gone.
#include "ServerFixture.h"

#include "Corsa/Session/SendBatch.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace RtmpServerTest;
using namespace Ostrel::Flumen;

namespace {

class FedLiveTest : public ServerTest {
public:
    // A publisher the host has no sink for is refused.
    IStreamSink* noSink(const char*) { return nullptr; }

protected:
    FedLiveTest() { m_fedLive = true; }

    // The next video frame of the clip, from a key frame on once asked.
    void nextVideo(Host::ElementaryFrame& frame, bool key)
    {
        do {
            ASSERT_EQ(0, m_fedReader.readFrame(frame));
        } while (!frame.isVideo() || (key && !frame.key));
    }
};

bool videoPicture(const Got& g)
{
    return g.media() && g.unit.tag == RtmpFrameTag::video && g.unit.bytes.size() > 12 && g.unit.bytes[12] != 0;
}

} // namespace

// A live player that sends a publish the host refuses ends with an
// onStatus error: it arrives after the media the batch still held, and the
// close comes right after it, never before.
TEST_F(FedLiveTest, ARefusalBehindABatchedWriteArrivesBeforeTheClose)
{
    if (Corsa::CSendBatch::path() != Corsa::CSendBatch::pathUring) GTEST_SKIP() << "no io_uring here";
    RtmpStreamSinkCreateProc none(&FedLiveTest::noSink, this);
    ASSERT_TRUE(server().setConfig(RtmpSvrConfigStreamSinkCreateProc, &none));
    CClient client(port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.connect("live"));
    ASSERT_EQ(1u, client.createStream());
    ASSERT_TRUE(client.play("1"));
    // Fed from a key frame until pictures come: the channel writes each as
    // it is given (the player reads them), nothing stays queued.
    Host::ElementaryFrame frame;
    bool playing = false;
    bool key = true;
    for (int i = 0; i < 600 && !playing; ++i) {
        nextVideo(frame, key);
        if (m_live->feed(frame)) key = false;
        Got got;
        while (!playing && client.next(got, 20)) playing = videoPicture(got);
    }
    ASSERT_TRUE(playing) << "no picture reached the player";
    {
        Corsa::CSendBatch::CScope batch;
        nextVideo(frame, false);
        ASSERT_TRUE(m_live->feed(frame));
        ASSERT_TRUE(client.publish("refused"));
        // The stream's procedure is gone once the session ended (its media
        // session stopped); nothing else of the end shows while the batch
        // holds the socket.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_live->consumers() == 0; }, std::chrono::seconds(10)))
            << "the session did not end";
    }
    std::vector<Got> seen;
    Got got;
    while (client.next(got, 10000)) seen.push_back(got);
    ASSERT_FALSE(seen.empty()) << "closed with nothing more";
    EXPECT_EQ(seen.back().code, RtmpRefusal::publishFailed) << "the refusal is the last the player gets";
    EXPECT_TRUE(client.closedWithin(1000));
}
