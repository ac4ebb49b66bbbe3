// MPEG-TS over RTP against ffmpeg: ffmpeg decodes what we send (with an SDP
// naming payload type 33), and we take apart what ffmpeg's rtp_mpegts sends.
#include "support/MissingPeer.h"
#include "Corsa/Rtp/Rtcp.h"
#include "Corsa/Ts/TsDemuxer.h"
#include "Corsa/Ts/TsMuxer.h"
#include "Corsa/Ts/TsOverRtp.h"
#include "RtpTestSupport.h"
#include "RtpUdpSupport.h"
#include "TsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Corsa;

namespace {

struct OwnedFrame {
    EsCodec codec;
    bool key;
    int64_t pts;
    std::vector<uint8_t> data;
};

// Both the source file and the bytes received over RTP go through this one path, so a difference
// between the two lists points at the transport.
std::vector<OwnedFrame> demuxTs(const std::vector<uint8_t>& bytes)
{
    std::vector<OwnedFrame> frames;
    CTsDemuxer d([&](const EsFrame& f) {
        frames.push_back({f.codec, f.key, f.pts, std::vector<uint8_t>(f.data.begin(), f.data.end())});
    });
    d.input(bytes);
    d.flush();
    return frames;
}

bool ready()
{
    return TsTest::haveProgram("ffmpeg") && TsTest::haveMedia("h264_aac.mp4");
}

}  // namespace

TEST(TsOverRtpFfmpeg, FfmpegDecodesTheTsWeSendOverRtp)
{
    if (!ready())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or test media missing";
    TsTest::TempDir tmp;
    const std::string source = tmp.file("source.ts");
    ASSERT_EQ(TsTest::run("ffmpeg -nostdin -v error -i '" + TsTest::mediaDir() +
                              "/h264_aac.mp4' -c copy -f mpegts '" + source + "'",
                          tmp)
                  .status,
              0);
    const auto frames = demuxTs(TsTest::readFile(source));
    size_t videoFrames = 0;
    for (const auto& f : frames)
        videoFrames += isVideoCodec(f.codec);
    ASSERT_GT(videoFrames, 50u);

    const uint16_t port = RtpTest::freePortPair();
    // Zero means that no free pair was found. RTP uses this port and RTCP the one above it, which
    // is where the BYE goes later.
    ASSERT_NE(port, 0);
    const std::string sdp = tmp.file("ts.sdp");
    ASSERT_TRUE(TsTest::writeFile(sdp, [&] {
        const std::string text = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Flumen TS\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                 "m=video " +
                                 std::to_string(port) + " RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }()));
    // ffmpeg must be allowed the udp and rtp protocols explicitly, because the input it opens is a
    // file that leads to the network. framecrc prints one line per decoded frame, and 2>&1 puts
    // error messages into the same pipe, where the loop below finds them. The timeout keeps a
    // stuck ffmpeg from blocking the test.
    const std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -protocol_whitelist file,udp,rtp "
                            "-reorder_queue_size 0 -i '" +
                            sdp + "' -f framecrc - 2>&1";
    FILE* ff = popen(cmd.c_str(), "r");
    ASSERT_NE(ff, nullptr);
    // Packets sent before ffmpeg has opened its port would be lost, so sending waits for it. The
    // result is checked only after ffmpeg has ended, so that a failure can show what it printed.
    const bool listening = RtpTest::waitForUdpListener(port, 20000);

    RtpTest::UdpSocket out;
    ASSERT_TRUE(out.bind(0));
    CTsMuxer mux;
    ASSERT_EQ(mux.setStreams(EsCodec::h264, EsCodec::aac), 0);
    CTsRtpPacker packer;
    size_t packets = 0;
    std::vector<uint8_t> ts;
    for (const auto& f : frames) {
        // writeFrame appends, so without this each frame would be sent again along with all those
        // before it.
        ts.clear();
        ASSERT_EQ(mux.writeFrame({f.codec, f.key, f.pts, -1, f.data}, ts), 0);
        // TS and this RTP payload share the 90 kHz clock, so the pts needs no scaling. The cast
        // keeps the low 32 bits, which wraps just as an RTP timestamp does.
        ASSERT_EQ(packer.pack(ts, uint32_t(f.pts),
                              [&](std::span<const uint8_t> p) {
                                  out.sendTo(port, p);
                                  // A short rest after every 16 packets breaks up large frames,
                                  // which could otherwise overrun the receiver's socket buffer.
                                  if (++packets % 16 == 0)
                                      std::this_thread::sleep_for(std::chrono::microseconds(500));
                              }),
                  0);
        // About four times real time, so ffmpeg reads while it still probes.
        std::this_thread::sleep_for(std::chrono::microseconds(isVideoCodec(f.codec) ? 10000 : 1000));
    }
    // A BYE on the RTCP port ends ffmpeg's input.
    std::vector<uint8_t> rtcp;
    // RTCP packets are sent as a compound that starts with a report and names the source, so the
    // sender report and CNAME go in ahead of the BYE. The byte count takes each packet as a full 7
    // * 188 = 1316 bytes.
    appendRtcpSenderReport(rtcp, packer.ssrc(),
                           RtcpSenderInfo{rtcpNtpFromUnixMicros(1700000000000000ull), uint32_t(frames.back().pts),
                                          uint32_t(packets), uint32_t(packets * 1316)});
    appendRtcpCname(rtcp, packer.ssrc(), "flumen@test");
    const uint32_t ssrc = packer.ssrc();
    appendRtcpBye(rtcp, std::span(&ssrc, 1));
    // UDP may drop a packet, so the BYE goes out three times. The pause before the first one gives
    // ffmpeg time to read the last media.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        out.sendTo(uint16_t(port + 1), rtcp);
    }
    std::string output;
    const int rc = RtpTest::closeProgram(ff, output);
    ASSERT_TRUE(listening) << output;
    EXPECT_EQ(rc, 0) << output.substr(0, 2000);
    size_t video = 0, audio = 0, errors = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines that start with # are framecrc's header. Of the rest, "0," marks a video frame and
        // "1," an audio frame, and anything else is a message from ffmpeg and counts as an error.
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("0,", 0) == 0)
            ++video;
        else if (line.rfind("1,", 0) == 0)
            ++audio;
        else {
            ++errors;
            ADD_FAILURE() << "ffmpeg: " << line;
        }
    }
    EXPECT_EQ(errors, 0u);
    // Decoders may hold back or merge a frame at the very ends; nothing else may go.
    EXPECT_GE(video + 2, videoFrames) << output.substr(0, 2000);
    // The slack is added on the left because subtracting it from an unsigned count could wrap
    // below zero.
    EXPECT_GE(audio + 3, frames.size() - videoFrames) << output.substr(0, 2000);
}

TEST(TsOverRtpFfmpeg, WeTakeApartWhatFfmpegSends)
{
    if (!ready())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or test media missing";
    TsTest::TempDir tmp;
    const std::string source = tmp.file("source.ts");
    ASSERT_EQ(TsTest::run("ffmpeg -nostdin -v error -i '" + TsTest::mediaDir() +
                              "/h264_aac.mp4' -c copy -f mpegts '" + source + "'",
                          tmp)
                  .status,
              0);
    const auto want = demuxTs(TsTest::readFile(source));

    RtpTest::UdpSocket in;
    // The socket is bound before ffmpeg starts, so the first packets find a listener. Port 0 lets
    // the system choose, and the chosen port goes into the command line.
    ASSERT_TRUE(in.bind(0));
    const std::string cmd = "timeout 60 ffmpeg -hide_banner -nostdin -v error -readrate 4 -i '" + source +
                            "' -c copy -f rtp_mpegts rtp://127.0.0.1:" + std::to_string(in.port()) + " 2>&1";
    FILE* ff = popen(cmd.c_str(), "r");
    ASSERT_NE(ff, nullptr);

    CTsRtpUnpacker unpacker;
    std::vector<uint8_t> ts;
    std::vector<uint8_t> packet;
    int bad = 0;
    // ffmpeg sends at four times real time. The first packet may take a while
    // under load; after it, two quiet seconds mean the end.
    for (bool first = true;; first = false) {
        // A result of zero or less ends the loop, whether it comes from the timeout or from an
        // error.
        if (in.recv(packet, first ? 30000 : 2000) <= 0)
            break;
        std::span<const uint8_t> payload;
        // The payload is a span that owns nothing, so its bytes are appended to ts before the next
        // recv reuses the packet buffer.
        if (unpacker.unpack(packet, payload) < 0)
            ++bad;
        else
            ts.insert(ts.end(), payload.begin(), payload.end());
    }
    std::string output;
    EXPECT_EQ(RtpTest::closeProgram(ff, output), 0) << output;
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(unpacker.lostPackets(), 0u);
    const auto got = demuxTs(ts);
    // Per kind: ffmpeg's rtp_mpegts does not send the audio it still holds
    // when its input ends (its own output shows the same), so audio may stop
    // a little early; every frame that came must be the source's.
    for (int video = 0; video < 2; ++video) {
        // Video and audio are compared apart because ffmpeg may interleave them differently from
        // the source file. The pointers refer into got and want, which must not change while they
        // are in use.
        std::vector<const OwnedFrame*> g, w;
        for (const auto& f : got)
            if (isVideoCodec(f.codec) == bool(video))
                g.push_back(&f);
        for (const auto& f : want)
            if (isVideoCodec(f.codec) == bool(video))
                w.push_back(&f);
        if (video) {
            ASSERT_EQ(g.size(), w.size());
        } else {
            ASSERT_GE(g.size() + 20, w.size());
        }
        // Guards the loop below, which uses the index of g for w as well.
        ASSERT_LE(g.size(), w.size());
        for (size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i]->codec, w[i]->codec) << i;
            EXPECT_EQ(g[i]->key, w[i]->key) << i;
            // Times are taken relative to the first frame of each list, since ffmpeg's muxer may
            // move the start of the stream. If g is empty the loop does not run, so g[0] is not
            // touched.
            EXPECT_EQ(g[i]->pts - g[0]->pts, w[i]->pts - w[0]->pts) << i;
            EXPECT_TRUE(g[i]->data == w[i]->data) << i;
        }
    }
}
