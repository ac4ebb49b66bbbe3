// The media listener on shared ports: GStreamer's length-prefixed RTP into
// a listener, three JT/T 1078 connectors of ours on one port each bound by
// its own listener, the way back through put, listeners binding at the same
// moment, idle and hostile connections, and the port's sharing rules.
#include "RelayPeerProcess.h"
#include "RelayTestSupport.h"
#include "NetTestSupport.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Flumen/MediaListener.h"
#include "Flumen/MediaRelay.h"
#include "Flumen/SdpMaker.h"
#include "Tool/MediaListener.h"
#include "Tool/TransmitChannel/ListenSockManager.h"
#include "Tool/TransmitChannel/ListenTransmitChnManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;
using RelayTest::Bytes;
using RelayTest::CPeerProcess;

namespace {

constexpr uint32_t encodeH264 = 2;

// What a host sees of one relay component.
struct LinkHost {
    // Guards both lists: the callbacks fill them while the test thread polls them. Listeners and
    // connectors keep a plain pointer to the host, so a host has to be declared before them and
    // thus be destroyed after them.
    std::mutex mutex;
    std::vector<int> events;
    std::vector<Corsa::CMediaFrame> frames;
    void onEvent(const void* record, int, RelayUserInfo)
    {
        int32_t code;
        // The event code is the first four bytes of the record; memcpy reads it without assuming
        // that the record is aligned.
        std::memcpy(&code, record, sizeof code);
        std::lock_guard<std::mutex> g(mutex);
        events.push_back(code);
    }
    void onData(int, const Corsa::CMediaFrame& frame, RelayTransportInfo*, RelayUserInfo)
    {
        std::lock_guard<std::mutex> g(mutex);
        frames.push_back(frame);
    }
    // Searches the whole history, which is never cleared: once a link was connected this stays
    // true, even after the link has failed.
    bool hasEvent(int code)
    {
        std::lock_guard<std::mutex> g(mutex);
        return std::find(events.begin(), events.end(), code) != events.end();
    }
    size_t videoCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        // Whatever is not typed 'A' counts as video.
        return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                                 [](const Corsa::CMediaFrame& f) { return f.getType() != 'A'; }));
    }
};

// One side's media entry: H.264 video as RTP or JT/T 1078.
struct Entry {
    VideoEncodeInfo video;
    RtpPackConfig rtp;
    JTPackConfig jt;
    // Points into its own Entry: encodeInfo at video, packConfig at rtp or jt. A copied or moved
    // Entry would still point at the old object, so an Entry must stay where it was built as long
    // as its configuration is in use.
    MediaConfig entry;
    // In these tests the format on the host's side is passed as 0: dst for direction in, src for
    // direction out.
    Entry(int direction, int src, int dst)
    {
        video.valid = 1;
        video.encodeType = encodeH264;
        entry.direction = direction;
        entry.srcType = src;
        entry.dstType = dst;
        entry.mediaType = RelayMediaType::video;
        entry.encodeInfo = &video;
    }
    Entry& useRtp(int tcpHeadParam)
    {
        // 96 is the first of RTP's dynamic payload types. The callers pair tcpHeadParam 2 with
        // lengthPrefixedRtp and 1 with interleavedRtp.
        rtp.pt = 96;
        rtp.tcpHeadParam = tcpHeadParam;
        entry.packConfig = &rtp;
        entry.packConfigLen = relayPackConfigSize;
        entry.packType = RelayPackType::rtp;
        return *this;
    }
    Entry& useJt(int channel)
    {
        // The channel is what tells the entries apart, as the SIM below is the same for all of
        // them.
        jt.logicChannel = channel;
        const uint8_t sim[6] = {0x01, 0x39, 0x12, 0x34, 0x56, 0x78};
        std::memcpy(jt.sim, sim, 6);
        entry.packConfig = &jt;
        entry.packConfigLen = relayPackConfigSize;
        entry.packType = RelayPackType::jtt;
        return *this;
    }
};

// Gives an empty pointer when the component cannot be created or init refuses, so callers test the
// result. The listener is neither configured nor started yet.
Component::TComPtr<IMediaListener> makeListener(LinkHost& host, uint16_t port, int bindOnConnect = 0)
{
    initFlumenMediaListenerComponent();
    auto l = Component::createComponentObject<IMediaListener>(nullptr, Component::ClassID::local);
    if (!l) return l;
    IMediaListener::InitConfig cfg;
    cfg.localIp = "127.0.0.1";
    // A range of one port: the listener gets exactly this port or init fails, which is what lets
    // several listeners meet on one port.
    cfg.portMin = cfg.portMax = port;
    cfg.dataProc = RelayDataProc(&LinkHost::onData, &host);
    cfg.eventProc = RelayEventProc(&LinkHost::onEvent, &host);
    cfg.bindOnConnect = bindOnConnect;
    if (l->init(cfg) != 0) return {};
    return l;
}

// Returns a connector that is set up but not connected; the remote address and the media come
// later with start. The parse component is initialised first, as in the ffmpeg test.
Component::TComPtr<IMediaConnector> makeConnector(LinkHost& host)
{
    Corsa::initCorsaParseCreaterComponent();
    initFlumenMediaConnectorComponent();
    auto c = Component::createComponentObject<IMediaConnector>(nullptr, Component::ClassID::local);
    IMediaConnector::InitConfig init;
    init.sockType = 1;
    init.localAddress = "127.0.0.1";
    // A port of its own: two connectors on one guessed port would share a 4-tuple.
    init.localPort = NetTest::freeTcpPort();
    init.dataProc = RelayDataProc(&LinkHost::onData, &host);
    init.eventProc = RelayEventProc(&LinkHost::onEvent, &host);
    // A missing component skips init and is returned as the empty pointer it is, so one check by
    // the caller covers both failures.
    if (c && c->init(&init) < 0) return {};
    return c;
}

// False stands for a missing clip as well as an unreadable one. Audio is taken out and the order
// kept, so frames[k] is the k-th video frame and the number put can be compared directly with
// videoCount.
bool loadVideo(std::vector<Corsa::CMediaFrame>& frames)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    std::string error;
    if (clip.empty() || !TestSupport::readMediaFrames(clip, frames, error)) return false;
    frames.erase(std::remove_if(frames.begin(), frames.end(), [](const Corsa::CMediaFrame& f) { return f.getType() == 'A'; }),
                 frames.end());
    return true;
}

// A plain TCP client of the test.
struct Client {
    // Stays or becomes -1 when there is no connection. poll ignores a negative descriptor, so
    // readSome would then just run into its timeout with closed untouched.
    int fd = -1;
    // A successful connect means that the kernel finished the handshake; the listener may not have
    // accepted the connection yet, so tests wait for events instead of relying on it.
    explicit Client(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0) ::close(fd);
    }
    bool sendAll(const Bytes& b)
    {
        size_t at = 0;
        while (at < b.size()) {
            // send may take part of the data, hence the loop. MSG_NOSIGNAL turns writing to a
            // closed connection into an error; otherwise SIGPIPE would end the whole test process.
            ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // Bytes read within timeoutMs (until at least want arrived); closed set when the peer closed.
    Bytes readSome(size_t want, int timeoutMs, bool* closed = nullptr)
    {
        Bytes out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Short waits of 20 ms keep the deadline in view while nothing arrives.
            if (::poll(&p, 1, 20) != 1) continue;
            uint8_t buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // An orderly close (0) and an error such as a reset (negative) both count as closed.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            // Takes all that recv delivered, so the result can be longer than want.
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

} // namespace

TEST(RelayListener, CodesAndRulesOfTheInterface)
{
    // These numbers are pinned as part of the interface: renumbering a constant has to fail here.
    EXPECT_EQ(IMediaListener::mediaListenerConfigListenPort, 0);
    EXPECT_EQ(CListenTransmitChnManager::msgRelease, 36865u);
    EXPECT_EQ(CListenTransmitChnManager::msgStartTimer, 36866u);
    EXPECT_EQ(CListenTransmitChnManager::msgStopTimer, 36867u);
    struct Vrq {
        int in, out;
    } vrq[] = {{512, 8192}, {20000, 8192}, {4096, 4096}, {-1, -1}, {0, 8192}, {1024, 1024}, {16384, 16384}};
    // 1024 and 16384 come back unchanged, while 512 and 20000 lie outside them and give 8192. 0
    // gives 8192 too, but -1 is passed through.
    for (auto v : vrq) EXPECT_EQ(CMediaListener::vrqBufferOf(v.in), v.out) << v.in;

    LinkHost host;
    uint16_t port = NetTest::freeTcpPort();
    auto l = makeListener(host, port);
    ASSERT_TRUE(l);
    uint16_t got = 0;
    unsigned len = 2;
    EXPECT_EQ(l->getInfo(IMediaListener::mediaListenerConfigListenPort, &got, len), 0);
    EXPECT_EQ(got, port);
    unsigned four = 4;
    uint32_t wide = 0;
    // The length has to match the two-byte port; a larger buffer is refused, not partly filled.
    EXPECT_EQ(l->getInfo(IMediaListener::mediaListenerConfigListenPort, &wide, four), -1);
    Corsa::CMediaFrame f(4);
    f.setType('I');
    EXPECT_EQ(l->put(f), -1); // not bound yet
    // A count of 1 with no array behind it is an error.
    EXPECT_EQ(l->configMedia(nullptr, 1), -1);
    Entry jt(RelayDirection::in, RelayFormat::jtt1078, 0);
    jt.useJt(1);
    EXPECT_EQ(l->configMedia(&jt.entry, 1), 0);
    EXPECT_EQ(l->configMedia(&jt.entry, 1), -1); // the media check exists already

    // Port 0 never opens; a second listener of the port shares it, which
    // stays open until both are gone.
    LinkHost other;
    EXPECT_FALSE(makeListener(other, 0));
    auto second = makeListener(other, port);
    ASSERT_TRUE(second);
    l.reset();
    EXPECT_TRUE(CListenSockManager::instance().isOpen(port));
    second.reset();
    // Asked straight after the release without waiting, so the port has to be closed by the time
    // the last listener's release returns.
    EXPECT_FALSE(CListenSockManager::instance().isOpen(port));
}

TEST(RelayListener, GStreamerLengthPrefixedRtpReachesTheHostAndDecodes)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!NetTest::haveProgram("gst-launch-1.0") || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 or ffprobe missing";
    TestSupport::ClipPacketCounts counts;
    ASSERT_TRUE(TestSupport::countClipPackets(clip, counts));
    LinkHost host;
    uint16_t port = NetTest::freeTcpPort();
    auto l = makeListener(host, port);
    ASSERT_TRUE(l);
    Entry in(RelayDirection::in, RelayFormat::lengthPrefixedRtp, 0);
    // Matches rtpstreampay below, which puts a two-byte length before each RTP packet.
    in.useRtp(2);
    ASSERT_EQ(l->configMedia(&in.entry, 1), 0);
    // The listener has to be started before the peer, because tcpclientsink connects as soon as
    // the pipeline comes up.
    ASSERT_EQ(l->start(), 0);
    // config-interval=-1 repeats the parameter sets with every IDR picture. They would otherwise
    // travel in the caps, which do not cross a TCP connection, and the written stream could not be
    // decoded.
    CPeerProcess gst({"gst-launch-1.0", "filesrc", "location=" + clip, "!", "qtdemux", "!", "h264parse", "!", "rtph264pay",
                      "config-interval=-1", "!", "rtpstreampay", "!", "tcpclientsink", "host=127.0.0.1",
                      "port=" + std::to_string(port)});
    ASSERT_TRUE(gst.started());
    // A first GStreamer start on a busy machine can take long (its plugin registry).
    ASSERT_TRUE(NetTest::waitFor([&] { return host.hasEvent(RelayEvent::connected) || !gst.running(); }, 60000));
    // The wait above also ends when the peer dies early, so the event is checked again and the
    // peer's output printed.
    ASSERT_TRUE(host.hasEvent(RelayEvent::connected))
        << "gst-launch-1.0 " << (gst.running() ? "still runs" : "ended with " + std::to_string(gst.exitStatus()))
        << ":\n" << gst.output();
    // The last frame ends at a time stamp that never comes.
    ASSERT_TRUE(NetTest::waitFor([&] { return host.videoCount() + 1 >= counts.video; }, 30000))
        << host.videoCount() << "\n" << gst.output();
    EXPECT_EQ(gst.wait(20000), 0);
    // The listener is released before the frames are copied, so the file and the count compared
    // below come from the same list.
    l.reset();
    std::vector<Corsa::CMediaFrame> got;
    {
        std::lock_guard<std::mutex> g(host.mutex);
        got = host.frames;
    }
    TestSupport::CTempFolder dir("relay-listen-gst");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(got, dir.file("back.h264"), error)) << error;
    // Each frame received has to decode to one picture; cut or merged frames would make the
    // numbers differ.
    EXPECT_EQ(TestSupport::countDecodedFrames(dir.file("back.h264"), "v:0"), static_cast<long>(got.size()));
}

TEST(RelayListener, ThreeJttConnectorsOnOnePortEachReachTheirOwnListenerAndHearItsReplies)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadVideo(frames)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    uint16_t port = NetTest::freeTcpPort();
    // Declared ahead of the listeners and connectors, so they outlive the objects that call back
    // into them.
    LinkHost listenerHosts[3], connectorHosts[3];
    std::vector<Component::TComPtr<IMediaListener>> listeners;
    std::vector<Entry> inEntries, outEntries;
    // Room for all three up front: a reallocation would move the entries and leave their inner
    // pointers dangling.
    inEntries.reserve(3);
    outEntries.reserve(3);
    for (int i = 0; i < 3; ++i) {
        auto l = makeListener(listenerHosts[i], port);
        ASSERT_TRUE(l);
        inEntries.emplace_back(RelayDirection::in, RelayFormat::jtt1078, 0);
        // Listener i waits for channel i + 1, so the channel decides which listener takes a
        // connection on the shared port.
        inEntries.back().useJt(i + 1);
        // The way back: RTP in '$' frames, which our connector reads.
        outEntries.emplace_back(RelayDirection::out, 0, RelayFormat::interleavedRtp);
        outEntries.back().useRtp(1);
        // The array holds copies, but their pointers still lead to the entries in the vectors,
        // which live to the end of the test.
        MediaConfig both[] = {inEntries.back().entry, outEntries.back().entry};
        ASSERT_EQ(l->configMedia(both, 2), 0);
        ASSERT_EQ(l->start(), 0);
        listeners.push_back(l);
    }
    std::vector<Component::TComPtr<IMediaConnector>> connectors;
    std::vector<Entry> sendEntries, backEntries;
    sendEntries.reserve(3);
    backEntries.reserve(3);
    // Connector i sends 10 * (i + 1) frames, so that a frame of another stream shows.
    for (int i = 0; i < 3; ++i) {
        auto c = makeConnector(connectorHosts[i]);
        ASSERT_TRUE(c);
        sendEntries.emplace_back(RelayDirection::out, 0, RelayFormat::jtt1078);
        // Same channel as listener i, which makes the two a pair.
        sendEntries.back().useJt(i + 1);
        backEntries.emplace_back(RelayDirection::in, RelayFormat::interleavedRtp, 0);
        backEntries.back().useRtp(1);
        MediaConfig both[] = {sendEntries.back().entry, backEntries.back().entry};
        IMediaConnector::ConnConfig conn;
        conn.remoteAddress = "127.0.0.1";
        conn.remotePort = port;
        conn.media = both;
        conn.mediaNum = 2;
        ASSERT_EQ(c->start(&conn), 0);
        connectors.push_back(c);
    }
    // The connectors were started from 0 to 2 but send from 2 to 0, so pairing by order of arrival
    // would not give the same result as pairing by channel.
    for (int i = 2; i >= 0; --i) {
        ASSERT_TRUE(NetTest::waitFor([&] { return connectorHosts[i].hasEvent(RelayEvent::connected); }));
        // Puts 11, 21 and 31 frames for connectors 0, 1 and 2, so the clip needs at least 31 video
        // frames.
        for (int k = 0; k < 10 * (i + 1) + 1; ++k) ASSERT_GE(connectors[i]->put(frames[k]), 0);
    }
    for (int i = 0; i < 3; ++i) {
        const size_t want = static_cast<size_t>(10 * (i + 1) + 1);
        // Waits for at least the wanted number; the exact comparison follows in a loop of its own,
        // after all three streams have arrived, so that a stray frame has had time to show.
        EXPECT_TRUE(NetTest::waitFor([&] { return listenerHosts[i].videoCount() >= want; })) << i;
        // Events reach the host on the reactor, so frames can come first.
        EXPECT_TRUE(NetTest::waitFor([&] { return listenerHosts[i].hasEvent(RelayEvent::connected); })) << i;
    }
    for (int i = 0; i < 3; ++i) {
        // Every frame of its own stream and none of a longer one.
        EXPECT_EQ(listenerHosts[i].videoCount(), static_cast<size_t>(10 * (i + 1) + 1)) << i;
        // Replies go out after the connected event of every listener, since put fails on a
        // listener that is not bound. The counts 5, 6 and 7 differ so that swapped replies are
        // noticed.
        for (int k = 0; k < 5 + i; ++k) ASSERT_GE(listeners[i]->put(frames[k]), 0);
    }
    for (int i = 0; i < 3; ++i) {
        const size_t want = static_cast<size_t>(5 + i);
        EXPECT_TRUE(NetTest::waitFor([&] { return connectorHosts[i].videoCount() >= want; })) << i;
    }
    // Compared once all replies are in, for the same reason as above.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(connectorHosts[i].videoCount(), static_cast<size_t>(5 + i)) << i;
}

namespace {

// Two listeners of one port with the JT/T 1078 check for channels 1 and 2.
struct TwoListeners {
    // Picked once per object and shared by both listeners. The hosts and entries are declared
    // before the listeners and so are destroyed after them.
    uint16_t port = NetTest::freeTcpPort();
    LinkHost hosts[2];
    Entry entries[2] = {Entry(RelayDirection::in, RelayFormat::jtt1078, 0), Entry(RelayDirection::in, RelayFormat::jtt1078, 0)};
    Component::TComPtr<IMediaListener> listeners[2];
    // Stops at the first failure and leaves what was opened to the destructors. The entries sit in
    // a fixed array, so the pointers inside them stay good.
    bool open()
    {
        for (int i = 0; i < 2; ++i) {
            listeners[i] = makeListener(hosts[i], port);
            if (!listeners[i]) return false;
            // listeners[0] takes channel 1 and listeners[1] channel 2.
            entries[i].useJt(i + 1);
            if (listeners[i]->configMedia(&entries[i].entry, 1) != 0 || listeners[i]->start() != 0) return false;
        }
        return true;
    }
};

// Looks for the text anywhere in the bytes, so a header in front of it does no harm.
bool contains(const Bytes& hay, const char* needle)
{
    return std::search(hay.begin(), hay.end(), needle, needle + std::strlen(needle)) != hay.end();
}

// Readable text takes the place of a picture, so a test can tell on the wire which listener a
// reply came from. The terminating zero is not sent.
Corsa::CMediaFrame textFrame(const char* text)
{
    Corsa::CMediaFrame f(std::strlen(text));
    f.append(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    f.setType('I');
    return f;
}

} // namespace

TEST(RelayListener, TwoListenersBindingAtTheSameMomentNeverDeadlockOrCrossStreams)
{
    const int rounds = 1000;
    // Every round builds new listeners and connections, because a race between two first packets
    // may show in just a few of many tries.
    for (int round = 0; round < rounds; ++round) {
        TwoListeners two;
        ASSERT_TRUE(two.open()) << round;
        Client a(two.port), b(two.port);
        ASSERT_GE(a.fd, 0);
        ASSERT_GE(b.fd, 0);
        // Both first packets leave together, each for the other's listener's
        // neighbour: a carries channel 2, b channel 1.
        std::atomic<int> ready{0};
        auto sender = [&](Client& c, uint8_t channel) {
            // The packet is built before the thread reports ready, so nothing but the send is left
            // to do after the barrier.
            Bytes p = RelayTest::jttPacket(0, 0, true, channel, 64);
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            c.sendAll(p);
        };
        std::thread ta(sender, std::ref(a), uint8_t(2)), tb(sender, std::ref(b), uint8_t(1));
        ta.join();
        tb.join();
        // A deadlock while binding shows as this 5 second wait running out.
        ASSERT_TRUE(NetTest::waitFor([&] { return two.hosts[0].hasEvent(RelayEvent::connected) && two.hosts[1].hasEvent(RelayEvent::connected); }, 5000))
            << "round " << round;
        auto one = textFrame("from-listener-1"), other = textFrame("from-listener-2");
        // Channel 1 came over b, so listeners[0] is bound to b and its reply has to arrive there;
        // the reply of listeners[1] goes to a.
        ASSERT_GE(two.listeners[0]->put(one), 0);
        ASSERT_GE(two.listeners[1]->put(other), 0);
        Bytes toB = b.readSome(19, 2000), toA = a.readSome(19, 2000);
        ASSERT_TRUE(contains(toB, "from-listener-1")) << "round " << round;
        ASSERT_TRUE(contains(toA, "from-listener-2")) << "round " << round;
        // The absence checks catch a reply that reached both connections, which the two checks
        // above would let pass.
        ASSERT_FALSE(contains(toB, "from-listener-2")) << "round " << round;
        ASSERT_FALSE(contains(toA, "from-listener-1")) << "round " << round;
    }
}

TEST(RelayListener, AConnectionNoListenerTakesIsDroppedByTheIdleCheck)
{
    auto& chns = CListenTransmitChnManager::instance();
    // 200000 microseconds make the check run every 0.2 s, well within the 5 seconds that the reads
    // below allow.
    chns.setIdleCheckPeriodUs(200000);
    TwoListeners two;
    ASSERT_TRUE(two.open());
    Client silent(two.port), wrongChannel(two.port);
    // A well-formed packet, but channel 9 belongs to neither listener, so the connection stays
    // unclaimed just like the silent one.
    ASSERT_TRUE(wrongChannel.sendAll(RelayTest::jttPacket(0, 0, true, 9, 64)));
    bool closedSilent = false, closedWrong = false;
    // Nothing is bound to these connections, so no reply is expected and the read ends when the
    // connection is closed.
    silent.readSome(1, 5000, &closedSilent);
    wrongChannel.readSome(1, 5000, &closedWrong);
    EXPECT_TRUE(closedSilent);
    EXPECT_TRUE(closedWrong);
    EXPECT_FALSE(two.hosts[0].hasEvent(RelayEvent::connected));
    EXPECT_FALSE(two.hosts[1].hasEvent(RelayEvent::connected));
    // Being closed towards the client is not enough: the manager must have forgotten both
    // connections as well.
    EXPECT_EQ(chns.getTransmitChnCount(two.port), 0);
    // The manager is shared by the whole process, so the short period would otherwise carry over
    // to later tests.
    chns.setIdleCheckPeriodUs(CListenTransmitChnManager::defaultIdleCheckUs);
}

TEST(RelayListener, GarbageBeforeTheFirstPacketNeverBindsAndHurtsNoOtherConnection)
{
    TwoListeners two;
    ASSERT_TRUE(two.open());
    {
        Client garbage(two.port);
        // A fixed seed gives the same 1048576 bytes in every run, so a failure can be repeated.
        std::mt19937 rng(11);
        Bytes junk(1 << 20);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        // The peer may close on us part way: the separator refuses what it cannot cut.
        garbage.sendAll(junk);
        // A valid packet for channel 1 behind the junk. The result of the send is ignored, as the
        // connection may be gone by now.
        garbage.sendAll(RelayTest::jttPacket(0, 0, true, 1, 64));
        bool closed = false;
        // Gives the listeners up to 300 ms to work through the data. closed is not checked,
        // because both outcomes are allowed.
        garbage.readSome(1, 300, &closed);
    }
    // Uses channel 2, so listeners[1] has to bind and answer after the other connection has done
    // its worst.
    Client good(two.port);
    ASSERT_TRUE(good.sendAll(RelayTest::jttPacket(0, 0, true, 2, 64)));
    ASSERT_TRUE(NetTest::waitFor([&] { return two.hosts[1].hasEvent(RelayEvent::connected); }));
    auto reply = textFrame("still-here");
    ASSERT_GE(two.listeners[1]->put(reply), 0);
    EXPECT_TRUE(contains(good.readSome(10, 2000), "still-here"));
}

TEST(RelayListener, TheConnectModeBindsTheFirstAcceptedConnectionAtOnce)
{
    LinkHost host;
    uint16_t port = NetTest::freeTcpPort();
    auto l = makeListener(host, port, 1);
    ASSERT_TRUE(l);
    Entry in(RelayDirection::in, RelayFormat::lengthPrefixedRtp, 0);
    in.useRtp(2);
    ASSERT_EQ(l->configMedia(&in.entry, 1), 0);
    ASSERT_EQ(l->start(), 0);
    // Held by pointer so that the test can close the connection while the listener and host live
    // on.
    auto first = std::make_unique<Client>(port);
    // The client has not sent a byte, so the accept alone must have caused the event.
    ASSERT_TRUE(NetTest::waitFor([&] { return host.hasEvent(RelayEvent::connected); }));
    auto hello = textFrame("bound-at-accept");
    // With no packet received, this reply also shows that a bound listener can send first.
    ASSERT_GE(l->put(hello), 0);
    EXPECT_TRUE(contains(first->readSome(15, 2000), "bound-at-accept"));
    first.reset(); // the listener reports the failed link
    EXPECT_TRUE(NetTest::waitFor([&] { return host.hasEvent(RelayEvent::failed); }));
}

TEST(RelayListener, AnAllowedPeerAddressClosesConnectionsFromOthers)
{
    LinkHost host;
    uint16_t port = NetTest::freeTcpPort();
    initFlumenMediaListenerComponent();
    // Built by hand because makeListener has no parameter for the allowed peer.
    auto l = Component::createComponentObject<IMediaListener>(nullptr, Component::ClassID::local);
    IMediaListener::InitConfig cfg;
    cfg.localIp = "0.0.0.0";
    cfg.portMin = cfg.portMax = port;
    cfg.dataProc = RelayDataProc(&LinkHost::onData, &host);
    cfg.eventProc = RelayEventProc(&LinkHost::onEvent, &host);
    // An address from a range reserved for documentation, so a client coming over loopback cannot
    // match it.
    cfg.allowedPeer = "192.0.2.7";
    // Binding at accept gives the last check its weight: a peer that got past the address filter
    // would raise the connected event at once, without sending anything.
    cfg.bindOnConnect = 1;
    ASSERT_EQ(l->init(cfg), 0);
    Entry in(RelayDirection::in, RelayFormat::lengthPrefixedRtp, 0);
    in.useRtp(2);
    ASSERT_EQ(l->configMedia(&in.entry, 1), 0);
    ASSERT_EQ(l->start(), 0);
    Client stranger(port);
    bool closed = false;
    // If the connect itself had failed, closed would stay false and the test would fail, so the
    // check cannot pass by accident.
    stranger.readSome(1, 3000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(host.hasEvent(RelayEvent::connected));
}
