// The shared RTSP multicast channel and its registry: sessions of one data
// source share one channel and one sender; the media stops when the last one
// leaves, and the channel lives until the session that released it goes.

#include "support/MissingPeer.h"
#include "FakeLiveSource.h"
#include "support/LoopbackMulticast.h"
#include "MulticastTestSupport.h"

#include "Corsa/Session/TransportStrategy.h"
#include "Multicast/RtspMulticastChannel.h"
#include "Multicast/RtspMulticastService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include <mutex>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;
using namespace MulticastTest;

namespace {

// Keeps event types in arrival order behind one mutex, since a source may report from another
// thread than the test's. The accessors return copies made under the lock, so a test can poll
// events() while reports still come in.
class CRecordingObserver : public Corsa::IMediaEventObserver {
public:
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(type);
        // A null param leaves the earlier text in place, so lastText() can belong to an older
        // event than the last entry of events().
        if (param) m_lastText = param->text;
        return 0;
    }
    std::vector<int> events()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_events;
    }
    std::string lastText()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lastText;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_events;
    std::string m_lastText;
};

const char* const videoSdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=shared\r\nt=0 0\r\n"
                             "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";

// Every session of a test passes the same factory here, so the factory's counters tell whether the
// sessions really shared one source.
Corsa::MediaCreateInfoRequest liveRequest(CFakeSourceFactory& factory, const char* content)
{
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    request.content = content;
    request.liveCreate = factory.proc();
    return request;
}

MulticastAddrInfo destination(const std::string& group, int port)
{
    MulticastAddrInfo addr;
    addr.address = group;
    addr.ipVersion = "IPV4";
    addr.port = port;
    // A TTL of 1 keeps the datagrams from being forwarded beyond the local network.
    addr.ttl = 1;
    return addr;
}

// Sessions leave as the server's sessions do: give the channel back, then
// drop their destinations; their destructor comes later.
void leave(CRtspMulticastService& registry, const char* id, Corsa::IMediaEventObserver* session,
           CRtspMulticastChannel* channel, const MulticastAddrInfo& addr)
{
    // The channel pointer is still used after this call. That holds because remaining users keep
    // the channel listed, and after the last one it stays parked under this session until
    // destroyMediaSession. Destroying before the detach would leave the pointer dangling.
    registry.delMediaSession(id, session);
    channel->detach(addr, 0);
}

} // namespace

TEST(RtspMulticastRegistry, SessionsOfOneSourceShareOneChannel)
{
    CRtspMulticastService registry;
    CRecordingObserver a, b, c;
    CRtspMulticastChannel* first = registry.getMediaSession("live/1", &a);
    CRtspMulticastChannel* second = registry.getMediaSession("live/1", &b);
    CRtspMulticastChannel* other = registry.getMediaSession("live/2", &c);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    // Both counts rise in getMediaSession alone; no media has been created yet.
    EXPECT_EQ(2, first->userCount());
    EXPECT_EQ(2, first->playerCount());
    EXPECT_EQ(2u, registry.channelCount());

    // Refused calls must not touch the counts. If the null id had registered or removed anything,
    // the leaving of one session below would not bring userCount from 2 to 1.
    EXPECT_EQ(nullptr, registry.getMediaSession(nullptr, &a));
    EXPECT_EQ(nullptr, registry.getMediaSession("live/1", nullptr));
    EXPECT_EQ(-1, registry.delMediaSession(nullptr, &a));
    EXPECT_EQ(-1, registry.destroyMediaSession(nullptr, &a));

    // The first leaving keeps the channel listed; the second parks it under itself.
    EXPECT_EQ(0, registry.delMediaSession("live/1", &a));
    EXPECT_EQ(1, first->userCount());
    EXPECT_EQ(2u, registry.channelCount());
    EXPECT_EQ(0, registry.delMediaSession("live/1", &b));
    // Of the two listed channels only live/2 remains; live/1 has moved from the list to the parked
    // ones, still alive.
    EXPECT_EQ(1u, registry.channelCount());
    EXPECT_EQ(1u, registry.parkedCount());

    // The first session's destructor has nothing parked; the second's deletes the channel.
    EXPECT_EQ(0, registry.destroyMediaSession("live/1", &a));
    EXPECT_EQ(1u, registry.parkedCount());
    EXPECT_EQ(0, registry.destroyMediaSession("live/1", &b));
    EXPECT_EQ(0u, registry.parkedCount());

    // Unknown sources change nothing.
    EXPECT_EQ(0, registry.delMediaSession("live/9", &c));
    // The unknown live/9 gave 0, where a null id gives -1, and live/2 stays listed.
    EXPECT_EQ(1u, registry.channelCount());
    EXPECT_EQ(0, registry.delMediaSession("live/2", &c));
    EXPECT_EQ(0, registry.destroyMediaSession("live/2", &c));
    EXPECT_EQ(0u, registry.channelCount());
    EXPECT_EQ(0u, registry.parkedCount());

    // A source whose record went gets a fresh channel.
    CRtspMulticastChannel* fresh = registry.getMediaSession("live/1", &a);
    ASSERT_NE(nullptr, fresh);
    // The address would prove nothing, since the allocator may hand out the same one again. A user
    // count of 1 shows that no users were carried over.
    EXPECT_EQ(1, fresh->userCount());
    registry.delMediaSession("live/1", &a);
    registry.destroyMediaSession("live/1", &a);
}

// A session that is the last user of two sources (it already has one parked)
// keeps both until its destructor: neither is lost, neither deleted early.
TEST(RtspMulticastRegistry, SecondChannelOfOneSessionIsKeptAndDeletedWithIt)
{
    CRtspMulticastService registry;
    CRecordingObserver session;
    CRtspMulticastChannel* one = registry.getMediaSession("live/1", &session);
    CRtspMulticastChannel* two = registry.getMediaSession("live/2", &session);
    ASSERT_NE(one, two);
    registry.delMediaSession("live/1", &session);
    registry.delMediaSession("live/2", &session);
    // Neither channel is listed any more, yet both exist: one session can have several channels
    // parked under it.
    EXPECT_EQ(0u, registry.channelCount());
    EXPECT_EQ(2u, registry.parkedCount());
    // The session may still reach the second channel after giving it back.
    EXPECT_TRUE(two->detach(destination("239.10.0.1", 5000), 0));
    // One call with the id of the second source takes parkedCount from 2 to 0, so the session
    // decides what is deleted, not the id alone.
    EXPECT_EQ(0, registry.destroyMediaSession("live/2", &session));
    EXPECT_EQ(0u, registry.parkedCount());
}

// A session joining after the SDP arrived gets it replayed at once; after an
// event 12 it gets 0 and then 12.
TEST(RtspMulticastChannel, LateJoinersGetTheCachedSdpEvents)
{
    CFakeSourceFactory factory;
    factory.sdp = videoSdp;
    CRtspMulticastService registry;
    CRecordingObserver first, second, third;
    CRtspMulticastChannel* channel = registry.getMediaSession("live/sdp", &first);
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(CRtspMulticastChannel::stateNoMedia, channel->state());

    Corsa::MediaPlayInfoRequest play;
    Corsa::MediaPlayInfoResponse reply;
    EXPECT_EQ(-1, channel->playMedia(play, reply)); // no SDP yet

    ASSERT_EQ(0, channel->createMedia(liveRequest(factory, "live/sdp"), &first));
    // The first SDP may arrive after createMedia has returned, so this has to poll. The later
    // joiners are checked without waiting.
    ASSERT_TRUE(waitFor([&] { return !first.events().empty(); }, 10000));
    EXPECT_EQ(std::vector<int>{0}, first.events());
    EXPECT_NE(std::string::npos, first.lastText().find("H264"));
    EXPECT_EQ(CRtspMulticastChannel::stateSdpKnown, channel->state());

    ASSERT_EQ(channel, registry.getMediaSession("live/sdp", &second));
    ASSERT_EQ(0, channel->createMedia(liveRequest(factory, "live/sdp"), &second));
    // Checked right after createMedia, without a wait: the cached event must be delivered before
    // that call returns.
    EXPECT_EQ(std::vector<int>{0}, second.events());
    EXPECT_EQ(1, factory.counters.created.load()); // one source for all

    Corsa::TransformatParameterEx again;
    again.text = videoSdp;
    // The event is fed in by hand, in the source's place. It reaches the joined sessions before
    // the call returns, and the channel remembers it for those who join later.
    channel->onSdpEvent(12, &again);
    EXPECT_EQ((std::vector<int>{0, 12}), first.events()); // through the signal
    ASSERT_EQ(channel, registry.getMediaSession("live/sdp", &third));
    ASSERT_EQ(0, channel->createMedia(liveRequest(factory, "live/sdp"), &third));
    // The third session joined after both events and still sees the sequence the first one saw
    // live.
    EXPECT_EQ((std::vector<int>{0, 12}), third.events());

    // Pause never touches the shared stream; a stop of one media is ignored.
    EXPECT_EQ(0, channel->pauseMedia(play));
    Corsa::MediaStopInfoRequest one;
    one.track = 0;
    EXPECT_EQ(0, channel->stopMedia(one));
    // Three sessions joined and none has left, so neither the pause nor the stop of track 0 may
    // lower the count.
    EXPECT_EQ(3, channel->playerCount());

    // All sessions leave before any is destroyed. The state below can still be read because the
    // channel is parked under the third session, the last to leave; after the next loop the
    // pointer is dead.
    for (auto* s : {&first, &second, &third}) registry.delMediaSession("live/sdp", s);
    EXPECT_EQ(CRtspMulticastChannel::stateNoMedia, channel->state());
    for (auto* s : {&first, &second, &third}) registry.destroyMediaSession("live/sdp", s);
    EXPECT_EQ(0u, registry.parkedCount());
    EXPECT_EQ(1, factory.counters.destroyed.load());
}

// Attaching counts references per destination. Only the first attach opens one and only the
// matching last detach removes it, so one session's leaving cannot cut off another that uses the
// same group and port.
TEST(RtspMulticastChannel, EqualDestinationsAreCountedNotOpenedTwice)
{
    // Used without a registry and without media: destinations can be attached and detached before
    // any SDP is known.
    CRtspMulticastChannel channel;
    CRtspMulticastChannel::AttachOptions options;
    options.rtcp = true;
    MulticastAddrInfo addr = destination("239.10.0.2", 46000);
    ASSERT_TRUE(channel.attach(addr, 0, options));
    ASSERT_TRUE(channel.attach(addr, 0, options));
    EXPECT_EQ(1u, channel.destinationCount());
    EXPECT_EQ(2, channel.destinationRefCount(addr, 0));
    MulticastAddrInfo audio = destination("239.10.0.2", 46002);
    // This one differs in port and in channel number, so it becomes a second entry instead of
    // raising the first one's count to 3.
    ASSERT_TRUE(channel.attach(audio, 2, options));
    EXPECT_EQ(2u, channel.destinationCount());

    EXPECT_TRUE(channel.detach(addr, 0));
    EXPECT_EQ(1, channel.destinationRefCount(addr, 0));
    EXPECT_TRUE(channel.detach(addr, 0));
    EXPECT_EQ(0, channel.destinationRefCount(addr, 0));
    EXPECT_TRUE(channel.detach(addr, 0)); // unknown: ignored
    EXPECT_TRUE(channel.detach(destination("239.10.0.9", 1), 4));
    // Only the audio destination is left; the surplus detach and the unknown one took nothing from
    // it.
    EXPECT_EQ(1u, channel.destinationCount());
}

TEST(RtspMulticastChannel, StrategyGetsAtMostSixteenSockets)
{
    CRtspMulticastChannel channel;
    CRtspMulticastChannel::AttachOptions options;
    options.rtcp = true;
    // Nine destinations, ports 47000 to 47016 and channel numbers 0 to 16. With RTCP on, each
    // brings an RTP and an RTCP socket, 18 in all, which is two more than the strategy is given.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(channel.attach(destination("239.10.0.3", 47000 + 2 * i), 2 * i, options));
    // Allocated with new because a successful hand-over passes ownership. The test must not delete
    // it, and may read it below only while the channel lives.
    auto* strategy = new Corsa::CTransportStrategy();
    ASSERT_EQ(0, channel.setTransStrategyProcessor(strategy)); // the transport channel owns it now
    EXPECT_EQ(16u, strategy->attachedCount());

    CRtspMulticastChannel empty;
    // A refused strategy stays with the caller, so it can live on the stack. The refusal comes
    // from having no destination attached.
    Corsa::CTransportStrategy refused;
    EXPECT_EQ(-1, empty.setTransStrategyProcessor(&refused));
}

// Two sessions, one sender: the group receives while either plays, the
// source is made once, and the stream ends when the last session leaves.
TEST(RtspMulticastChannel, TwoSessionsOneSenderEndsWithTheLast)
{
    REQUIRE_LOOPBACK_MULTICAST();
    CFakeSourceFactory factory;
    factory.frames = loadClip("h264_aac.mp4", true);
    if (factory.frames.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.sdp = videoSdp;
    factory.speed = 2;

    std::string group = TestSupport::testGroup(4);
    // RTP takes the even port and RTCP the odd one after it, hence a free even port.
    int port = TestSupport::freeEvenUdpPort();
    ASSERT_GT(port, 0);
    CGroupReceiver receiver;
    // The receiver joins the group before anything is sent, so that it does not miss the start of
    // the stream.
    ASSERT_TRUE(receiver.open(group, port));

    CRtspMulticastService registry;
    CRecordingObserver a, b;
    MulticastAddrInfo addr = destination(group, port);
    CRtspMulticastChannel::AttachOptions options;
    options.rtcp = true;
    const char* id = "live/two";

    // What DESCRIBE, SETUP and PLAY of each session do with the channel.
    CRtspMulticastChannel* channel = nullptr;
    for (CRecordingObserver* session : {&a, &b}) {
        CRtspMulticastChannel* got = registry.getMediaSession(id, session);
        ASSERT_NE(nullptr, got);
        if (channel) {
            EXPECT_EQ(channel, got);
        }
        channel = got;
        ASSERT_EQ(0, channel->createMedia(liveRequest(factory, id), session));
        ASSERT_TRUE(waitFor([&] { return !session->events().empty(); }, 10000));
        // Both sessions attach the same address and number, so the second pass only adds a
        // reference; the destination count of 1 below depends on it.
        ASSERT_TRUE(channel->attach(addr, 0, options));
        Corsa::MediaConfigInfoRequest config;
        config.track = 0;
        config.ch1 = 0;
        config.ch2 = 1;
        config.packetForm = Corsa::formRtp;
        config.rtcpEnable = 1;
        config.sdp.text = videoSdp;
        Corsa::MediaConfigInfoResponse configReply;
        ASSERT_EQ(0, channel->configMedia(config, configReply));
    }
    Corsa::MediaPlayInfoRequest play;
    Corsa::MediaPlayInfoResponse reply;
    ASSERT_EQ(0, channel->playMedia(play, reply));
    // Streaming is started once for both sessions, between the two play calls; the second play
    // must succeed on a stream that already runs.
    ASSERT_EQ(0, channel->startStreaming(Corsa::MediaFrameProc()));
    ASSERT_EQ(0, channel->playMedia(play, reply)); // the second only gets the reply
    EXPECT_TRUE(channel->playing());
    EXPECT_EQ(1u, channel->destinationCount());
    EXPECT_EQ(1, factory.counters.created.load());

    ASSERT_TRUE(waitFor([&] { return receiver.count() > 20; }, 15000));
    std::vector<uint8_t> first = receiver.first();
    // The fixed RTP header is 12 bytes long; the two checks below read its first two.
    ASSERT_GE(first.size(), 12u);
    EXPECT_EQ(2, first[0] >> 6);   // RTP version 2
    // The mask drops the marker bit: a byte of 0xE0 gives 0x60, which is 96.
    EXPECT_EQ(96, first[1] & 0x7F); // the SDP's payload type

    leave(registry, id, &a, channel, addr);
    // Read after the first session has left, so the 20 further packets are counted from then on.
    long before = receiver.count();
    EXPECT_TRUE(waitFor([&] { return receiver.count() > before + 20; }, 15000)) << "still sending for the second";
    EXPECT_TRUE(channel->playing());
    EXPECT_EQ(1u, registry.channelCount());

    leave(registry, id, &b, channel, addr);
    EXPECT_EQ(0u, registry.channelCount());
    EXPECT_EQ(1u, registry.parkedCount());
    // Packets already under way may still arrive, so this waits for a stretch of silence instead
    // of comparing counts at once.
    EXPECT_TRUE(receiver.waitQuiet(500, 10000)) << "the stream goes on after the last session left";
    EXPECT_GE(factory.counters.stopped.load(), 1);

    // Nothing is parked under the first session, since it was not the last to leave. Its
    // destruction must not delete the channel still held for the second.
    registry.destroyMediaSession(id, &a);
    EXPECT_EQ(1u, registry.parkedCount());
    registry.destroyMediaSession(id, &b);
    EXPECT_EQ(0u, registry.parkedCount());
    EXPECT_EQ(1, factory.counters.destroyed.load());
}

// A session that left is destroyed only after an event already running into
// it returned; one that arrives after the destruction began never reaches it.
TEST(RtspMulticastRegistry, DestroyWaitsForAnEventRunningIntoALeftSession)
{
    // Holds the calling thread inside onSdpEvent until release(), which makes the overlap of a
    // running event and a destruction repeatable instead of a matter of timing.
    class CBlockingObserver : public Corsa::IMediaEventObserver {
    public:
        int onSdpEvent(int, const Corsa::TransformatParameterEx*) override
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_calls;
            m_changed.notify_all();
            // Waiting gives up the mutex, so release() and calls() can get in. The predicate also
            // covers a release that came before the wait, and the time limit keeps the event
            // thread from hanging forever.
            m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
            return 0;
        }
        bool waitForCall()
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls > 0; });
        }
        void release()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
            m_changed.notify_all();
        }
        int calls()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_calls;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        int m_calls = 0;
        bool m_released = false;
    };

    CRtspMulticastService registry;
    CBlockingObserver leaving;
    CRecordingObserver staying;
    CRtspMulticastChannel* channel = registry.getMediaSession("live/7", &leaving);
    // The second user keeps the channel listed after the first leaves, so it can take another
    // event once the leaving session is destroyed.
    ASSERT_EQ(channel, registry.getMediaSession("live/7", &staying));
    Corsa::TransformatParameterEx sdp;
    sdp.text = videoSdp;
    // The event needs a thread of its own because it blocks in the leaving observer.
    std::thread event([&] { channel->onSdpEvent(0, &sdp); });
    // Without this wait the session could leave before the event reached it, and nothing would be
    // left to wait for.
    ASSERT_TRUE(leaving.waitForCall());
    EXPECT_EQ(0, registry.delMediaSession("live/7", &leaving));  // does not wait: the event is still running
    auto destroyed = std::async(std::launch::async, [&] { return registry.destroyMediaSession("live/7", &leaving); });
    // A timeout is the expected result: the call must still be blocked while the event is inside
    // the observer.
    EXPECT_EQ(std::future_status::timeout, destroyed.wait_for(std::chrono::milliseconds(300)));
    leaving.release();
    ASSERT_EQ(std::future_status::ready, destroyed.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, destroyed.get());
    // The first event has to be over before the second is sent, so that the call count below is
    // final.
    event.join();
    channel->onSdpEvent(0, &sdp);
    // The count stays at 1 from the blocked event; the one sent after the destruction passed this
    // session by.
    EXPECT_EQ(1, leaving.calls());
    EXPECT_FALSE(staying.events().empty());
    registry.delMediaSession("live/7", &staying);
    registry.destroyMediaSession("live/7", &staying);
}
