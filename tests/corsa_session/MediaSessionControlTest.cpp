// Pause and resume, RTP received on the interleaved connection, and an
// adapter that every outgoing packet passes.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Corsa/Crypto/Srtp.h"
#include "Corsa/ITransformat.h"
#include "Corsa/Rtp/RtpPacketizer.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Tessel/SockDgram.h"

#include <gtest/gtest.h>

using namespace Corsa;
using namespace SessionTest;

namespace {

// Runs CMediaSession as sender and as receiver and compares what comes out with the clip's frames,
// at a callback, on a socket pair or at UDP peers. A sending session is created, its tracks are
// configured, it is given a transport if the test uses one, and then streaming starts; a receiving
// one has its procedures attached before the transport is set. Frames arrive while the test waits,
// so the counters and sinks are atomic or locked and are polled with waitFor. At the end the
// transport is taken away first, then the session is destroyed, then an interleaved channel.
struct Counter {
    void onFrame(int, CMediaFrame&) { ++frames; }
    // Atomic because the test polls it while the stream is still adding to it.
    std::atomic<int> frames{0};
};

// Pause shows as two counts drifting apart: the source's framesDelivered goes on while the
// procedure's count stands still. Watching the source as well rules out that the output is quiet
// merely because nothing is being produced.
TEST(MediaSessionControl, PauseStopsDeliveryAndPlayResumesIt)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // A looping source cannot run out of clip during the waits below, each of which needs more
    // than 20 further frames.
    factory.loop = true;
    factory.speed = 8;
    CObserver observer;
    auto* s = CMediaSession::create(&observer);
    ASSERT_EQ(0, s->createMedia(liveRequest(factory, "pause/1")));
    ASSERT_EQ(0, configTrack(s, 0, formPrivateFrame, 0));
    ASSERT_EQ(0, configTrack(s, 1, formPrivateFrame, 2));
    Counter out;
    // No transport: the streaming procedure is the only output (as for HLS).
    ASSERT_EQ(0, s->startStreaming(MediaFrameProc(&Counter::onFrame, &out)));
    ASSERT_TRUE(waitFor([&] { return out.frames.load() > 20; }));
    MediaPlayInfoRequest play;
    ASSERT_EQ(0, s->pauseMedia(play));
    // Read only after pauseMedia has returned, so the later equality demands that no frame reaches
    // the procedure once the call is over. If this reads 25, it must still be 25 after the source
    // has delivered more than 20 others.
    int paused = out.frames.load();
    int delivered = factory.shared.framesDelivered.load();
    ASSERT_TRUE(waitFor([&] { return factory.shared.framesDelivered.load() > delivered + 20; }));
    EXPECT_EQ(paused, out.frames.load());
    MediaPlayInfoResponse resp;
    ASSERT_EQ(0, s->playMedia(play, resp));
    ASSERT_TRUE(waitFor([&] { return out.frames.load() > paused + 20; }));
    std::string err;
    EXPECT_EQ(0, s->GetStreamSourceInfo(err));
    EXPECT_EQ("fake source error", err);
    CMediaSession::destroy(s);
    // Checked after the session is destroyed, since that is when the sources it had the factory
    // create must have been released.
    EXPECT_EQ(factory.shared.created.load(), factory.shared.destroyed.load());
}

// Notes track, size and type of each frame instead of keeping the frame. The three vectors are
// filled under one lock, so index i describes the same frame in all of them.
struct FrameSink {
    void onFrame(int track, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        tracks.push_back(track);
        sizes.push_back(f.size());
        types.push_back(f.getType());
    }
    // Takes the lock so that it can be polled while onFrame is still adding entries.
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return tracks.size();
    }
    std::mutex m;
    std::vector<int> tracks;
    std::vector<size_t> sizes;
    std::vector<int> types;
};

// Plays the remote sender by hand: the clip's video is packed into RTP, framed for the interleaved
// connection and written to the peer's end of the socket pair. The session has to turn it back
// into frames.
TEST(MediaSessionControl, RtpOnTheInterleavedConnectionBecomesFrames)
{
    std::vector<CMediaFrame> clip;
    if (!loadClip("h264_aac.mp4", clip, 80)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    // Describes a single video track with payload type 96, which must match the number given to
    // the packetizer below. The clip's audio has no track here and is skipped.
    const std::string sdp = "v=0\r\ns=in\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                            "a=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n";
    SocketPair pair;
    CObserver observer;
    auto* s = CMediaSession::create(&observer);
    MediaCreateInfoRequest create;
    create.kind = MediaCreateInfoRequest::kindReceive;
    ASSERT_EQ(0, s->createMedia(create));
    MediaConfigInfoRequest req;
    req.track = 0;
    req.direction = MediaConfigInfoRequest::directionReceive;
    // Channel 4 carries the media and 5 its RTCP; the heads written below use the same two
    // numbers.
    req.ch1 = 4;
    req.ch2 = 5;
    req.packetForm = formRtp;
    req.sdp.text = sdp;
    MediaConfigInfoResponse resp;
    ASSERT_EQ(0, s->configMedia(req, resp));
    FrameSink sink;
    // Attached before the transport is set, so that the first frame already has a procedure to go
    // to.
    s->attach(0, MediaFrameProc(&FrameSink::onFrame, &sink));
    auto* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(pair.sock, true));
    s->setTransport(ch);

    CRtpH264Packetizer packer(96);
    std::vector<uint8_t> wire;
    size_t videoFrames = 0;
    for (const auto& f : clip) {
        if (f.getType() == 'A') continue;
        ++videoFrames;
        PrivateFrameView v;
        ASSERT_EQ(0, readPrivateFrame(f, v));
        packer.packetize(v.es.data, packer.timestampFromMs(int64_t(f.getPts())), [&](std::span<const uint8_t> p) {
            // The interleaved head is '$', the channel and the packet length with its high byte
            // first: 1400 bytes give 5 and 120, as 5 * 256 + 120 = 1400.
            uint8_t h[4] = {'$', 4, uint8_t(p.size() >> 8), uint8_t(p.size())};
            wire.insert(wire.end(), h, h + 4);
            wire.insert(wire.end(), p.begin(), p.end());
        });
    }
    // A BYE on the RTCP channel after the media.
    std::vector<uint8_t> bye = {0x81, 203, 0, 1, 1, 2, 3, 4};
    // The 8 is the size of the BYE. Its own length field of 1 says the same in 32-bit words less
    // one: (1 + 1) * 4 = 8.
    wire.insert(wire.end(), {'$', 5, 0, 8});
    wire.insert(wire.end(), bye.begin(), bye.end());
    ASSERT_TRUE(pair.write(wire));
    // The reorder window keeps the last frame until more packets come.
    ASSERT_TRUE(waitFor([&] { return sink.count() + 1 >= videoFrames; })) << sink.count();
    // The BYE is the last thing on the wire, and the wait is for the event the observer records as
    // other5.
    ASSERT_TRUE(waitFor([&] { return observer.has("other5"); }));
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
    ch->destroy();
    std::lock_guard<std::mutex> g(sink.m);
    EXPECT_EQ('I', sink.types[0]);
    for (int t : sink.tracks) EXPECT_EQ(0, t);
}

// Doubles every packet's header into its payload side: shows that packets
// pass the adapter and that what it returns is written as it is.
class CTagAdapter : public IMediaAdapter {
public:
    // Holds a single packet, so a get must follow before the next put, or the held packet is
    // replaced and lost. The test would notice, because it compares the number of puts with the
    // packets on the wire.
    int put(int, CMediaFrame& f) override
    {
        m_held = f;
        ++puts;
        return 1;
    }
    int get(int, CMediaFrame& out) override
    {
        // An invalid held frame means nothing is waiting, and -1 says so to the caller.
        if (!m_held.valid()) return -1;
        CMediaFrame tagged(m_held.size() + 4 + m_held.getExtHead().size());
        tagged.append("TAG!", 4);
        // The interleaved head travels in the frame's ext head, apart from the body. Here it is
        // copied into the body behind the tag, so the result is complete as it stands and any
        // further head written before it would break the test's parsing.
        tagged.append(m_held.getExtHead().getBuffer(), m_held.getExtHead().size());
        tagged.append(m_held.getBuffer(), m_held.size());
        out = tagged;
        // Emptied so that the next get returns -1 and does not hand out the same packet twice.
        m_held = CMediaFrame();
        return 1;
    }
    std::atomic<int> puts{0};

private:
    CMediaFrame m_held;
};

// Through the adapter RTP keeps its 4-byte head; private frames always get
// the private stream's 6-byte one, whatever their size, so that a reader of
// the adapter's output can tell the forms apart.
TEST(MediaSessionControl, EveryOutgoingPacketPassesTheAdapter)
{
    // Both heads start with '$' and the channel. The rest is the length: two bytes in the 4-byte
    // head, four in the 6-byte one.
    struct Row {
        int form;
        size_t head;
    } rows[] = {{formRtp, 4}, {formPrivateInterleaved, 6}};
    for (const Row& row : rows) {
        CSourceFactory factory;
        if (!loadClip("h264_aac.mp4", factory.frames, 30)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
        CObserver observer;
        SocketPair pair;
        auto* s = CMediaSession::create(&observer);
        auto adapter = std::make_shared<CTagAdapter>();
        s->setMediaAdapter(adapter);
        ASSERT_EQ(0, s->createMedia(liveRequest(factory, "adapter/1")));
        ASSERT_EQ(0, configTrack(s, 0, row.form, 0));
        auto* ch = CTransportChannelInterleave::create();
        ASSERT_EQ(0, ch->setInterleaveChannelSock(pair.sock, true));
        s->setTransport(ch);
        s->startStreaming(MediaFrameProc());
        std::vector<uint8_t> got;
        ASSERT_TRUE(readUntilSent(pair, factory, ch, got));
        ASSERT_GT(adapter->puts.load(), 0);
        // TAG! '$' 0 len packet, repeated.
        size_t p = 0, packets = 0;
        while (p + 4 + row.head <= got.size()) {
            ASSERT_EQ(0, memcmp(got.data() + p, "TAG!$", 5)) << p;
            size_t n = 0;
            // Reads the length from byte 2 of the head to its end, high byte first. With the
            // 6-byte head, 0, 0, 5, 120 gives 1400; with the 4-byte head the loop reads just the 5
            // and the 120.
            for (size_t i = 2; i < row.head; ++i) n = n << 8 | got[p + 4 + i];
            p += 4 + row.head + n;
            ++packets;
        }
        // A wrong length or a cut-off packet leaves p short of the end or beyond it, so equality
        // shows that the stream consists of whole tagged packets and nothing else.
        EXPECT_EQ(p, got.size()) << row.form;
        EXPECT_EQ(static_cast<size_t>(adapter->puts.load()), packets) << row.form;
        s->setTransport(nullptr);
        CMediaSession::destroy(s);
        ch->destroy();
    }
}

} // namespace

namespace {

// With option 15 and keys, each packet leaves protected with this session's
// key (a peer with the key reads it back; the bytes on the wire are not the
// plain packet), while the shared packing stays untouched for others.
TEST(MediaSessionControl, SrtpProtectsEveryPacketWithTheSessionsKey)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 30)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CObserver observer;
    SocketPair pair;
    auto* s = CMediaSession::create(&observer);
    SrtpKeyConfig key{};
    key.trackIndex = 0;
    key.encryptType = 1;
    key.keyLen = 30;
    // Gives 1, 8, 15 and so on up to 204 for i = 29. No value wraps, so all 30 bytes differ and a
    // shifted or shortened key would show in the comparison below.
    for (int i = 0; i < 30; ++i) key.key[i] = static_cast<uint8_t>(i * 7 + 1);
    // The same key is given for both configurations, so the peer below can read the session's
    // packets with it.
    ASSERT_EQ(0, s->setSrtpKeyConfig(0, key, key));
    SrtpKeyConfig back{};
    ASSERT_EQ(0, s->getSrtpKeyConfig(0, back));
    EXPECT_EQ(0, memcmp(key.key, back.key, 30));
    uint8_t on = 1;
    // Keys and option are both in place before the media is created and the track configured, so
    // protection covers the stream from its first packet.
    ASSERT_EQ(0, s->setOption(15, &on, 1));
    ASSERT_EQ(0, s->createMedia(liveRequest(factory, "srtp/1")));
    ASSERT_EQ(0, configTrack(s, 0, formRtp, 0));
    auto* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(pair.sock, true));
    s->setTransport(ch);
    s->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readUntilSent(pair, factory, ch, got));
    CPeerCutter cutter;
    ASSERT_TRUE(cutter.feed(got.data(), got.size()));
    // Without this check an empty stream would pass, as the loop below would have nothing to test.
    ASSERT_FALSE(cutter.items.empty());
    CSrtpSession peer;
    ASSERT_EQ(0, peer.setInboundKey(1, key.key, 30, 0, 0));
    CSrtpSession wrong;
    // Sets the first byte to 9 and the rest to zero, which differs from the session's key, whose
    // first byte is 1.
    uint8_t other[30] = {9};
    ASSERT_EQ(0, wrong.setInboundKey(1, other, 30, 0, 0));
    for (auto& item : cutter.items) {
        // unprotectRtp gets a writable buffer and length, so the attempt with the wrong key works
        // on a copy. The right peer then still sees the packet as it was sent, and len is set anew
        // for it.
        auto copy = item.bytes;
        int len = static_cast<int>(copy.size());
        EXPECT_LT(wrong.unprotectRtp(copy.data(), len), 0);
        len = static_cast<int>(item.bytes.size());
        ASSERT_EQ(0, peer.unprotectRtp(item.bytes.data(), len));
        // The mask drops the marker bit and leaves the payload type: 0xE0 and 0x60 both give 96.
        EXPECT_EQ(96, item.bytes[1] & 0x7F);
    }
    s->setTransport(nullptr);
    CMediaSession::destroy(s);
    ch->destroy();
}

} // namespace

namespace {

// A library format made by the configured converter: one text chunk per
// frame, "<media>:<bytes>;".
class CTextTransformat : public ITransformat {
public:
    // Totals for the whole test process, shared by the tests that use this class. Only create
    // counts in made, while the destructor counts converters from createRaw too, so the two need
    // not match once raw ones have been used.
    static std::atomic<int> made;
    static std::atomic<int> destroyed;
    static ITransformat* create(int src, int dst)
    {
        // A refused pair returns before made is raised, so failed attempts do not show in the
        // counts.
        if (src != formPrivateFrame || dst != formFlv) return nullptr;
        ++made;
        return new CTextTransformat();
    }
    static ITransformat* createRaw(int src, int dst)
    {
        return src == formPrivateFrame && dst == formRaw ? new CTextTransformat() : nullptr;
    }
    ~CTextTransformat() override { ++destroyed; }
    int setParameter(const TransformatParameterEx*) override { return 0; }
    int setOption(const char*, const void*, int) override { return 0; }
    // Replaces the pending text, so each put has to be followed by a getPacket. A 512-byte frame
    // of track 1 becomes "1:512;".
    int putPacket(int track, CMediaFrame& f) override
    {
        m_pending = std::to_string(track) + ":" + std::to_string(f.size()) + ";";
        return 1;
    }
    int getPacket(int, CMediaFrame& out) override
    {
        // Here 1 means nothing is pending and 0 that a packet was handed out. Clearing the text
        // afterwards makes the next call return 1, which ends a caller's loop.
        if (m_pending.empty()) return 1;
        out = frameOf(m_pending);
        m_pending.clear();
        return 0;
    }

private:
    std::string m_pending;
};
std::atomic<int> CTextTransformat::made{0};
std::atomic<int> CTextTransformat::destroyed{0};

// A per-session form's converter is made when the session's stream starts
// (at its first key frame); at configuration the procedure is only tried.
TEST(MediaSessionControl, ConverterFormsAreMadeAtTheStartAndSentAsTheyAre)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 40)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CObserver o1, o2;
    SocketPair p1, p2;
    CMediaSession* s[2] = {CMediaSession::create(&o1), CMediaSession::create(&o2)};
    CTransportChannelInterleave* c[2] = {CTransportChannelInterleave::create(), CTransportChannelInterleave::create()};
    c[0]->setInterleaveChannelSock(p1.sock, true);
    c[1]->setInterleaveChannelSock(p2.sock, true);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, s[i]->createMedia(liveRequest(factory, "flv/1")));
        MediaConfigInfoRequest req;
        req.track = 0;
        req.packetForm = formFlv;
        req.sendTransformat = TransformatCreateProc(&CTextTransformat::create);
        MediaConfigInfoResponse resp;
        ASSERT_EQ(0, s[i]->configMedia(req, resp));
        s[i]->setTransport(c[i]);
    }
    // Each of the two configMedia calls has made one converter and destroyed it again. These are
    // absolute totals, so they hold only while no earlier test in the process has used the class.
    EXPECT_EQ(2, CTextTransformat::made.load());
    EXPECT_EQ(2, CTextTransformat::destroyed.load());
    // A form the converter procedure cannot make is refused.
    MediaConfigInfoRequest bad;
    bad.track = 0;
    bad.packetForm = formFmp4;
    bad.sendTransformat = TransformatCreateProc(&CTextTransformat::create);
    MediaConfigInfoResponse resp;
    // The procedure returns null for this pair and the call fails. The session's earlier FLV
    // configuration must survive it, because the same session is started next.
    EXPECT_LT(s[0]->configMedia(bad, resp), 0);
    s[0]->startStreaming(MediaFrameProc());
    std::vector<uint8_t> got;
    ASSERT_TRUE(readUntilSent(p1, factory, c[0], got));
    // One chunk per frame in source order: a 900-byte video frame and a 200-byte audio frame give
    // "0:900;1:200;". Track 0 alone was configured, yet audio is expected too, and an interleaved
    // head around the chunks would break the equality.
    std::string expected;
    for (const auto& f : factory.frames)
        expected += std::to_string(f.getType() == 'A' ? 1 : 0) + ":" + std::to_string(f.size()) + ";";
    EXPECT_EQ(expected, std::string(got.begin(), got.end()));
    // Two from the trials at configuration plus one for the started session.
    EXPECT_EQ(3, CTextTransformat::made.load()) << "the started session made one, the other none";
    for (int i = 0; i < 2; ++i) {
        s[i]->setTransport(nullptr);
        CMediaSession::destroy(s[i]);
        c[i]->destroy();
    }
    EXPECT_EQ(3, CTextTransformat::destroyed.load());
}

// Raw payload is per track: each media leaves on its own data channel (the
// raw multicast sends media i on port i), through its own converter. With
// more tracks than the session keeps beside its other state (a third one,
// configured before the clip's two, that no frame is for), each media still
// finds its own.
TEST(MediaSessionControl, RawPayloadKeepsEachMediaOnItsChannel)
{
    // The first order has just the clip's two tracks. The others add track 2, once ahead of both
    // and once between them, so that a mix-up of position and track number shows.
    const std::vector<std::vector<int>> orders = {{0, 1}, {2, 1, 0}, {1, 2, 0}};
    for (const auto& order : orders) {
        std::string named;
        for (int track : order) named += std::to_string(track) + " ";
        SCOPED_TRACE("tracks configured in the order " + named);
        CSourceFactory factory;
        if (!loadClip("h264_aac.mp4", factory.frames, 60)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
        // The counter also holds converters of earlier tests, so the difference is what is
        // checked: 2 or 3, one per configured track, including the one that gets no frames.
        int destroyedBefore = CTextTransformat::destroyed.load();
        auto channel = CTransportChannelIndepent::create(0);
        std::vector<std::shared_ptr<Tessel::CSockDgram>> peers(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            peers[i] = std::make_shared<Tessel::CSockDgram>();
            // Port 0 lets the system choose a free port, which is then read back and given to the
            // channel as destination i.
            ASSERT_EQ(0, peers[i]->Open("127.0.0.1", 0));
            Tessel::CSockAddrStorage a;
            peers[i]->GetLocalAddr(a);
            auto local = std::make_shared<Tessel::CSockDgram>();
            ASSERT_EQ(0, local->Open("127.0.0.1", 0));
            ASSERT_EQ(0, channel->addDataChannel(local, static_cast<int>(i), "127.0.0.1", a.GetPort()));
        }
        CObserver observer;
        CMediaSession* s = CMediaSession::create(&observer);
        ASSERT_EQ(0, s->createMedia(liveRequest(factory, "raw/1")));
        for (int track : order) {
            MediaConfigInfoRequest req;
            req.track = track;
            // The channel number is the track number, not its place in the order, so peer i must
            // receive media i however the tracks were configured.
            req.ch1 = track;
            req.ch2 = track;
            req.packetForm = formRaw;
            req.sendTransformat = TransformatCreateProc(&CTextTransformat::createRaw);
            MediaConfigInfoResponse resp;
            ASSERT_EQ(0, s->configMedia(req, resp));
        }
        s->setTransport(channel.get());
        s->startStreaming(MediaFrameProc());
        ASSERT_TRUE(waitFor([&] { return factory.shared.finished.load(); }));
        size_t want[2] = {};
        for (const auto& f : factory.frames) ++want[f.getType() == 'A' ? 1 : 0];
        for (int i = 0; i < 2; ++i) {
            size_t got = 0;
            char buf[64];
            ASSERT_TRUE(waitFor([&] {
                int n;
                // Drains whatever has arrived and stops when Recv has nothing more. The first two
                // characters of a chunk, such as "1:", name the media it was made from.
                while ((n = peers[i]->Recv(buf, sizeof buf)) > 0) {
                    EXPECT_EQ(std::to_string(i) + ":", std::string(buf, 2)) << "media on the wrong channel";
                    ++got;
                }
                // Tests for equality, not for at least: if surplus chunks push the count past
                // want[i], the wait runs into its 5000 ms limit and fails.
                return got == want[i];
            }, 5000)) << i << ": " << got << " of " << want[i];
        }
        char buf[64];
        // Looks only at peers beyond the clip's two media, so it does nothing for the first order.
        for (size_t i = 2; i < peers.size(); ++i)
            EXPECT_LE(peers[i]->Recv(buf, sizeof buf), 0) << "a frame on the track no media is for";
        s->setTransport(nullptr);
        CMediaSession::destroy(s);
        // One converter per track.
        EXPECT_EQ(destroyedBefore + static_cast<int>(order.size()), CTextTransformat::destroyed.load());
    }
}

} // namespace

namespace {

// Engine to engine: private frames cut into RTP (form 5) by a sending
// session reach a receiving session's procedure whole and unchanged.
TEST(MediaSessionControl, PrivateFramesInRtpArriveWhole)
{
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames, 60)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 8;
    SocketPair pair;
    auto peerSock = std::make_shared<Tessel::CSockStream>();
    peerSock->Attach(pair.peer);
    pair.peer = -1; // the receiving channel owns it now
    CObserver so, ro;
    auto* sender = CMediaSession::create(&so);
    auto* receiver = CMediaSession::create(&ro);
    auto* sc = CTransportChannelInterleave::create();
    auto* rc = CTransportChannelInterleave::create();
    ASSERT_EQ(0, sc->setInterleaveChannelSock(pair.sock, true));
    ASSERT_EQ(0, rc->setInterleaveChannelSock(peerSock, true));

    // The receiver is fully set up before the sender starts, so its tracks and procedures are
    // there for the first packet.
    MediaCreateInfoRequest recvCreate;
    recvCreate.kind = MediaCreateInfoRequest::kindReceive;
    ASSERT_EQ(0, receiver->createMedia(recvCreate));
    FrameSink sink;
    for (int track = 0; track < 2; ++track) {
        MediaConfigInfoRequest req;
        req.track = track;
        req.direction = MediaConfigInfoRequest::directionReceive;
        // Video uses channels 0 and 1, audio 2 and 3. The sender's tracks below are configured
        // with the matching first channels, 0 and 2.
        req.ch1 = 2 * track;
        req.ch2 = 2 * track + 1;
        req.packetForm = formRtpPrivate;
        MediaConfigInfoResponse resp;
        ASSERT_EQ(0, receiver->configMedia(req, resp));
        receiver->attach(track, MediaFrameProc(&FrameSink::onFrame, &sink));
    }
    receiver->setTransport(rc);

    ASSERT_EQ(0, sender->createMedia(liveRequest(factory, "x/1")));
    ASSERT_EQ(0, configTrack(sender, 0, formRtpPrivate, 0));
    ASSERT_EQ(0, configTrack(sender, 1, formRtpPrivate, 2));
    sender->setTransport(sc);
    sender->startStreaming(MediaFrameProc());
    // The reorder window holds back the last frame of each track.
    ASSERT_TRUE(waitFor([&] { return factory.shared.finished.load() && sink.count() + 2 >= factory.frames.size(); }))
        << sink.count();
    sender->setTransport(nullptr);
    receiver->setTransport(nullptr);
    CMediaSession::destroy(sender);
    CMediaSession::destroy(receiver);
    sc->destroy();
    rc->destroy();
    std::lock_guard<std::mutex> g(sink.m);
    // Counts the frames already matched per track. Order is checked within a track only, since the
    // reorder window can shift audio and video against each other.
    size_t v = 0, a = 0;
    for (size_t i = 0; i < sink.tracks.size(); ++i) {
        // Find the i-th frame of that track in the source.
        size_t& k = sink.tracks[i] == 0 ? v : a;
        // seen counts the source frames of this track passed so far; it is raised only when the
        // track matches, as && stops before it otherwise. With k = 2 for audio and a source of V A
        // V A A, the search ends at j = 4.
        size_t seen = 0, j = 0;
        for (; j < factory.frames.size(); ++j)
            if ((factory.frames[j].getType() == 'A') == (sink.tracks[i] == 1) && seen++ == k) break;
        // Running off the end means the track delivered more frames than the source has, such as a
        // repeated one.
        ASSERT_LT(j, factory.frames.size());
        EXPECT_EQ(factory.frames[j].size(), sink.sizes[i]);
        EXPECT_EQ(factory.frames[j].getType(), sink.types[i]);
        ++k;
    }
}

} // namespace

namespace {

// Frames handed to a session go to the procedure attached last for their
// track: attaching again replaces it, a detached track's frames reach none.
TEST(MediaSessionControl, FramesGoToTheProcedureAttachedLastForTheirTrack)
{
    // Needs no media, tracks or transport: putSinkPacket hands frames straight to the attached
    // procedures, and the results are read right after the last call.
    CObserver observer;
    CMediaSession* s = CMediaSession::create(&observer);
    CFrameCollector first, second;
    auto put = [&](int track) {
        CMediaFrame f = frameOf(std::string("frame"));
        return s->putSinkPacket(track, f);
    };
    auto tracksOf = [](CFrameCollector& c) {
        std::lock_guard<std::mutex> g(c.m);
        std::vector<int> out;
        for (auto& [track, f] : c.frames) out.push_back(track);
        return out;
    };
    ASSERT_EQ(0, s->attach(0, first.proc()));
    ASSERT_EQ(0, s->attach(1, second.proc()));
    EXPECT_EQ(0, put(0));
    EXPECT_EQ(0, put(1));
    // Replaces the procedure without a detach in between; from here on the first collector must
    // get nothing more.
    ASSERT_EQ(0, s->attach(0, second.proc()));
    EXPECT_EQ(0, put(0));
    ASSERT_EQ(0, s->detach(0));
    EXPECT_EQ(-1, put(0)) << "no procedure for a detached track";
    EXPECT_EQ(0, put(1));
    EXPECT_EQ(tracksOf(first), std::vector<int>{0});
    // Track 1's frame, then track 0's after the second attach, then track 1's again. The frame put
    // while track 0 was detached appears in neither list.
    EXPECT_EQ(tracksOf(second), (std::vector<int>{1, 0, 1}));
    CMediaSession::destroy(s);
}

} // namespace
