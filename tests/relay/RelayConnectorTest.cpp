// The media connector against scripted loopback peers: connect events,
// hostile input, a start racing put and receive, and the plain function
// interface from its C program.
#include "NetTestSupport.h"
#include "RelayTestSupport.h"
#include "support/LoopbackListener.h"

#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Flumen/MediaRelay.h"
#include "Flumen/SdpMaker.h"
#include "Tool/MediaConnector.h"
#include "Tool/Transformat/MediaTransformat.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

using namespace Ostrel::Flumen;
using RelayTest::Bytes;

namespace {

// Plays the remote end itself, so that each test decides when the peer accepts, sends or hangs up.
// A Link bundles one connector with its media entries and an Events recorder, while a Peer owns
// the listening and the accepted socket. The usual order is init, start, accept, then a wait for
// the connected event, because start returns before the outcome is known. Events is written by the
// connector's callbacks and read by the test thread. The last two tests run a separate C program
// instead of a Link and judge it by its output.
struct Events {
    std::mutex mutex;
    std::vector<int> codes;
    // Frames are just counted, so an atomic will do; codes is a vector that may reallocate while
    // it is searched and therefore needs the mutex.
    std::atomic<int> frames{0};
    void onEvent(const void* record, int, RelayUserInfo)
    {
        int32_t code;
        std::memcpy(&code, record, sizeof code);
        std::lock_guard<std::mutex> g(mutex);
        codes.push_back(code);
    }
    void onData(int, const Corsa::CMediaFrame&, RelayTransportInfo*, RelayUserInfo) { ++frames; }
    bool has(int code)
    {
        std::lock_guard<std::mutex> g(mutex);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
};

// A loopback listener that accepts the connector's link.
struct Peer {
    int listenFd = -1;
    int fd = -1;
    int port = 0;
    // The call fills in port through its reference. It stands in the constructor body, after the
    // member initialisers have run, so port's default of 0 cannot overwrite the result.
    Peer() { listenFd = TestSupport::listenLoopbackTcp(port); }
    ~Peer()
    {
        if (fd >= 0) ::close(fd);
        if (listenFd >= 0) ::close(listenFd);
    }
    // The ten-second poll turns a connector that does not come into a failed test instead of a
    // hang in accept().
    bool accept()
    {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        fd = ::accept(listenFd, nullptr, nullptr);
        return fd >= 0;
    }
    // One call has to take the whole buffer. MSG_NOSIGNAL makes a link the connector has closed
    // show up as a failed send instead of a SIGPIPE that ends the test program.
    void send(const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
    void hangUp()
    {
        ::close(fd);
        // Back to -1, so the destructor does not close the same number again; by then it might
        // belong to another socket.
        fd = -1;
    }
};

// Entry 0 receives in the format under test and entry 1 sends unframed. Both point at the same
// video and rtp members, so a change to rtp reaches both directions, and a Link must not be copied
// or moved while in use.
struct Link {
    VideoEncodeInfo video;
    RtpPackConfig rtp;
    MediaConfig entries[2];
    Events events;
    // Declared last and so destroyed first: the events its callbacks write to and the entries it
    // was given are still there while it shuts down.
    Component::TComPtr<IMediaConnector> connector;

    explicit Link(int inFormat)
    {
        Corsa::initCorsaParseCreaterComponent();
        initFlumenMediaConnectorComponent();
        video.valid = 1;
        video.encodeType = 2;
        rtp.pt = 96;
        for (auto& e : entries) {
            e.mediaType = RelayMediaType::video;
            e.encodeInfo = &video;
            e.packConfig = &rtp;
            e.packConfigLen = 72;
            e.packType = RelayPackType::rtp;
        }
        entries[0].direction = RelayDirection::in;
        entries[0].srcType = inFormat;
        entries[0].dstType = 0;
        entries[1].direction = RelayDirection::out;
        entries[1].srcType = 0;
        entries[1].dstType = RelayFormat::unframed;
        connector = Component::createComponentObject<IMediaConnector>(nullptr, Component::ClassID::local);
    }
    // Gives back the port the connector took, or -1 when it refuses. It may be called again after
    // a failed link, as the refused-connect test does.
    int init()
    {
        IMediaConnector::InitConfig cfg;
        cfg.sockType = 1;
        cfg.localAddress = "127.0.0.1";
        cfg.localPort = 0;
        cfg.dataProc = RelayDataProc(&Events::onData, &events);
        cfg.eventProc = RelayEventProc(&Events::onEvent, &events);
        return connector->init(&cfg);
    }
    // With count 1 only the receiving entry is passed. Calling this again for the same peer keeps
    // the link and replaces the converters.
    int start(int port, int count = 2)
    {
        IMediaConnector::ConnConfig conn;
        conn.remoteAddress = "127.0.0.1";
        conn.remotePort = static_cast<uint16_t>(port);
        conn.media = entries;
        conn.mediaNum = count;
        return connector->start(&conn);
    }
};

// The payload is 64 plain 'x' bytes and not H.264, which suits the unframed format because it
// passes bytes through untouched.
Corsa::CMediaFrame videoFrame(int type = 'P')
{
    Corsa::CMediaFrame f(64);
    Bytes payload(64, 'x');
    f.append(payload.data(), payload.size());
    f.setType(type);
    return f;
}

} // namespace

TEST(RelayConnector, RulesOfInitAndStart)
{
    // 500 and 20000 both fall back to 8192, while 2048 is kept and -1 comes back as it is.
    EXPECT_EQ(CMediaConnector::vrqLimitOf(500), 8192);
    EXPECT_EQ(CMediaConnector::vrqLimitOf(20000), 8192);
    EXPECT_EQ(CMediaConnector::vrqLimitOf(2048), 2048);
    EXPECT_EQ(CMediaConnector::vrqLimitOf(-1), -1);
    // Letters and small numbers are both accepted as types: 'A' maps to 1, 'I' to 0 and 3 to
    // itself. A type without a channel, such as 5, gives -1.
    EXPECT_EQ(CMediaConnector::channelOfFrameType('A'), 1);
    EXPECT_EQ(CMediaConnector::channelOfFrameType(3), 3);
    EXPECT_EQ(CMediaConnector::channelOfFrameType('I'), 0);
    EXPECT_EQ(CMediaConnector::channelOfFrameType(5), -1);

    Link link(RelayFormat::unframed);
    ASSERT_TRUE(link.connector);
    IMediaConnector::InitConfig defaults; // socket type 7
    // Three inits and one early start are refused before link.init() succeeds on the same
    // connector, so a refusal must leave it usable.
    EXPECT_EQ(link.connector->init(&defaults), -1);
    EXPECT_EQ(link.connector->init(nullptr), -1);
    EXPECT_EQ(link.start(0), -1); // before init: not init
    IMediaConnector::InitConfig udt;
    udt.sockType = 5; // no UDT socket converter on this platform
    EXPECT_EQ(link.connector->init(&udt), -1);
    int port = link.init();
    EXPECT_GE(port, 20000);
    EXPECT_EQ(link.start(0), -1); // remote port 0
    auto frame = videoFrame();
    // Neither put has a transport, yet the answers differ: a video frame is an error, while type 5
    // is ignored with 0. The type therefore decides before the missing transport matters.
    EXPECT_EQ(link.connector->put(frame), -1); // no transport yet
    auto other = videoFrame(5);
    EXPECT_EQ(link.connector->put(other), 0); // not a relayed type
    EXPECT_EQ(link.connector->close(), 0);
}

TEST(RelayConnector, ConnectsSendsAndReportsAPeerThatGoesAway)
{
    Peer peer;
    ASSERT_GE(peer.listenFd, 0);
    Link link(RelayFormat::unframed);
    ASSERT_GT(link.init(), 0);
    ASSERT_EQ(link.start(peer.port), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::connected); }));
    auto frame = videoFrame();
    EXPECT_GE(link.connector->put(frame), 0);
    char buf[64];
    size_t got = 0;
    // TCP may deliver the 64 bytes in several pieces, so reading goes on until all have come.
    // Comparing them with plain 'x' bytes shows that no framing was put in front.
    while (got < sizeof buf) {
        ssize_t n = ::recv(peer.fd, buf + got, sizeof buf - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(buf, 64), std::string(64, 'x'));
    peer.send(Bytes(100, 'y')); // unframed in: one packet per read
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.frames.load() > 0; }));
    // The hang-up comes after the data has been seen, so the failed event here reports the loss of
    // a working link.
    peer.hangUp();
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::failed); }));
}

TEST(RelayConnector, TwoConnectorsThatGuessTheirPortsBothReachOnePeer)
{
    Peer peer;
    ASSERT_GE(peer.listenFd, 0);
    Link first(RelayFormat::unframed), second(RelayFormat::unframed);
    // Both connectors take their ports before either one starts, so both ports are held at once.
    // Two links from one local address and port to one peer would be the same TCP connection.
    const int a = first.init(), b = second.init();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b) << "a guessed port is one no other socket holds";
    ASSERT_EQ(first.start(peer.port), 0);
    ASSERT_EQ(second.start(peer.port), 0);
    // The test does not call accept(): the kernel completes the handshakes in the listener's
    // backlog, and that is enough for the connected events.
    ASSERT_TRUE(NetTest::waitFor([&] {
        return first.events.has(RelayEvent::connected) && second.events.has(RelayEvent::connected);
    }));
    EXPECT_FALSE(second.events.has(RelayEvent::failed));
}

TEST(RelayConnector, ConnectRefusedGivesEventOneAndAnotherStartConnectsAgain)
{
    int port = 0;
    // Listening and closing again yields a port number that was free a moment ago, so a connect to
    // it is refused.
    int fd = TestSupport::listenLoopbackTcp(port);
    ASSERT_GE(fd, 0);
    ::close(fd); // nobody listens there now
    Link link(RelayFormat::unframed);
    ASSERT_GT(link.init(), 0);
    // The refusal does not show in start's result, which is still 0; it arrives later as the
    // failed event.
    ASSERT_EQ(link.start(port), 0);
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::failed); }));
    Peer peer;
    ASSERT_GT(link.init(), 0);
    ASSERT_EQ(link.start(peer.port), 0);
    ASSERT_TRUE(peer.accept());
    // The recorded codes are not cleared between the attempts. Waiting for connected works because
    // the first attempt did not produce it.
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::connected); }));
}

TEST(RelayConnector, HostileInputEndsTheLinkCleanly)
{
    struct Row {
        const char* name;
        int format;
        Bytes bytes;
    };
    // A fixed seed gives the same 64 KiB on every run, so a failing row can be repeated.
    std::mt19937 rng(1078);
    Bytes random(64 * 1024);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    // One byte above the 950 that JT/T 1078 allows in a packet body. The 900 of the next packet is
    // within the limit, so there the cut alone makes it bad.
    Bytes tooLong = RelayTest::jttPacket(0, 0, true, 1, 951);
    Bytes cut = RelayTest::jttPacket(0, 0, true, 1, 900);
    cut.resize(500); // the link closes mid-packet
    std::vector<Row> rows = {{"random on length-prefixed RTP", RelayFormat::lengthPrefixedRtp, random},
                             {"random on interleaved RTP", RelayFormat::interleavedRtp, random},
                             {"random on JT/T 1078", RelayFormat::jtt1078, random},
                             {"JT/T body 951", RelayFormat::jtt1078, tooLong},
                             {"JT/T cut mid-packet", RelayFormat::jtt1078, cut}};
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new peer and link, so an event left from the row before cannot satisfy
        // the waits.
        Peer peer;
        Link link(row.format);
        ASSERT_GT(link.init(), 0);
        ASSERT_EQ(link.start(peer.port), 0);
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::connected); }));
        // The peer hangs up after each row, so the failed event is due whether or not the bytes
        // alone end the link. The row asks that the connector gets through them and reports the
        // end.
        peer.send(row.bytes);
        peer.hangUp();
        ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::failed); }));
    }
}

TEST(RelayConnector, StartReplacingTransformatsRacesPutSafely)
{
    Peer peer;
    Link link(RelayFormat::unframed);
    ASSERT_GT(link.init(), 0);
    ASSERT_EQ(link.start(peer.port), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::connected); }));
    std::atomic<bool> done{false};
    // Reads whatever arrives, so that the 2000 puts of 64 bytes, 128000 bytes in all, do not fill
    // the socket buffers. The 50 ms poll lets the loop notice done when nothing comes.
    std::thread drain([&] {
        char buf[4096];
        while (!done) {
            pollfd p{peer.fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1 && ::recv(peer.fd, buf, sizeof buf, 0) <= 0) break;
        }
    });
    std::thread putter([&] {
        auto frame = videoFrame();
        for (int i = 0; i < 2000; ++i) link.connector->put(frame);
    });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(link.start(peer.port), 0); // keeps the link, swaps both transformats
    // The putter is joined before done is set, so the drain keeps reading until the last put has
    // returned.
    putter.join();
    done = true;
    drain.join();
}

TEST(RelayConnector, StartReplacingTransformatsRacesReceiveSafely)
{
    // The clip's video as length-prefixed RTP, sent over and over while
    // starts swap the receiving converter under the reads.
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty() || !TestSupport::readMediaFrames(clip, frames, error)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Link link(RelayFormat::lengthPrefixedRtp);
    // Set before the wire bytes are made, because the sending entry below points at this same rtp
    // object.
    link.rtp.tcpHeadParam = RtpTcpHead::lengthPrefixed;
    Bytes wire;
    {
        // The copy keeps the pointers into link. With interleavedRtp and the length-prefixed
        // setting it produces the 16-bit framing that the receiving entry expects.
        MediaConfig out = link.entries[1];
        out.dstType = RelayFormat::interleavedRtp;
        CMediaTransformat sender;
        sender.setParameterMode(CMediaTransformat::parameterRelay);
        ASSERT_EQ(sender.configMedia(&out, 1), 0);
        for (auto& f : frames) {
            if (f.getType() == 'A') continue;
            int index = 0;
            Corsa::CMediaFrame packet;
            // An answer of 1 says that output waits, and a single getPacket then hands over all
            // the packets of that frame.
            if (sender.putPacket(index, f) == 1 && sender.getPacket(index, packet) == 0)
                wire.insert(wire.end(), packet.getBuffer(), packet.getBuffer() + packet.size());
        }
    }
    ASSERT_FALSE(wire.empty());
    Peer peer;
    ASSERT_GT(link.init(), 0);
    ASSERT_EQ(link.start(peer.port, 1), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.has(RelayEvent::connected); }));
    std::thread sender([&] {
        // Every copy repeats the same sequence numbers and time stamps, so the test asks for some
        // frames and an unbroken link, not for an exact count.
        for (int i = 0; i < 40; ++i) peer.send(wire);
    });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(link.start(peer.port, 1), 0);
    sender.join();
    ASSERT_TRUE(NetTest::waitFor([&] { return link.events.frames.load() > 0; }));
    EXPECT_FALSE(link.events.has(RelayEvent::failed));
}

TEST(RelayConnectorApi, CProgramSeesConnectedThenFailed)
{
    Peer peer;
    ASSERT_GE(peer.listenFd, 0);
    NetTest::BackgroundCommand program(std::string(RELAY_CAPI_BINARY) + " " + std::to_string(peer.port) + " 2>/dev/null");
    ASSERT_TRUE(peer.accept());
    // Three 64-byte frames sent unframed.
    char buf[192];
    size_t got = 0;
    while (got < sizeof buf) {
        // Each wait is limited to ten seconds, so a program that sends too little fails the test
        // instead of blocking it in recv().
        pollfd p{peer.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        ssize_t n = ::recv(peer.fd, buf + got, sizeof buf - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    // The peer leaves after all 192 bytes are in, so the program has made its sends before it sees
    // the link fail.
    peer.hangUp();
    // The program's own waits are bounded (10 s and 20 s).
    NetTest::CommandResult r = program.wait();
    // The codes appear in the order they came: 2 is connected and 1 is failed. Nothing else may
    // stand between them or after them on that line.
    EXPECT_NE(r.out.find("events: 2 1\n"), std::string::npos) << r.out;
}

TEST(RelayConnectorApi, CProgramArgumentChecks)
{
    NetTest::CommandResult r = NetTest::runCommand(std::string(RELAY_CAPI_BINARY) + " --checks 2>/dev/null");
    // Both are checked: the exit status catches a program that dies, and the printed line shows
    // that the checks ran to their end.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("checks: 0 failures"), std::string::npos);
}
