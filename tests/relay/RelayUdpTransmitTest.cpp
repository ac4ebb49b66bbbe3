// The UDP transmitter: its settings, H.264 and AAC RTP to and from ffmpeg,
// adaptation to the peer's port, retransmission between two transmitters
// through a lossy relay, and hostile datagrams.
#include "RelayPeerProcess.h"
#include "RelayUdpSupport.h"
#include "NetTestSupport.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/TestMedia.h"

#include "Component/Component.h"
#include "Tool/UdpTransmit.h"
#include "Tool/UdpTransmitImpl.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

using namespace Ostrel::Flumen;
using RelayTest::CPeerProcess;
using RelayTest::RtpEntry;
using RelayTest::UdpHost;
using RelayTest::UdpSocket;

namespace {

// Drives transmitters over loopback sockets and checks what leaves them and what their data
// callback hands back. A test creates its transmitter here, applies any settings before init,
// gives away its sockets' descriptors in the init info, and then either puts frames for a peer to
// receive or lets a peer send and polls UdpHost until enough frames have come. The peer is a plain
// socket, an ffmpeg process, or a second transmitter behind LossyRelay, whose thread drops packets
// on purpose. Frames that come back are written to a file and decoded where a count of callbacks
// alone would prove too little.
Component::TComPtr<IUdpTransmit> makeTransmit()
{
    initFlumenUdpTransmitComponent();
    return Component::createComponentObject<IUdpTransmit>(nullptr, Component::ClassID::local);
}

// Puts frames at the pace of their time stamps (a live source).
void putPaced(IUdpTransmit& t, std::vector<Corsa::CMediaFrame>& frames)
{
    auto start = std::chrono::steady_clock::now();
    for (auto& f : frames) {
        // Each deadline is counted from the common start, so time spent in put() does not add up:
        // a frame stamped 400 ms goes out 400 ms after the start however long the earlier ones
        // took. A frame whose time has passed goes at once. This relies on time stamps that begin
        // near zero.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(f.getPts()));
        t.put(f);
    }
}

bool haveFfmpeg() { return TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable(); }

} // namespace

TEST(RelayUdpTransmit, SettingsNeedTheirExactLengthAndAKnownId)
{
    auto t = makeTransmit();
    ASSERT_TRUE(t);
    // Larger than the longest length tried, 76, so a setting that reads its full length stays
    // inside the buffer.
    uint8_t buf[128] = {};
    struct Case {
        int id;
        int len;
        int result;
    } cases[] = {
        {udpTransmitConfigReportRemote, 1, 0},   {udpTransmitConfigReportRemote, 4, -1},
        {udpTransmitConfigSendPolicy, 4, 0},     {udpTransmitConfigSendPolicy, 1, -1},
        {udpTransmitConfigChannelOption1, 4, 0}, {udpTransmitConfigChannelOption0, 4, 0},
        {udpTransmitConfigRecvPolicy, 56, 0},    {udpTransmitConfigRecvPolicy, 55, -1},
        {udpTransmitConfigIgnoreException, 1, 0}, {udpTransmitConfigAdaptRemotePort, 1, 0},
        {udpTransmitConfigAdaptRemotePort, 2, -1}, {udpTransmitConfigNack, 48, 0},
        {udpTransmitConfigNack, 47, -1},          {udpTransmitConfigEnableRecv, 4, 0},
        {udpTransmitConfigWorkMode, 4, 0},        {udpTransmitConfigWorkMode, 8, -1},
        {udpTransmitConfigVrqBitRate, 76, 0},     {udpTransmitConfigVrqBitRate, 75, -1},
        {11, 4, -1},                               {-1, 4, -1},
        {udpTransmitConfigReportRemote, 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(t->setConfig(c.id, buf, c.len), c.result) << "id " << c.id << " len " << c.len;
    // Id 0 with length 1 is the first accepted case of the table, so the null pointer alone is the
    // reason for the refusal here.
    EXPECT_EQ(t->setConfig(0, nullptr, 1), -1);
}

// Settings travel as a bare number, a pointer and a byte count, so callers depend on these numbers
// and sizes. If UdpRecvPolicy grew, for instance, the length 56 in the test above would no longer
// match it.
TEST(RelayUdpTransmit, NamedCodesKeepTheirValues)
{
    EXPECT_EQ(udpTransmitConfigReportRemote, 0);
    EXPECT_EQ(udpTransmitConfigNack, 7);
    EXPECT_EQ(udpTransmitConfigVrqBitRate, 10);
    EXPECT_EQ(RelayTransportKind::remoteAddr, 2);
    EXPECT_EQ(sizeof(UdpRecvPolicy), 56u);
    EXPECT_EQ(sizeof(UdpNackConfig), 48u);
    EXPECT_EQ(sizeof(RelayRemoteAddr), 80u);
}

// The IPv4 multicast range has a first octet of 224 to 239, so 223 and 240 test both edges.
// "2240.1.1.1" begins with the characters 224 and catches a mere prefix comparison; the upper-case
// FF0E catches a case-sensitive one.
TEST(RelayUdpTransmit, MulticastAddressesByText)
{
    struct Case {
        const char* ip;
        bool multicast;
    } cases[] = {{"224.0.0.1", true}, {"239.255.1.1", true}, {"223.1.1.1", false}, {"240.0.0.1", false},
                 {"ff02::1", true},   {"FF0E::1", true},      {"fe80::1", false},   {"1.2", false},
                 {"2240.1.1.1", false}};
    for (const auto& c : cases) EXPECT_EQ(CUdpTransmitImpl::isMulticastText(c.ip), c.multicast) << c.ip;
}

TEST(RelayUdpTransmit, WithoutEntriesEveryFrameGoesUnconvertedThroughOneStream)
{
    auto t = makeTransmit();
    ASSERT_TRUE(t);
    UdpSocket peer;
    UdpSocket local;
    IUdpTransmit::InitInfo info;
    info.localAddress = "127.0.0.1";
    // release() gives up the descriptor, so the UdpSocket destructor does not close a number the
    // transmitter now uses.
    info.fd = local.release();
    info.remoteAddress = "127.0.0.1";
    info.remotePort = peer.port;
    ASSERT_EQ(t->init(info), 0);
    auto* impl = dynamic_cast<CUdpTransmit*>(t.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_TRUE(impl->singleMode());
    const char text[] = "not a media frame";
    for (int type : {'A', 'I', 'X'}) {
        Corsa::CMediaFrame f(sizeof text);
        // sizeof counts the terminating zero, so 18 bytes travel and the received text can be
        // compared as a C string.
        f.append(reinterpret_cast<const uint8_t*>(text), sizeof text);
        f.setType(type);
        EXPECT_EQ(t->put(f), 0);
        char got[64] = {};
        // The bounded poll turns a lost datagram into a failed assertion instead of a recv that
        // blocks forever.
        pollfd p{peer.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        EXPECT_EQ(::recv(peer.fd, got, sizeof got, 0), static_cast<ssize_t>(sizeof text));
        EXPECT_STREQ(got, text);
    }
}

TEST(RelayUdpTransmit, AnSdpEntryFailsInitAndTwoVideoPortsTurnAdaptationOff)
{
    {
        auto t = makeTransmit();
        MediaConfig sdp;
        sdp.mediaType = RelayMediaType::sdp;
        IUdpTransmit::InitInfo info;
        info.media = &sdp;
        info.mediaNum = 1;
        EXPECT_EQ(t->init(info), -1);
    }
    auto t = makeTransmit();
    uint8_t on = 1;
    UdpNackConfig nack(true, 20, 100);
    ASSERT_EQ(t->setConfig(udpTransmitConfigAdaptRemotePort, &on, 1), 0);
    ASSERT_EQ(t->setConfig(udpTransmitConfigNack, &nack, sizeof nack), 0);
    VideoEncodeInfo video;
    video.valid = 1;
    video.encodeType = 2;
    RtpEntry a(RelayDirection::in, RelayMediaType::video, &video, 96), b(RelayDirection::in, RelayMediaType::video, &video, 98);
    UdpSocket s1;
    a.useSocket(s1.release(), "127.0.0.1", 5000);
    // The copy would carry the descriptor already given to a, so it is cleared to avoid handing
    // one descriptor over twice. Beyond that the two differ in the remote port, 5000 against 5002.
    b.sock = a.sock;
    b.sock.fd = 0;
    b.sock.remotePort = 5002;
    // useSocket was not called for b, so its entry has to be pointed at its own socket record by
    // hand.
    b.entry.udpSock = &b.sock;
    // The array copies the entries but not what they point to: encodeInfo, packConfig and udpSock
    // still lead into video, a and b, which therefore have to live through init.
    MediaConfig entries[] = {a.entry, b.entry};
    IUdpTransmit::InitInfo info;
    info.media = entries;
    info.mediaNum = 2;
    info.dataProc = RelayDataProc([](int, const Corsa::CMediaFrame&, RelayTransportInfo*, RelayUserInfo) {});
    ASSERT_EQ(t->init(info), 0);
    auto* impl = dynamic_cast<CUdpTransmit*>(t.get())->videoImpl();
    // Both settings were accepted above with result 0. Only init sees that the video entries use
    // two ports, so the switch-off can be observed no earlier than here.
    EXPECT_TRUE(impl->multiPort());
    EXPECT_FALSE(impl->adaptRemotePort());
    EXPECT_FALSE(impl->hasNack());
}

TEST(RelayUdpTransmit, FfmpegReceivesOurH264AndAacRtp)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!haveFfmpeg()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    RelayTest::ClipMedia media;
    std::string error;
    ASSERT_TRUE(media.load(clip, error)) << error;

    TestSupport::CTempFolder dir("relay-udp-out");
    // ffmpeg takes each RTP port's next one for RTCP.
    unsigned short vport = RelayTest::freeUdpPortPair(), aport = RelayTest::freeUdpPortPair();
    ASSERT_TRUE(vport != 0 && aport != 0);
    ASSERT_TRUE(TestSupport::writeFile(dir.file("x.sdp"), media.sdp(vport, aport)));
    std::string out = dir.file("out.mkv");
    // ffmpeg ends by itself once it has the clip's video: a UDP input has
    // no end, and a stopped ffmpeg may leave its file unfinished. The last
    // frame may stay in its jitter buffer, waiting for a next one.
    const size_t wantVideo = media.count(false) - 1;
    CPeerProcess ffmpeg({"ffmpeg", "-v", "error", "-nostdin", "-protocol_whitelist", "file,udp,rtp", "-buffer_size", "4000000",
                         "-analyzeduration", "1000000", "-i", dir.file("x.sdp"), "-c", "copy", "-frames:v",
                         std::to_string(wantVideo), "-y", out});
    ASSERT_TRUE(ffmpeg.started());
    // UDP does not repeat what arrives before a port is bound. Without this wait the start of the
    // clip, which decoding depends on, could be lost.
    ASSERT_TRUE(NetTest::waitFor([&] { return RelayTest::udpBound(vport) && RelayTest::udpBound(aport); }, 15000));

    auto t = makeTransmit();
    // Payload types 96 and 97 have to match those that ClipMedia::sdp() writes, or ffmpeg could
    // not assign the packets to its streams.
    RtpEntry v(RelayDirection::out, RelayMediaType::video, &media.video, 96);
    RtpEntry a(RelayDirection::out, RelayMediaType::audio, &media.audio, 97);
    UdpSocket vs, as;
    v.useSocket(vs.release(), "127.0.0.1", vport);
    a.useSocket(as.release(), "127.0.0.1", aport);
    MediaConfig entries[] = {v.entry, a.entry};
    IUdpTransmit::InitInfo info;
    info.media = entries;
    info.mediaNum = 2;
    ASSERT_EQ(t->init(info), 0);
    putPaced(*t, media.frames);
    EXPECT_EQ(ffmpeg.wait(15000), 0);
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(TestSupport::countClipPackets(out, got));
    EXPECT_EQ(got.video, wantVideo);
    // Audio runs up to the moment the video is complete.
    EXPECT_GE(got.audio * 10, media.count(true) * 9);
    EXPECT_EQ(TestSupport::countDecodedFrames(out, "v:0"), static_cast<long>(got.video));
}

TEST(RelayUdpTransmit, FfmpegRtpBecomesPrivateFramesOnTwoStreams)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!haveFfmpeg()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    RelayTest::ClipMedia media;
    std::string error;
    ASSERT_TRUE(media.load(clip, error)) << error;

    // Declared before the transmitter and so destroyed after it, even when a failed assertion
    // leaves the test early; the callback holds a plain pointer to this object.
    UdpHost host;
    auto t = makeTransmit();
    RtpEntry v(RelayDirection::in, RelayMediaType::video, &media.video, 96);
    RtpEntry a(RelayDirection::in, RelayMediaType::audio, &media.audio, 97);
    UdpSocket vs, as;
    unsigned short vport = vs.port, aport = as.port;
    // An empty address and port -1 name no peer for this entry; the sender becomes known only from
    // what arrives.
    v.useSocket(vs.release(), "", -1);
    a.useSocket(as.release(), "", -1);
    MediaConfig entries[] = {v.entry, a.entry};
    IUdpTransmit::InitInfo info;
    info.media = entries;
    info.mediaNum = 2;
    info.dataProc = RelayDataProc(&UdpHost::onData, &host);
    int big = 4 << 20;
    ASSERT_EQ(t->setConfig(udpTransmitConfigChannelOption1, &big, 4), 0);
    ASSERT_EQ(t->init(info), 0);

    // ffmpeg's RTCP leaves from ports of its own: it goes to sockets nobody reads,
    // so that the first datagram of each stream names the RTP sender.
    UdpSocket vrtcp, artcp;
    // With -re ffmpeg reads the clip at its native rate, which keeps it from flooding the loopback
    // sockets with the whole clip at once.
    CPeerProcess ffmpeg({"ffmpeg", "-v", "error", "-nostdin", "-re", "-i", clip, "-map", "0:v", "-c", "copy", "-f", "rtp",
                         "rtp://127.0.0.1:" + std::to_string(vport) + "?rtcpport=" + std::to_string(vrtcp.port), "-map",
                         "0:a", "-c", "copy", "-f", "rtp",
                         "rtp://127.0.0.1:" + std::to_string(aport) + "?rtcpport=" + std::to_string(artcp.port)});
    ASSERT_TRUE(ffmpeg.started());
    EXPECT_EQ(ffmpeg.wait(30000), 0);
    // The last video frame ends at a time stamp that never comes.
    const size_t wantVideo = media.count(false) - 1;
    // Audio may fall two frames short. The counts are polled because the last datagrams can still
    // be on their way to the callback after ffmpeg has exited.
    ASSERT_TRUE(NetTest::waitFor([&] { return host.count(false) >= wantVideo && host.count(true) + 2 >= media.count(true); }, 10000))
        << host.count(false) << " " << host.count(true);
    // The transmitter goes first, so that no late callback adds a frame between take() and the
    // count compared with the decoded frames below.
    t.reset();
    TestSupport::CTempFolder dir("relay-udp-in");
    auto frames = host.take();
    ASSERT_TRUE(TestSupport::writeMediaFrames(frames, dir.file("back.mkv"), error)) << error;
    EXPECT_EQ(TestSupport::countDecodedFrames(dir.file("back.mkv"), "v:0"), static_cast<long>(host.count(false)));
    EXPECT_GE(TestSupport::countDecodedFrames(dir.file("back.mkv"), "a:0") + 2, static_cast<long>(media.count(true)));
}

TEST(RelayUdpTransmit, RepliesFollowThePortFfmpegSendsFrom)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!haveFfmpeg()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    UdpHost host;
    auto t = makeTransmit();
    uint8_t on = 1;
    ASSERT_EQ(t->setConfig(udpTransmitConfigReportRemote, &on, 1), 0);
    ASSERT_EQ(t->setConfig(udpTransmitConfigAdaptRemotePort, &on, 1), 0);
    // Three roles: local is handed to the transmitter, configured is the remote port it is told
    // but which should stay silent, and rtcp takes ffmpeg's RTCP away from our port so that the
    // reported sender is the RTP port.
    UdpSocket local, configured, rtcp;
    const unsigned short ourPort = local.port;
    IUdpTransmit::InitInfo info;
    info.localAddress = "127.0.0.1";
    info.fd = local.release();
    info.remoteAddress = "127.0.0.1";
    info.remotePort = configured.port;
    info.dataProc = RelayDataProc(&UdpHost::onData, &host);
    ASSERT_EQ(t->init(info), 0);

    const unsigned short ffmpegPort = RelayTest::freeUdpPortPair(); // its RTCP on the next
    ASSERT_NE(ffmpegPort, 0);
    // localport fixes the port ffmpeg sends from, which gives the test a known number to expect in
    // the report and to bind later.
    CPeerProcess ffmpeg({"ffmpeg", "-v", "error", "-nostdin", "-i", clip, "-t", "1", "-map", "0:v", "-c", "copy", "-f", "rtp",
                         "rtp://127.0.0.1:" + std::to_string(ourPort) + "?localport=" + std::to_string(ffmpegPort) +
                             "&rtcpport=" + std::to_string(rtcp.port)});
    ASSERT_TRUE(ffmpeg.started());
    EXPECT_EQ(ffmpeg.wait(30000), 0);
    ASSERT_TRUE(NetTest::waitFor([&] { return host.count(false) > 0; }));
    {
        // The transmitter is still alive and may call onData from another thread, so the list is
        // read under the host's lock.
        std::lock_guard<std::mutex> g(host.mutex);
        ASSERT_FALSE(host.senders.empty());
        EXPECT_EQ(host.senders.front(), std::make_pair(std::string("127.0.0.1"), int(ffmpegPort)));
    }
    // ffmpeg has gone; its port now hears what we send without an address.
    UdpSocket followed(ffmpegPort);
    ASSERT_EQ(followed.port, ffmpegPort);
    const char reply[] = "reply";
    Corsa::CMediaFrame f(sizeof reply);
    f.append(reinterpret_cast<const uint8_t*>(reply), sizeof reply);
    f.setType('I');
    EXPECT_EQ(t->put(f), 0);
    char got[16] = {};
    pollfd p{followed.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::recv(followed.fd, got, sizeof got, 0), static_cast<ssize_t>(sizeof reply));
    // A zero timeout is enough: the reply has already reached the followed port, so a datagram
    // sent to the configured one instead would have shown up as the missing reply above.
    pollfd q{configured.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&q, 1, 0), 0);
}

namespace {

// Forwards datagrams between a sender and a receiver through one socket,
// dropping every 50th new packet of the media direction (retransmissions
// of a sequence number already seen pass).
struct LossyRelay {
    UdpSocket sock;
    // Both are plain fields that the thread reads without a lock, so they have to be set before
    // start().
    unsigned short sender = 0, receiver = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0}, resent{0};
    std::thread thread;
    void start()
    {
        thread = std::thread([this] {
            // One flag for each 16-bit sequence number. A stream of more than 65536 packets would
            // wrap around and have its new packets taken for retransmissions.
            std::vector<bool> seen(65536, false);
            int fresh = 0;
            while (!stop) {
                pollfd p{sock.fd, POLLIN, 0};
                // The 50 ms timeout brings the loop back to the stop flag even when no traffic
                // arrives.
                if (::poll(&p, 1, 50) != 1) continue;
                uint8_t buf[65536];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(sock.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n <= 0) continue;
                // Datagrams from the receiver, such as its retransmission requests, pass back
                // without loss; any other source port is treated as the sender's.
                if (ntohs(from.sin_port) == receiver) {
                    sock.sendTo(sender, buf, static_cast<size_t>(n));
                    continue;
                }
                // Counts packets that hold the 12-byte RTP header and have a second byte below
                // 192. RTCP stays out, a sender report having 200 there. With payload type 96 the
                // byte is 96 without the marker bit and 0x80 | 96 = 224 with it, so marked packets
                // are forwarded uncounted.
                if (n >= 12 && buf[1] < 192) {
                    // The sequence number is in network byte order: bytes 0x12 and 0x34 give
                    // 0x1234.
                    uint16_t seq = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
                    if (seen[seq]) {
                        ++resent;
                    } else {
                        seen[seq] = true;
                        // Numbers are marked as seen before the drop is decided, so when packet 50
                        // or 100 is dropped, its retransmission takes the branch above and gets
                        // through.
                        if (++fresh % 50 == 0) {
                            ++dropped;
                            continue;
                        }
                    }
                }
                sock.sendTo(receiver, buf, static_cast<size_t>(n));
            }
        });
    }
    ~LossyRelay()
    {
        stop = true;
        // Joining in the destructor body ends the thread before the socket and counters it uses
        // are destroyed. A relay that was never started has nothing to join.
        if (thread.joinable()) thread.join();
    }
};

} // namespace

TEST(RelayUdpTransmit, RetransmissionRequestsRecoverEveryFrameThroughALossyRelay)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    RelayTest::ClipMedia media;
    std::string error;
    ASSERT_TRUE(media.load(clip, error)) << error;
    // The transmitters below have a video entry only, and the wanted count is taken from this
    // list.
    media.frames.erase(std::remove_if(media.frames.begin(), media.frames.end(),
                                      [](const Corsa::CMediaFrame& f) { return f.getType() == 'A'; }),
                       media.frames.end());
    UdpNackConfig nack(true, 300, 100);
    LossyRelay relay;

    UdpHost host;
    auto receiver = makeTransmit();
    ASSERT_EQ(receiver->setConfig(udpTransmitConfigNack, &nack, sizeof nack), 0);
    RtpEntry in(RelayDirection::in, RelayMediaType::video, &media.video, 96);
    UdpSocket rs;
    relay.receiver = rs.port;
    in.useSocket(rs.release(), "", -1);
    IUdpTransmit::InitInfo rinfo;
    rinfo.media = &in.entry;
    rinfo.mediaNum = 1;
    rinfo.dataProc = RelayDataProc(&UdpHost::onData, &host);
    ASSERT_EQ(receiver->init(rinfo), 0);
    EXPECT_TRUE(dynamic_cast<CUdpTransmit*>(receiver.get())->videoImpl()->hasNack());

    auto sender = makeTransmit();
    ASSERT_EQ(sender->setConfig(udpTransmitConfigNack, &nack, sizeof nack), 0);
    RtpEntry out(RelayDirection::out, RelayMediaType::video, &media.video, 96);
    UdpSocket ss;
    relay.sender = ss.port;
    // The sender is aimed at the relay, and the receiver, which was given no peer, sees the relay
    // as the source. Media and requests therefore both cross the relay's single socket.
    out.useSocket(ss.release(), "127.0.0.1", relay.sock.port);
    IUdpTransmit::InitInfo sinfo;
    sinfo.media = &out.entry;
    sinfo.mediaNum = 1;
    ASSERT_EQ(sender->init(sinfo), 0);
    relay.start();

    putPaced(*sender, media.frames);
    // The last frame ends at a time stamp that never comes.
    const size_t want = media.frames.size() - 1;
    EXPECT_TRUE(NetTest::waitFor([&] { return host.count(false) >= want; }, 5000)) << host.count(false) << " of " << want;
    // Without a real loss the complete frame count would prove nothing about recovery. The next
    // check then asks for at least as many repeated packets as dropped ones.
    EXPECT_GT(relay.dropped.load(), 0);
    EXPECT_GE(relay.resent.load(), relay.dropped.load());
    receiver.reset();
    TestSupport::CTempFolder dir("relay-udp-nack");
    auto frames = host.take();
    ASSERT_TRUE(TestSupport::writeMediaFrames(frames, dir.file("back.h264"), error)) << error;
    if (TestSupport::ffprobeAvailable()) {
        EXPECT_EQ(TestSupport::countDecodedFrames(dir.file("back.h264"), "v:0"), static_cast<long>(frames.size()));
    }
}

TEST(RelayUdpTransmit, HostileDatagramsLeaveTheStreamWorking)
{
    VideoEncodeInfo video;
    video.valid = 1;
    video.encodeType = 2;
    UdpHost host;
    auto t = makeTransmit();
    UdpNackConfig nack(true, 20, 100);
    ASSERT_EQ(t->setConfig(udpTransmitConfigNack, &nack, sizeof nack), 0);
    RtpEntry in(RelayDirection::in, RelayMediaType::video, &video, 96);
    UdpSocket rs, attacker;
    const unsigned short port = rs.port;
    in.useSocket(rs.release(), "", -1);
    IUdpTransmit::InitInfo info;
    info.media = &in.entry;
    info.mediaNum = 1;
    info.dataProc = RelayDataProc(&UdpHost::onData, &host);
    ASSERT_EQ(t->init(info), 0);
    // The fixed seed produces the same datagrams on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        uint8_t buf[1500];
        // Lengths run from 1 to 1500, which includes datagrams too short for an RTP header.
        size_t n = 1 + rng() % sizeof buf;
        for (size_t k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>(rng());
        if (i % 2 == 0 && n >= 12) {
            buf[0] = 0x80;                                            // RTP version 2
            // Of every four datagrams, the first gets 55 | 0x80 = 183 and the third 96 | 0x80 =
            // 224 if they are long enough; the other two stay fully random.
            buf[1] = static_cast<uint8_t>((i % 4 == 0 ? 55 : 96) | 0x80); // unknown pt, or ours with random SSRC and bytes
        }
        attacker.sendTo(port, buf, n);
    }
    // The stream still answers: a frame put now leaves for the learnt peer.
    Corsa::CMediaFrame f(4);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    f.append(bytes, 4);
    f.setType('X');
    EXPECT_GE(t->put(f), 0);
    // Tearing down inside the test makes a crash or hang caused by the leftover state show up
    // here.
    t.reset();
}
