// The media connector against GStreamer over TCP, both ways: H.264 sent as
// RTP behind 16-bit lengths (RFC 4571, which GStreamer's rtpstreamdepay
// reads) into an H.264 file that ffprobe decodes, and GStreamer's length-prefixed
// RTP received as private frames with the clip's frame count.
#include "RelayPeerProcess.h"
#include "NetTestSupport.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Flumen/MediaRelay.h"
#include "Flumen/SdpMaker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Ostrel::Flumen;
using RelayTest::CPeerProcess;

namespace {

// Runs the connector on loopback against a real gst-launch-1.0 process, once as the sender and
// once as the receiver, and judges each run by its number of video frames. The TCP server is up
// first, then makeConnector binds the callbacks to a RelayHost and start() gets the one stream
// that H264Entry describes. Callbacks append to the host while the test thread polls it, so both
// sides take its mutex. The callbacks hold the host's address, so the host is declared before the
// connector and outlives it.
struct RelayHost {
    std::mutex mutex;
    std::vector<int> events;
    std::vector<Corsa::CMediaFrame> frames;

    void onEvent(const void* record, int, RelayUserInfo)
    {
        // The record comes as an untyped pointer, so its leading 32-bit code is copied out, which
        // needs no alignment. The rest of the record is not looked at.
        int32_t code;
        std::memcpy(&code, record, sizeof code);
        std::lock_guard<std::mutex> g(mutex);
        events.push_back(code);
    }
    void onData(int, const Corsa::CMediaFrame& frame, RelayTransportInfo* info, RelayUserInfo)
    {
        EXPECT_EQ(info->kind, 0);
        std::lock_guard<std::mutex> g(mutex);
        frames.push_back(frame);
    }
    bool hasEvent(int code)
    {
        std::lock_guard<std::mutex> g(mutex);
        return std::find(events.begin(), events.end(), code) != events.end();
    }
    size_t frameCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames.size();
    }
};

struct H264Entry {
    VideoEncodeInfo video;
    RtpPackConfig rtp;
    MediaConfig entry;
    // entry points at this object's own video and rtp, so the object has to stay alive and in
    // place while a connector may read it. A copy would still point into the original.
    H264Entry(int direction, int src, int dst)
    {
        video.valid = 1;
        video.encodeType = 2;
        rtp.pt = 96;
        // With interleavedRtp as the destination, this value puts a 16-bit length before each RTP
        // packet in place of the four-byte '$' header. rtpstreamdepay in the sending test depends
        // on that.
        rtp.tcpHeadParam = 2;
        entry.direction = direction;
        entry.srcType = src;
        entry.dstType = dst;
        entry.mediaType = RelayMediaType::video;
        entry.encodeInfo = &video;
        entry.packConfig = &rtp;
        entry.packConfigLen = 72;
        entry.packType = RelayPackType::rtp;
    }
};

// Both component registrations come before the object is created. A failed creation returns the
// null pointer for the caller to assert on. The port checks use EXPECT because ASSERT cannot be
// used in a function that returns a value.
Component::TComPtr<IMediaConnector> makeConnector(RelayHost& host)
{
    Corsa::initCorsaParseCreaterComponent();
    initFlumenMediaConnectorComponent();
    auto c = Component::createComponentObject<IMediaConnector>(nullptr, Component::ClassID::local);
    if (!c) return c;
    IMediaConnector::InitConfig init;
    init.sockType = 1;
    init.localAddress = "127.0.0.1";
    // Port 0 leaves the choice to init(), which returns the port it took; that result must lie in
    // 20000 to 40000.
    init.localPort = 0;
    init.dataProc = RelayDataProc(&RelayHost::onData, &host);
    init.eventProc = RelayEventProc(&RelayHost::onEvent, &host);
    init.user.name = "peer-test";
    int port = c->init(&init);
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 40000);
    return c;
}

bool havePeers()
{
    return NetTest::haveProgram("gst-launch-1.0") && TestSupport::ffprobeAvailable();
}

} // namespace

TEST(RelayConnectorPeer, SendsLengthPrefixedH264RtpThatGStreamerDepacketizes)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!havePeers()) FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 or ffprobe missing";
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, frames, error)) << error;
    // One video entry is configured and the last check compares with frames.size(), so audio
    // frames must be gone before anything is sent or counted.
    frames.erase(std::remove_if(frames.begin(), frames.end(), [](const Corsa::CMediaFrame& f) { return f.getType() == 'A'; }),
                 frames.end());

    TestSupport::CTempFolder dir("relay-send");
    unsigned short port = NetTest::freeTcpPort();
    // A raw H.264 file: received RTP carries no buffer times for a muxer.
    std::string out = dir.file("out.h264");
    // A bare TCP stream says nothing about its content, so the caps string supplies the clock rate
    // and encoding that the depayloader needs.
    CPeerProcess gst({"gst-launch-1.0", "-e", "tcpserversrc", "host=127.0.0.1", "port=" + std::to_string(port), "!",
                      "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264", "!", "rtpstreamdepay", "!",
                      "rtph264depay", "!", "h264parse", "!", "video/x-h264,stream-format=byte-stream", "!", "filesink",
                      "location=" + out});
    ASSERT_TRUE(gst.started());
    // A started process is not yet a listening one. Connecting before tcpserversrc has its socket
    // open would be refused.
    ASSERT_TRUE(NetTest::waitFor([&] { return RelayTest::tcpListening(port); }, 15000));

    RelayHost host;
    auto connector = makeConnector(host);
    ASSERT_TRUE(connector);
    H264Entry e(RelayDirection::out, 0, RelayFormat::interleavedRtp);
    IMediaConnector::ConnConfig conn;
    conn.remoteAddress = "127.0.0.1";
    conn.remotePort = port;
    conn.media = &e.entry;
    conn.mediaNum = 1;
    ASSERT_EQ(connector->start(&conn), 0);
    ASSERT_TRUE(NetTest::waitFor([&] { return host.hasEvent(RelayEvent::connected); }));
    // Sending waits for the connected event, since a put without a transport answers -1. No frame
    // may be refused, because the decoded count has to match exactly.
    for (auto& f : frames) ASSERT_GT(connector->put(f), -1);
    connector.reset(); // destroy: the link closes and GStreamer ends its file
    // The exit is awaited before ffprobe runs: until then filesink may still have bytes to write.
    EXPECT_EQ(gst.wait(20000), 0);
    EXPECT_EQ(TestSupport::countDecodedFrames(out, "v:0"), static_cast<long>(frames.size()));
}

TEST(RelayConnectorPeer, ReceivesGStreamersLengthPrefixedRtpAsPrivateFrames)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!havePeers()) FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 or ffprobe missing";
    TestSupport::ClipPacketCounts counts;
    ASSERT_TRUE(TestSupport::countClipPackets(clip, counts));

    // GStreamer writes the length-prefixed RTP stream to a file first; a
    // one-shot server of the test then sends all of it once the connector is
    // in, so how late the connector connects never decides what it gets.
    TestSupport::CTempFolder streamDir("relay-gst");
    const std::string stream = streamDir.file("clip.rtpstream");
    // No SDP goes along with the stream, so config-interval=-1 makes the payloader repeat the
    // parameter sets with every IDR frame.
    CPeerProcess gst({"gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!", "qtdemux", "!", "h264parse", "!",
                      "rtph264pay", "config-interval=-1", "!", "rtpstreampay", "!", "filesink", "location=" + stream});
    ASSERT_TRUE(gst.started());
    ASSERT_EQ(gst.wait(30000), 0);
    std::string bytes;
    {
        std::ifstream in(stream, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(bytes.empty());
    unsigned short port = NetTest::freeTcpPort();
    RelayTest::COneShotServer server(port, bytes);
    ASSERT_TRUE(server.listening());

    RelayHost host;
    auto connector = makeConnector(host);
    ASSERT_TRUE(connector);
    // Source and destination swap roles here: the wire format is the source and 0, private frames,
    // is the destination.
    H264Entry e(RelayDirection::in, RelayFormat::lengthPrefixedRtp, 0);
    IMediaConnector::ConnConfig conn;
    conn.remoteAddress = "127.0.0.1";
    conn.remotePort = port;
    conn.media = &e.entry;
    conn.mediaNum = 1;
    ASSERT_EQ(connector->start(&conn), 0);
    ASSERT_TRUE(NetTest::waitFor([&] { return host.hasEvent(RelayEvent::connected); }));
    // The wait ends at the expected count or above it, so surplus frames do not cause a timeout
    // here; the equality check below reports them.
    ASSERT_TRUE(NetTest::waitFor([&] { return host.frameCount() >= counts.video; }, 20000)) << host.frameCount();
    connector.reset();
    std::vector<Corsa::CMediaFrame> got;
    {
        // The copy is made once the connector is gone, so it holds what was delivered up to the
        // teardown.
        std::lock_guard<std::mutex> g(host.mutex);
        got = host.frames;
    }
    EXPECT_EQ(got.size(), counts.video);
    TestSupport::CTempFolder dir("relay-recv");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(got, dir.file("back.h264"), error)) << error;
    EXPECT_EQ(TestSupport::countDecodedFrames(dir.file("back.h264"), "v:0"), static_cast<long>(counts.video));
}
