// The 2 -> 0 converter on ffmpeg's own RTP: ffmpeg sends the clip's video
// over UDP with its SDP file, the test collects the packets and turns them
// into private frames through a relay transformat described by that SDP.
#include "NetTestSupport.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include "Corsa/IStreamParseCreater.h"
#include "Tool/Transformat/MediaTransformat.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

using namespace Ostrel::Flumen;

// Collects the whole RTP stream in memory first and converts it afterwards, so the conversion does
// not depend on network timing. The frame count is then held against the packet count taken from
// the clip itself.
TEST(RelayFfmpeg, FfmpegRtpBecomesPrivateFramesWithTheClipsFrameCount)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    TestSupport::ClipPacketCounts counts;
    ASSERT_TRUE(TestSupport::countClipPackets(clip, counts));

    // The socket is bound before ffmpeg starts, so the first datagrams already have a receiver.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // Asks for 8388608 bytes of buffer, because UDP drops datagrams silently once the buffer is
    // full and one lost packet would upset the frame count.
    int big = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The port was left 0 for bind, so the kernel picked one; getsockname reads it back.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    TestSupport::CTempFolder dir("relay-ffmpeg");
    std::string sdpFile = dir.file("x.sdp");
    // -re sends at the clip's own pace, -an leaves video as the one stream, and -c copy keeps the
    // coded pictures as they are, so the counts stay comparable.
    NetTest::BackgroundCommand ffmpeg("ffmpeg -v error -nostdin -re -i " + clip + " -an -c copy -f rtp -sdp_file " + sdpFile +
                                      " rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200");
    std::vector<std::vector<uint8_t>> packets;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto lastPacket = std::chrono::steady_clock::now();
    // Two seconds of silence end the loop, but not before a first packet has come, so a slow start
    // of ffmpeg is covered by the 30 second limit.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            // Larger than the biggest UDP payload, so recv never cuts a datagram.
            std::vector<uint8_t> buf(65536);
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n > 0) {
                buf.resize(static_cast<size_t>(n));
                packets.push_back(std::move(buf));
                lastPacket = std::chrono::steady_clock::now();
            }
        } else if (!packets.empty() && std::chrono::steady_clock::now() - lastPacket > std::chrono::seconds(2)) {
            break;
        }
    }
    ::close(fd);
    // The SDP file is read after ffmpeg has ended, when it is complete.
    EXPECT_EQ(ffmpeg.wait().status, 0);
    std::string sdp;
    ASSERT_TRUE(TestSupport::readFile(sdpFile, sdp));
    ASSERT_FALSE(packets.empty());

    Corsa::initCorsaParseCreaterComponent();
    MediaConfig entry;
    entry.direction = RelayDirection::in;
    entry.srcType = RelayFormat::interleavedRtp;
    entry.dstType = RelayFormat::privateFrame;
    entry.mediaType = RelayMediaType::sdp;
    // A bare pointer without a length: the string's terminating zero marks the end, and sdp lives
    // until the test returns.
    entry.encodeInfo = sdp.data();
    CMediaTransformat in;
    in.setParameterMode(CMediaTransformat::parameterRelay);
    ASSERT_EQ(in.configMedia(&entry, 1), 0);
    std::vector<Corsa::CMediaFrame> frames;
    for (auto& p : packets) {
        Corsa::CMediaFrame packet(p.size());
        packet.append(p.data(), p.size());
        int index = 0;
        // One packet may complete no frame or several, hence the skip here and the draining loop
        // below.
        if (in.putPacket(index, packet) != 1) continue;
        Corsa::CMediaFrame f;
        while (in.getPacket(index, f) == 0) frames.push_back(f);
    }
    // The last frame ends at the next time stamp, which never comes.
    EXPECT_GE(frames.size() + 1, counts.video);
    // With 250 pictures in the clip, the two checks accept 249 or 250 frames.
    EXPECT_LE(frames.size(), counts.video);
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(frames, dir.file("back.h264"), error)) << error;
    // Measured against the frames received, not the clip's count, since the last picture may be
    // absent.
    EXPECT_EQ(TestSupport::countDecodedFrames(dir.file("back.h264"), "v:0"), static_cast<long>(frames.size()));
}
