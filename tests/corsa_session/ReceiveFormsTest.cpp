// Receiving the stream forms that carry a whole program or private frames:
// ffmpeg sends MPEG-TS in RTP and plain MPEG-TS datagrams; another session
// of the engine sends PS in RTP, the private stream in 1440-byte datagrams
// and private frames in RTP. Every video picture of the clip must come out
// once, as a private frame, at the track's procedure.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "Corsa/Session/SessionRecords.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Tessel/SockDgram.h"
#include "support/Ffprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

using namespace Corsa;
using namespace SessionTest;

namespace {

// Two parameterised tests send one clip over loopback UDP to a receiving session and compare what
// arrives with the clip's own frames. Receiver opens its sockets first, so their ports are known
// before a sender starts; the sender is either an ffmpeg process or a second session. The session
// hands each frame to Collector, whose counters are guarded by its mutex. Both tests wait until at
// most one picture is outstanding and only then check the totals.
struct Collector {
    void onFrame(int track, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(m);
        tracks.insert(track);
        PrivateFrameView view;
        // An unreadable frame is still counted as audio or video below, so the tests check this
        // counter separately.
        if (readPrivateFrame(f, view) != 0) ++invalid;
        (f.getType() == 'A' ? audio : video) += 1;
    }
    // Takes the mutex itself, and std::mutex is not recursive: code that already holds m must read
    // the field directly, as the final checks do.
    size_t videoCount()
    {
        std::lock_guard<std::mutex> g(m);
        return video;
    }
    std::mutex m;
    std::set<int> tracks;
    size_t video = 0, audio = 0, invalid = 0;
};

// Binding to port 0 lets the system pick a free port, which is read back into port. A failed open
// returns null and leaves port as it was.
Memory::TSharedPtr<Tessel::CSock> udpSocket(int& port)
{
    auto s = std::make_shared<Tessel::CSockDgram>();
    if (s->Open("127.0.0.1", 0) < 0) return nullptr;
    // Asks for 8388608 bytes of receive buffer, because the clip is sent faster than real time and
    // datagrams that find the buffer full are dropped.
    int big = 8 << 20;
    s->SetRecvBufSize(big);
    Tessel::CSockAddrStorage a;
    s->GetLocalAddr(a);
    port = a.GetPort();
    return s;
}

// A receiving session on two UDP data channels (RTP 0, RTCP 1) with one track.
struct Receiver {
    // A constructor has no result to return, so failures gather in ok; a test must check it before
    // it uses session, which may be null.
    Receiver(int form, const std::string& sdp)
    {
        channel = CTransportChannelIndepent::create(0);
        for (int id = 0; id < 2; ++id) {
            auto s = udpSocket(ports[id]);
            ok = ok && s && channel->addDataChannel(s, id, nullptr, 0) == 0; // peer learnt
        }
        session = receivingSession(observer, 0, form, sdp);
        ok = ok && session;
        if (!session) return;
        // Attached before the transport is set, so the first frame already finds its procedure.
        session->attach(0, MediaFrameProc(&Collector::onFrame, &collector));
        session->setTransport(channel.get());
    }
    // The body runs before the members are destroyed, so the session is gone before the channel,
    // observer and collector it uses.
    ~Receiver()
    {
        if (!session) return;
        session->setTransport(nullptr);
        CMediaSession::destroy(session);
    }
    bool ok = true;
    int ports[2] = {};
    Memory::TSharedPtr<CTransportChannelIndepent> channel;
    CObserver observer;
    CMediaSession* session = nullptr;
    Collector collector;
};

// Counts every type but 'A', the rule Collector also follows, so the two totals can be compared.
size_t videoFramesOf(const std::vector<CMediaFrame>& frames)
{
    size_t n = 0;
    for (const auto& f : frames) n += f.getType() != 'A';
    return n;
}

struct FfmpegCase {
    const char* name;
    int form;
    const char* sdp;  // what the receiver is told
    const char* muxer; // ffmpeg output: "rtp_mpegts" or "mpegts"
};

class ReceiveFromFfmpeg : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(ReceiveFromFfmpeg, EveryPictureArrives)
{
    const FfmpegCase& c = GetParam();
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    std::vector<CMediaFrame> source;
    if (clip.empty() || !loadClip("h264_aac.mp4", source)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Receiver rx(c.form, c.sdp);
    ASSERT_TRUE(rx.ok);
    // The quotes keep the shell from treating the question mark as a pattern. A datagram of 1316
    // bytes holds seven whole 188-byte TS packets; the RTP form names the RTCP port too, since the
    // system chose both ports independently.
    std::string url = std::string(c.muxer) == "mpegts"
                          ? "'udp://127.0.0.1:" + std::to_string(rx.ports[0]) + "?pkt_size=1316'"
                          : "'rtp://127.0.0.1:" + std::to_string(rx.ports[0]) + "?rtcpport=" +
                                std::to_string(rx.ports[1]) + "'";
    // The filter turns the MP4's length-prefixed H.264 into start-code form. The timeout makes a
    // hanging ffmpeg return a failure status, and std::system returns only once the command has
    // ended.
    std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -readrate 4 -i " + clip +
                      " -map 0 -c copy -bsf:v h264_mp4toannexb -f " + c.muxer + " " + url + " > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    size_t want = videoFramesOf(source);
    // The last picture leaves the demuxer only when the next one starts.
    ASSERT_TRUE(waitFor([&] { return rx.collector.videoCount() + 1 >= want; }, 20000)) << rx.collector.videoCount();
    RtpStatistics stats;
    ASSERT_EQ(0, rx.session->getRtpStatInfo(0, stats));
    EXPECT_GT(stats.packetsReceived, want);
    EXPECT_EQ(0u, stats.packetsLost);
    EXPECT_TRUE(rx.observer.has("other19:0"));
    // Declared after rx, so the lock is released before the receiver's destructor ends the
    // session.
    std::lock_guard<std::mutex> g(rx.collector.m);
    // Together with the wait above this leaves two possible counts: for a clip of 250 pictures,
    // 249 or 250.
    EXPECT_LE(rx.collector.video, want);
    EXPECT_GT(rx.collector.audio, 100u); // the program's audio comes the same way
    EXPECT_EQ(0u, rx.collector.invalid);
    // The whole program arrives on one track, so its audio frames carry index 0 as well.
    EXPECT_EQ(std::set<int>{0}, rx.collector.tracks);
}

// The third case names the plain RTP form, and only its SDP tells that payload type 33 is a
// transport stream.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReceiveFromFfmpeg,
    ::testing::Values(FfmpegCase{"TsOverRtp", formTsOverRtp, "", "rtp_mpegts"},
                      FfmpegCase{"TsDatagrams", formTs, "", "mpegts"},
                      FfmpegCase{"RtpNamedMp2t", formRtp,
                                 "v=0\r\ns=ts\r\nt=0 0\r\nm=video 0 RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\n"
                                 "a=control:trackID=0\r\n",
                                 "rtp_mpegts"}),
    [](const ::testing::TestParamInfo<FfmpegCase>& i) { return std::string(i.param.name); });

struct EngineCase {
    const char* name;
    int form;
    // Where this is false the test makes no demand on audio.
    bool program; // carries every media of the source
};

class ReceiveFromEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(ReceiveFromEngine, EveryPictureArrives)
{
    const EngineCase& c = GetParam();
    CSourceFactory factory;
    if (!loadClip("h264_aac.mp4", factory.frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    factory.speed = 8;
    Receiver rx(c.form, "");
    ASSERT_TRUE(rx.ok);

    auto channel = CTransportChannelIndepent::create(0);
    for (int id = 0; id < 2; ++id) {
        // The sender's own port is not passed on, because the receiver's channels were added
        // without a peer address.
        int port = 0;
        auto s = udpSocket(port);
        ASSERT_TRUE(s);
        // Channel 0 goes to the receiver's first port and channel 1 to its second, so the ids
        // agree on both sides.
        ASSERT_EQ(0, channel->addDataChannel(s, id, "127.0.0.1", rx.ports[id]));
    }
    CObserver observer;
    CMediaSession* tx = CMediaSession::create(&observer);
    ASSERT_EQ(0, tx->createMedia(liveRequest(factory, c.name)));
    ASSERT_EQ(0, configTrack(tx, 0, c.form, 0));
    // The track is configured and the transport set before streaming starts, so the first frame
    // has somewhere to go.
    tx->setTransport(channel.get());
    tx->startStreaming(MediaFrameProc());
    ASSERT_TRUE(waitFor([&] { return factory.shared.finished.load(); }, 60000));
    size_t want = videoFramesOf(factory.frames);
    // Adding one on the left avoids want - 1, which would wrap for an unsigned zero. The sender
    // keeps its transport until this wait is over.
    ASSERT_TRUE(waitFor([&] { return rx.collector.videoCount() + 1 >= want; }, 20000)) << rx.collector.videoCount();
    tx->setTransport(nullptr);
    CMediaSession::destroy(tx);
    std::lock_guard<std::mutex> g(rx.collector.m);
    EXPECT_LE(rx.collector.video, want);
    if (c.program) {
        EXPECT_GT(rx.collector.audio, 100u);
    }
    EXPECT_EQ(0u, rx.collector.invalid);
}

INSTANTIATE_TEST_SUITE_P(Forms, ReceiveFromEngine,
                         ::testing::Values(EngineCase{"PsOverRtp", formPsOverRtp, true},
                                           EngineCase{"PrivateDatagrams", formDatagram1440, false},
                                           EngineCase{"PrivateInRtp", formRtpPrivate, false},
                                           EngineCase{"MediaMix", formMediaMix, true},
                                           EngineCase{"Jtt1078", formJtt1078, true}),
                         [](const ::testing::TestParamInfo<EngineCase>& i) { return std::string(i.param.name); });

} // namespace
