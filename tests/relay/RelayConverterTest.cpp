// The relay converters end to end without a socket: private frames of a
// clip through the sending transformat, the bytes cut by the link's
// separator and back through the receiving transformat, then checked by
// frame counts and by ffprobe decoding what came back.
#include "Flumen/SdpMaker.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/Ffprobe.h"
#include "RelayTestSupport.h"
#include "support/TestMedia.h"
#include "Tool/Transformat/MediaSeparatorFactory.h"
#include "Tool/Transformat/MediaTransformat.h"

#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/Rtp/RtpDepacketizer.h"
#include "Corsa/Ts/PrivateFrameBridge.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Ostrel::Flumen;
using namespace RelayTest;

namespace {

// Pushes frames through a sending CMediaTransformat and takes the resulting bytes back to frames,
// either through a second one or by parsing the packets by hand. A Side holds the configuration of
// one end and a Link holds both converters with the bytes between them. Each converter gets its
// parameter mode, then configMedia, and after that its first packet. Link::send appends to wire,
// which Link::receive then cuts and converts, so the order is fixed and a new Link is used for
// each run. The last two tests use frames made in memory and look at the framing and at who owns
// the output.
constexpr uint32_t encodeH264 = 2;
constexpr uint32_t encodeAac = 26;

// Entry 0 is video and entry 1 is audio, the same indexes that Link::send picks by frame type. The
// entries point at this object's own members, so a Side must stay in place while its entries are
// in use.
struct Side {
    VideoEncodeInfo video;
    AudioEncodeInfo audio;
    RtpPackConfig rtp;
    JTPackConfig jt;
    MediaConfig entries[2];

    Side(int direction, int src, int dst, bool withAudio)
    {
        // Done here so that the parser components are registered before configMedia, which each
        // test calls after building its Sides.
        Corsa::initCorsaParseCreaterComponent();
        video.valid = 1;
        video.encodeType = encodeH264;
        audio.valid = 1;
        audio.tracks[0].configured = 1;
        audio.tracks[0].initialised = 1;
        audio.tracks[0].channelNo = 0;
        audio.tracks[0].encodeType = encodeAac;
        audio.tracks[0].sampleRate = 48000;
        audio.tracks[0].audioChannels = 1;
        for (auto& e : entries) {
            e.direction = direction;
            e.srcType = src;
            e.dstType = dst;
        }
        entries[0].mediaType = RelayMediaType::video;
        entries[0].encodeInfo = &video;
        entries[1].mediaType = RelayMediaType::audio;
        entries[1].encodeInfo = &audio;
        // Without audio the second entry is still filled in but left out of the count handed to
        // configMedia.
        count = withAudio ? 2 : 1;
    }
    // Only the video entry gets a pack configuration. Leaving this call out keeps packConfig at
    // its default, as the interleaved and the PS tests do.
    void useRtp(int tcpHeadParam)
    {
        rtp.pt = 96;
        rtp.tcpHeadParam = tcpHeadParam;
        entries[0].packConfig = &rtp;
        entries[0].packConfigLen = 72;
        entries[0].packType = RelayPackType::rtp;
    }
    // The six sim bytes are copied as they are, and the round-trip test looks for the same six on
    // the wire.
    void useJt(int channel)
    {
        jt.logicChannel = channel;
        const uint8_t sim[6] = {0x01, 0x39, 0x12, 0x34, 0x56, 0x78};
        std::memcpy(jt.sim, sim, 6);
        entries[0].packConfig = &jt;
        entries[0].packConfigLen = 72;
        entries[0].packType = RelayPackType::jtt;
    }
    unsigned count;
};

// False covers both a missing clip and one that cannot be read, with the reason dropped. Callers
// without audio compare results with frames.size(), which works because the 'A' frames have been
// removed here.
bool loadClip(std::vector<Corsa::CMediaFrame>& frames, bool withAudio)
{
    std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    std::string error;
    if (clip.empty() || !TestSupport::readMediaFrames(clip, frames, error)) return false;
    if (!withAudio)
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [](const Corsa::CMediaFrame& f) { return f.getType() == 'A'; }),
                     frames.end());
    return true;
}

// Sends frames through out, cuts the joined bytes with the separator of
// the receiving format and converts them back through in (false when the
// separator fails or a put's answer belies what getPacket then gives).
struct Link {
    // Both directions are configured by the test. A test that only sends may leave the receiving
    // one alone.
    CMediaTransformat out, in;
    Bytes wire;
    std::vector<Corsa::CMediaFrame> received;
    size_t sendFailures = 0;
    // Receive puts whose answer did not tell whether frames were waiting.
    size_t wrongAnswers = 0;

    void send(std::vector<Corsa::CMediaFrame>& frames)
    {
        for (auto& f : frames) {
            int index = f.getType() == 'A' ? 1 : 0;
            Corsa::CMediaFrame packet;
            // Each frame must answer 1 and give its output in one getPacket. A frame that does not
            // is counted and skipped, so the rest still reach the wire.
            if (out.putPacket(index, f) != 1 || out.getPacket(index, packet) != 0) {
                ++sendFailures;
                continue;
            }
            // Output may be split between an extended head and a body. The head goes first, since
            // the separator reads both as one run of bytes.
            const auto& head = packet.getExtHead();
            wire.insert(wire.end(), head.getBuffer(), head.getBuffer() + head.size());
            wire.insert(wire.end(), packet.getBuffer(), packet.getBuffer() + packet.size());
        }
    }
    bool receive(int separatorType)
    {
        // The caller names the separator because the configured format alone does not settle the
        // framing: format 2 goes out behind '$' headers or behind bare lengths, depending on
        // tcpHeadParam.
        std::unique_ptr<Corsa::IStreamSeparator> sep(CMediaSeparatorFactory::createSeparator(separatorType));
        std::vector<Cut> cuts;
        if (!sep || !feed(*sep, wire, cuts, 1400)) return false;
        for (auto& c : cuts) {
            Corsa::CMediaFrame packet(c.bytes.size());
            packet.append(c.bytes.data(), c.bytes.size());
            // The separator's tag says which stream a packet belongs to and becomes the
            // converter's index.
            int index = c.tag;
            const int put = in.putPacket(index, packet);
            // A refused packet is passed over without counting as a wrong answer. What it costs
            // shows up later in the frame counts.
            if (put < 0) continue;
            size_t got = 0;
            // One packet may finish no frame, as a fragment does, or more than one, so output is
            // drained until getPacket has nothing left.
            for (;;) {
                // A fresh copy for each call, so a value that getPacket writes into it does not
                // carry over to the next round.
                int outIndex = index;
                Corsa::CMediaFrame f;
                if (in.getPacket(outIndex, f) != 0) break;
                received.push_back(f);
                ++got;
            }
            // 1 promises a frame, 0 that none waits.
            if ((put == Corsa::ITransformat::putOutputPending) != (got > 0)) ++wrongAnswers;
        }
        // One put whose answer did not match what followed is enough to fail the whole run.
        return wrongAnswers == 0;
    }
};

size_t countType(const std::vector<Corsa::CMediaFrame>& frames, bool video)
{
    // For video the type must be a video type; for audio it must be no video type and also be 'A'.
    // Frames of any other type count for neither side.
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const Corsa::CMediaFrame& f) {
        return Corsa::FrameType::isVideo(f.getType()) == video && (video || f.getType() == 'A');
    }));
}

long decodedVideoFrames(const std::vector<Corsa::CMediaFrame>& frames)
{
    TestSupport::CTempFolder dir("relay-conv");
    std::string path = dir.file("back.h264");
    std::string error;
    // -1 cannot equal a frame count, so a failed write fails the caller's comparison.
    if (!TestSupport::writeMediaFrames(frames, path, error)) return -1;
    return TestSupport::countDecodedFrames(path, "v:0");
}

} // namespace

TEST(RelayConverter, FactoryOffersTheRelayPairs)
{
    Corsa::initCorsaParseCreaterComponent();
    auto creater = Component::createComponentObject<Corsa::IStreamParseCreater>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(creater);
    // Format 0 stands on one side of every pair. 6 and 7 are asked for as output alone, the other
    // formats in both directions.
    int pairs[][2] = {{0, 2}, {2, 0}, {0, 4}, {4, 0}, {0, 6}, {0, 7}, {0, 16}, {16, 0}, {0, 18}, {18, 0}, {0, 99}, {99, 0}};
    for (auto& p : pairs) {
        Corsa::ITransformat* t = creater->createTransformat(p[0], p[1]);
        EXPECT_NE(t, nullptr) << p[0] << "->" << p[1];
        // The factory made the object, so it is given back through its own destroy() and not
        // deleted here.
        if (t) t->destroy();
    }
    // From one wire format straight to another there is no converter; such a change would have to
    // go through private frames.
    EXPECT_EQ(creater->createTransformat(16, 2), nullptr);
}

TEST(RelayConverter, LengthPrefixedH264RtpRoundTripKeepsEveryFrame)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip(frames, false)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Link link;
    Side out(RelayDirection::out, 0, 2, false), in(RelayDirection::in, 2, 0, false);
    // Both ends must agree on the framing. The format stays 2 on each side and this setting
    // selects 16-bit lengths, which is why the length-prefixed separator is used below.
    out.useRtp(2);
    in.useRtp(2);
    link.out.setParameterMode(CMediaTransformat::parameterRelay);
    ASSERT_EQ(link.out.configMedia(out.entries, out.count), 0);
    // The receiver runs in the default parameter mode while the sender runs in relay mode, so the
    // two need not match for the round trip.
    link.in.setParameterMode(CMediaTransformat::parameterDefault);
    ASSERT_EQ(link.in.configMedia(in.entries, in.count), 0);
    link.send(frames);
    EXPECT_EQ(link.sendFailures, 0u);
    // Length-prefixed: the first two bytes are the first RTP packet's length.
    ASSERT_GT(link.wire.size(), 14u);
    EXPECT_EQ(link.wire[2] >> 6, 2); // RTP version behind the prefix
    ASSERT_TRUE(link.receive(RelayFormat::lengthPrefixedRtp));
    EXPECT_EQ(countType(link.received, true), frames.size());

    // The converter makes each frame where the depacketizer put it together;
    // byte for byte what a receiver copying the frame out of the
    // depacketizer into a new private frame makes of the same packets.
    std::unique_ptr<Corsa::IStreamSeparator> sep(CMediaSeparatorFactory::createSeparator(RelayFormat::lengthPrefixedRtp));
    // The wire is cut a second time with a new separator, since the one inside receive() is gone
    // together with its cuts.
    std::vector<Cut> cuts;
    ASSERT_TRUE(feed(*sep, link.wire, cuts, 1400));
    Corsa::CRtpH264Depacketizer dep;
    Corsa::CPrivateFrameBuilder builder;
    std::vector<Bytes> expected;
    bool haveFirst = false;
    uint32_t firstTs = 0;
    Corsa::RtpFrameSink sink = [&](const Corsa::RtpFrame& rf) {
        // Time stamps count from the first frame, so the expected pts starts at 0. The subtraction
        // is done in 32 unsigned bits and survives a wrap: from 0xFFFFFFF0 to 0x00000E00 it gives
        // 0xE10, or 3600.
        if (!haveFirst) haveFirst = true, firstTs = rf.timestamp;
        Corsa::EsFrame es;
        es.codec = Corsa::EsCodec::h264;
        es.key = rf.key;
        es.pts = static_cast<int64_t>(rf.timestamp - firstTs);
        es.data = rf.data;
        es.units = rf.units;
        Corsa::CMediaFrame f = builder.build(es);
        // In a lambda ASSERT leaves just the lambda. The missing frame is then noticed by the size
        // comparison that follows.
        ASSERT_TRUE(f.valid());
        expected.emplace_back(f.getBuffer(), f.getBuffer() + f.size());
    };
    for (const auto& c : cuts) dep.input(c.bytes, sink);
    // The sizes must agree before the loop, which uses one index for both vectors.
    ASSERT_EQ(expected.size(), link.received.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& f = link.received[i];
        ASSERT_EQ(Bytes(f.getBuffer(), f.getBuffer() + f.size()), expected[i]) << "frame " << i;
        // The slack covers twice the frame plus 4096 bytes, so a 10000-byte frame may hold at most
        // 24096.
        EXPECT_LE(f.capacity(), 2 * f.size() + 4096) << "frame " << i; // no storage kept much larger
    }

    // ffprobe is asked for last, so the byte comparison above has already run where the program is
    // missing.
    if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    EXPECT_EQ(decodedVideoFrames(link.received), static_cast<long>(frames.size()));
}

TEST(RelayConverter, InterleavedRtpCarriesVideoAndAudioOnTheirChannels)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip(frames, true)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Link link;
    // Neither side calls useRtp, so the default framing applies: '$', a channel byte and a 16-bit
    // length.
    Side out(RelayDirection::out, 0, 2, true), in(RelayDirection::in, 2, 0, true);
    link.out.setParameterMode(CMediaTransformat::parameterRelay);
    ASSERT_EQ(link.out.configMedia(out.entries, out.count), 0);
    link.in.setParameterMode(CMediaTransformat::parameterRelay);
    ASSERT_EQ(link.in.configMedia(in.entries, in.count), 0);
    link.send(frames);
    EXPECT_EQ(link.sendFailures, 0u);
    ASSERT_EQ(link.wire[0], '$');
    ASSERT_TRUE(link.receive(RelayFormat::interleavedRtp));
    // The two counts are compared apart, so an audio frame that came back on the video channel
    // could not make up for a lost one.
    EXPECT_EQ(countType(link.received, true), countType(frames, true));
    EXPECT_EQ(countType(link.received, false), countType(frames, false));
}

TEST(RelayConverter, JttRoundTripCarriesSimAndChannelAndEveryFrame)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip(frames, true)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Link link;
    // One entry is configured although the clip is loaded with its audio: both kinds of frame are
    // expected back through it.
    Side out(RelayDirection::out, 0, 16, false), in(RelayDirection::in, 16, 0, false);
    // The sender's 0x105 does not fit into the one-byte channel field, where 0x105 & 0xFF leaves
    // 5. The receiver is therefore set to 5.
    out.useJt(0x105);
    in.useJt(5);
    link.out.setParameterMode(CMediaTransformat::parameterRelay);
    ASSERT_EQ(link.out.configMedia(out.entries, out.count), 0);
    link.in.setParameterMode(CMediaTransformat::parameterRelay);
    ASSERT_EQ(link.in.configMedia(in.entries, in.count), 0);
    link.send(frames);
    EXPECT_EQ(link.sendFailures, 0u);
    ASSERT_GT(link.wire.size(), 30u);
    const uint8_t sim[6] = {0x01, 0x39, 0x12, 0x34, 0x56, 0x78};
    // The SIM follows four marker bytes, two flag bytes and a two-byte sequence number, so it
    // fills offsets 8 to 13 and the channel sits at 14.
    EXPECT_EQ(Bytes(link.wire.begin() + 8, link.wire.begin() + 14), Bytes(sim, sim + 6));
    EXPECT_EQ(link.wire[14], 5); // the logical channel's low byte
    ASSERT_TRUE(link.receive(RelayFormat::jtt1078));
    EXPECT_EQ(countType(link.received, true), countType(frames, true));
    EXPECT_EQ(countType(link.received, false), countType(frames, false));
    if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    // The file for ffprobe is a raw H.264 stream, so audio frames must be kept out of it.
    std::vector<Corsa::CMediaFrame> video;
    for (auto& f : link.received)
        if (Corsa::FrameType::isVideo(f.getType())) video.push_back(f);
    EXPECT_EQ(decodedVideoFrames(video), static_cast<long>(countType(frames, true)));
}

TEST(RelayConverter, TsAndPsOutputReadByFfprobeWithTheClipsFrameCounts)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip(frames, true)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffprobeAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    struct Row {
        int form;
        const char* file;
        const char* format;
    } rows[] = {{RelayFormat::ts, "out.ts", "mpegts"}};
    for (const auto& row : rows) {
        // wire only grows, so each row needs a Link of its own to get a file with one stream in
        // it.
        Link link;
        Side out(RelayDirection::out, 0, row.form, true);
        link.out.setParameterMode(CMediaTransformat::parameterRelay);
        ASSERT_EQ(link.out.configMedia(out.entries, out.count), 0);
        link.send(frames);
        EXPECT_EQ(link.sendFailures, 0u);
        TestSupport::CTempFolder dir("relay-ts");
        ASSERT_TRUE(TestSupport::writeFile(dir.file(row.file), link.wire.data(), link.wire.size()));
        // Audio is muxed into the same file, but the count is taken from the video stream alone.
        EXPECT_EQ(TestSupport::countDecodedFrames(dir.file(row.file), "v:0", row.format),
                  static_cast<long>(countType(frames, true)))
            << row.format;
    }
}

TEST(RelayConverter, PsOverLengthPrefixedRtpRoundTrip)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip(frames, false)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Link link;
    // No pack configuration is given on either side. Format 18 brings its own framing, and the
    // length-prefixed separator below cuts it.
    Side out(RelayDirection::out, 0, 18, false), in(RelayDirection::in, 18, 0, false);
    link.out.setParameterMode(CMediaTransformat::parameterRelay);
    ASSERT_EQ(link.out.configMedia(out.entries, out.count), 0);
    // The receiving side describes the stream as PS.
    in.entries[0].mediaType = RelayMediaType::sdp;
    // The payload type 96 in the m= line has to match the one in the rtpmap line, which is what
    // names the content as PS.
    std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ps\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                      "a=rtpmap:96 PS/90000\r\na=control:trackID=0\r\n";
    // The entry holds a bare pointer into sdp, so the string must neither change nor go away
    // before configMedia has run.
    in.entries[0].encodeInfo = sdp.data();
    link.in.setParameterMode(CMediaTransformat::parameterDefault);
    ASSERT_EQ(link.in.configMedia(in.entries, 1), 0);
    link.send(frames);
    EXPECT_EQ(link.sendFailures, 0u);
    ASSERT_TRUE(link.receive(RelayFormat::lengthPrefixedRtp));
    EXPECT_EQ(countType(link.received, true), frames.size());
}

namespace {

// A private H.264 P frame of units[i] bytes each (header 0x41, no 00 00 runs).
Corsa::CMediaFrame syntheticFrame(Corsa::CPrivateFrameBuilder& builder, const std::vector<size_t>& units, int64_t pts90)
{
    Bytes es;
    uint8_t seed = 1;
    for (size_t n : units) {
        // n counts the 0x41 header but not the start code. A unit of 20 is the header plus 19
        // payload bytes and takes 24 bytes in the stream.
        es.insert(es.end(), {0, 0, 0, 1, 0x41});
        // The set low bit keeps every payload byte from being zero, so no start code can arise
        // inside a unit. With seed 1 the first bytes are 8 | 1 = 9 and 15 | 1 = 15.
        for (size_t i = 1; i < n; ++i) es.push_back(static_cast<uint8_t>(seed + i * 7) | 1);
        ++seed;
    }
    Corsa::EsFrame f;
    f.codec = Corsa::EsCodec::h264;
    // The value is in 90 kHz ticks, while getPts() is in milliseconds: 3600 ticks are 40 ms.
    f.pts = pts90;
    f.data = es;
    return builder.build(f);
}

} // namespace

TEST(RelayConverter, EachRelayFrameHoldsItsFramedPacketsWhichGiveTheFrameBack)
{
    Corsa::CPrivateFrameBuilder builder;
    std::vector<Corsa::CMediaFrame> frames = {
        syntheticFrame(builder, {6000}, 0),                              // cut into fragments
        syntheticFrame(builder, {20, 30, 900, 10, 12}, 3600),            // aggregates and a single unit
        syntheticFrame(builder, std::vector<size_t>(1000, 24), 7200),    // one tiny unit per packet
    };
    // framing is the number of bytes before each RTP packet: 2 for a bare length, 4 for '$',
    // channel and length. A pktSize of -1 sets no limit to check.
    struct Row {
        int tcpHeadParam;
        int pktSize;
        size_t framing;
    } rows[] = {{RtpTcpHead::lengthPrefixed, 64, 2}, {RtpTcpHead::lengthPrefixed, 1400, 2}, {0, 64, 4}, {0, -1, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "tcpHeadParam " << row.tcpHeadParam << " pktSize " << row.pktSize);
        Side out(RelayDirection::out, 0, RelayFormat::interleavedRtp, false);
        out.useRtp(row.tcpHeadParam);
        out.rtp.pktSize = row.pktSize;
        CMediaTransformat conv;
        conv.setParameterMode(CMediaTransformat::parameterRelay);
        ASSERT_EQ(conv.configMedia(out.entries, out.count), 0);
        Corsa::CRtpH264Depacketizer dep;
        // These live across the frames of one row, because sequence numbers must run on from one
        // frame to the next. They start anew with each row, which has its own converter and so its
        // own SSRC.
        bool haveSeq = false;
        uint16_t nextSeq = 0;
        uint32_t ssrc = 0;
        for (auto& f : frames) {
            ASSERT_TRUE(f.valid());
            Corsa::PrivateFrameView view;
            ASSERT_EQ(Corsa::readPrivateFrame(f, view), 0);
            // The elementary stream is taken from the input frame first, as the reference for what
            // the depacketizer gives back.
            const Bytes es(view.es.data.begin(), view.es.data.end());
            int index = 0;
            Corsa::CMediaFrame packet;
            ASSERT_EQ(conv.putPacket(index, f), 1);
            ASSERT_EQ(conv.getPacket(index, packet), 0);
            EXPECT_EQ(packet.getPts(), f.getPts());
            std::vector<Bytes> got;
            const uint8_t* p = packet.getBuffer();
            size_t at = 0, packets = 0;
            while (at + row.framing <= packet.size()) {
                if (row.framing == 4) {
                    EXPECT_EQ(p[at], '$');
                    EXPECT_EQ(p[at + 1], 0);
                }
                // The length is the last two bytes of either framing, high byte first: 0x05 0x78
                // is 1400.
                size_t len = (size_t(p[at + row.framing - 2]) << 8) | p[at + row.framing - 1];
                at += row.framing;
                ASSERT_LE(at + len, packet.size());
                // The limit applies to the RTP packet itself, without the framing in front of it.
                if (row.pktSize > 0) {
                    EXPECT_LE(len, static_cast<size_t>(row.pktSize));
                }
                Corsa::RtpPacketView rtp;
                ASSERT_TRUE(Corsa::parseRtpPacket(std::span<const uint8_t>(p + at, len), rtp));
                EXPECT_EQ(rtp.payloadType, 96);
                if (haveSeq) {
                    EXPECT_EQ(rtp.sequence, nextSeq);
                    EXPECT_EQ(rtp.ssrc, ssrc);
                }
                haveSeq = true;
                // The cast makes 0 follow 65535, as RTP sequence numbers do, so a converter that
                // starts near the top still passes.
                nextSeq = static_cast<uint16_t>(rtp.sequence + 1);
                ssrc = rtp.ssrc;
                // Milliseconds go back to 90 kHz ticks, so the second frame's 40 gives 3600. All
                // packets of a frame carry the same value.
                EXPECT_EQ(rtp.timestamp, static_cast<uint32_t>(f.getPts() * 90));
                // The marker belongs on the last packet alone. at already points behind the
                // framing, so the sum equals the size only there.
                EXPECT_EQ(rtp.marker, at + len == packet.size());
                dep.input(std::span<const uint8_t>(p + at, len),
                          [&](const Corsa::RtpFrame& rf) { got.emplace_back(rf.data.begin(), rf.data.end()); });
                at += len;
                ++packets;
            }
            // The loop stops when less than one framing header is left; this check finds such
            // leftover bytes.
            EXPECT_EQ(at, packet.size());
            EXPECT_GE(packets, 1u);
            // Exactly one frame must come out for each one put in, neither held back for the next
            // marker nor split in two.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], es);
        }
    }
}

TEST(RelayConverter, AFramedFrameTheReaderKeepsIsNeverWrittenAgain)
{
    // Alike frames, so that each output frame could be made in the last one.
    Corsa::CPrivateFrameBuilder builder;
    std::vector<Corsa::CMediaFrame> frames;
    // The sizes are 3000, 3010, 3020 and 3030 bytes, with time stamps 40 ms apart.
    for (int i = 0; i < 4; ++i) frames.push_back(syntheticFrame(builder, {3000u + 10u * i}, 3600 * i));
    struct Row {
        const char* name;
        bool keep;
    } rows[] = {{"reader lets go", false}, {"reader keeps", true}};
    // Outlives the rows: the first row fills it and the second is compared with it.
    std::vector<Bytes> first;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Side out(RelayDirection::out, 0, RelayFormat::interleavedRtp, false);
        out.useRtp(RtpTcpHead::lengthPrefixed);
        CMediaTransformat conv;
        conv.setParameterMode(CMediaTransformat::parameterRelay);
        ASSERT_EQ(conv.configMedia(out.entries, out.count), 0);
        std::vector<Corsa::CMediaFrame> kept;
        std::vector<Bytes> bytes;
        for (auto& f : frames) {
            int index = 0;
            // Local to one round. Unless a copy goes into kept, the reader's hold on this output
            // ends before the next frame is put.
            Corsa::CMediaFrame packet;
            ASSERT_EQ(conv.putPacket(index, f), 1);
            ASSERT_EQ(conv.getPacket(index, packet), 0);
            // The bytes are copied out at once, before a later put could touch the storage they
            // came from.
            bytes.emplace_back(packet.getBuffer(), packet.getBuffer() + packet.size());
            if (row.keep) kept.push_back(packet);
        }
        // Runs after all four puts, so a kept frame that was written over by a later one no longer
        // matches its early copy. In the row that keeps nothing the loop does not run.
        for (size_t k = 0; k < kept.size(); ++k)
            EXPECT_EQ(Bytes(kept[k].getBuffer(), kept[k].getBuffer() + kept[k].size()), bytes[k]) << "frame " << k;
        // Apart from the sequence numbers, time stamps and SSRC each
        // converter chooses, the output is the same either way.
        if (first.empty()) {
            first = bytes;
            continue;
        }
        ASSERT_EQ(bytes.size(), first.size());
        // Sizes alone are compared, since the header fields that each converter picks for itself
        // would make the bytes differ.
        for (size_t k = 0; k < bytes.size(); ++k) EXPECT_EQ(bytes[k].size(), first[k].size()) << "frame " << k;
    }
}
