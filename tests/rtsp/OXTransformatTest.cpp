#include "support/MissingPeer.h"
#include "Rtsp/OXTransformat.h"

#include "Corsa/OXFrame.h"
#include "Fundus/Time.h"
#include "support/Ffprobe.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

struct ClipFrame {
    Corsa::CMediaFrame frame;
    int track = 0; // 0 video, 1 audio
};

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

std::vector<uint8_t> bytesOf(const Corsa::CMediaFrame& f) { return {f.getBuffer(), f.getBuffer() + f.size()}; }

// A copy of a private frame with another millisecond stamp, type and date
// (0 keeps them); the checksum is kept valid.
Corsa::CMediaFrame withStamp(const Corsa::CMediaFrame& in, uint16_t ms, uint8_t type = 0, uint8_t subType = 0,
                             uint32_t packedDate = 0)
{
    Corsa::CMediaFrame out(in.size());
    out.append(in.getBuffer(), in.size());
    uint8_t* p = out.getBuffer();
    if (type) {
        p[4] = type;
        p[5] = subType;
    }
    if (packedDate) {
        for (int i = 0; i < 4; ++i)
            p[16 + i] = static_cast<uint8_t>(packedDate >> (8 * i));
    }
    p[Corsa::OXLayout::offMsCounter] = static_cast<uint8_t>(ms);
    p[Corsa::OXLayout::offMsCounter + 1] = static_cast<uint8_t>(ms >> 8);
    uint8_t sum = 0;
    for (size_t i = 0; i < Corsa::OXLayout::offChecksum; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    p[Corsa::OXLayout::offChecksum] = sum;
    return out;
}

class OXTransformatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::vector<Memory::CPacket> packets;
        std::string error;
        ASSERT_TRUE(TestSupport::readPrivateFrames(clip, packets, error, 80)) << error;
        for (const Memory::CPacket& packet : packets) {
            ClipFrame f;
            f.frame = Corsa::CMediaFrame(packet);
            f.track = packet.getBuffer()[Corsa::OXLayout::offType] == Corsa::OXLayout::typeAudio ? 1 : 0;
            (f.track == 0 ? videoCount : audioCount)++;
            frames.push_back(f);
        }
        ASSERT_GT(videoCount, 0);
        ASSERT_GT(audioCount, 0);
    }

    std::vector<ClipFrame> frames;
    int videoCount = 0;
    int audioCount = 0;
};

// Private frames into the private stream: each comes out unchanged (shared,
// not copied) with its '$' header beside it.
TEST_F(OXTransformatTest, PrivateStreamHeadersRideBesideTheFrames)
{
    COXTransformat transformat(0, 1);
    for (ClipFrame& f : frames) {
        int track = f.track * 2; // tracks 0 and 2
        ASSERT_EQ(transformat.putPacket(track, f.frame), 1);
        Corsa::CMediaFrame out;
        ASSERT_EQ(transformat.getPacket(track, out), 0);
        EXPECT_TRUE(out.sharesWith(f.frame));
        ASSERT_TRUE(out.hasExtHead());
        const Stream::CMediaFrame& head = out.getExtHead();
        ASSERT_EQ(head.size(), 6u);
        EXPECT_EQ(head.getBuffer()[0], '$');
        EXPECT_EQ(head.getBuffer()[1], track * 2);
        EXPECT_EQ(be32(head.getBuffer() + 2), f.frame.size());
        EXPECT_EQ(transformat.getPacket(track, out), -1); // one frame per input
    }
}

TEST_F(OXTransformatTest, WithoutExtendedHeadersTheHeaderIsJoinedIn)
{
    COXTransformat transformat(0, 1);
    int32_t off = 0;
    ASSERT_EQ(transformat.setOption("extHeader", &off, 4), 0);
    const ClipFrame& f = frames[0];
    Corsa::CMediaFrame in = f.frame;
    ASSERT_EQ(transformat.putPacket(2, in), 1);
    Corsa::CMediaFrame out;
    ASSERT_EQ(transformat.getPacket(2, out), 0);
    ASSERT_EQ(out.size(), f.frame.size() + 6);
    EXPECT_EQ(out.getBuffer()[0], '$');
    EXPECT_EQ(out.getBuffer()[1], 4);
    EXPECT_EQ(be32(out.getBuffer() + 2), f.frame.size());
    EXPECT_EQ(memcmp(out.getBuffer() + 6, f.frame.getBuffer(), f.frame.size()), 0);
    EXPECT_FALSE(out.hasExtHead());
}

TEST_F(OXTransformatTest, ExtendedHeaderCarriesDataTypeOrOperation)
{
    COXTransformat transformat(0, 21);
    struct Case {
        int dataType;
        uint32_t operId;
        size_t headerSize;
        uint8_t kind;
        uint32_t value;
    } cases[] = {{5, 0, 16, 0, 5}, {5, 9, 16, 0, 5}, {6, 7, 16, 1, 7}, {6, 0, 6, 0, 0}};
    for (const Case& c : cases) {
        Corsa::CMediaFrame in = frames[0].frame;
        in.setDataType(c.dataType);
        in.setOperId(c.operId);
        ASSERT_EQ(transformat.putPacket(1, in), 1);
        Corsa::CMediaFrame out;
        ASSERT_EQ(transformat.getPacket(1, out), 0);
        const uint8_t* h = out.getExtHead().getBuffer();
        ASSERT_EQ(out.getExtHead().size(), c.headerSize);
        EXPECT_EQ(h[0], '$');
        if (c.headerSize == 16) {
            EXPECT_EQ(h[1], 0xFF);
            EXPECT_EQ(be32(h + 2), in.size() + 10);
            EXPECT_EQ(h[6], 2);
            EXPECT_EQ(h[7], c.kind);
            EXPECT_EQ(be32(h + 8), 4u);
            EXPECT_EQ(be32(h + 12), c.value);
        } else {
            EXPECT_EQ(h[1], 2);
        }
    }
}

// The other direction hands frames on and stamps them from their headers.
TEST_F(OXTransformatTest, StampsTypeSequenceAndTimesFromTheHeader)
{
    COXTransformat transformat(1, 0);
    uint64_t firstPts[2] = {0, 0};
    uint32_t firstMs[2] = {0, 0};
    for (ClipFrame& f : frames) {
        ASSERT_EQ(transformat.putPacket(f.track, f.frame), 1);
        Corsa::CMediaFrame out;
        ASSERT_EQ(transformat.getPacket(f.track, out), 0);
        EXPECT_EQ(bytesOf(out), bytesOf(f.frame)); // what goes in comes out
        const uint8_t* h = out.getBuffer();
        EXPECT_EQ(static_cast<uint32_t>(out.getSequence()), le32(h + 8));
        uint8_t type = h[4];
        if (type == 0xF0) {
            EXPECT_EQ(out.getType(), 'A');
        } else if (type == 0xFD && h[5] != 1) {
            EXPECT_EQ(out.getType(), 'I');
        } else if (type == 0xFC && h[5] != 1 && h[5] != 2) {
            EXPECT_EQ(out.getType(), 'P');
        }
        uint64_t seconds = Corsa::dateTimeToSeconds(le32(h + 16));
        EXPECT_DOUBLE_EQ(out.getUtc(), static_cast<double>(seconds));
        uint32_t ms = h[20] | (h[21] << 8);
        if (firstPts[f.track] == 0) {
            firstPts[f.track] = out.getPts(0);
            firstMs[f.track] = ms;
            EXPECT_EQ(out.getPts(0), seconds * 1000 + ms);
        } else {
            EXPECT_EQ(out.getPts(0) - firstPts[f.track], (ms - firstMs[f.track]) & 0xFFFF);
        }
    }
}

TEST_F(OXTransformatTest, MillisecondStampWraps)
{
    COXTransformat transformat(0, 20);
    Corsa::CMediaFrame a = withStamp(frames[0].frame, 65000);
    Corsa::CMediaFrame b = withStamp(frames[0].frame, 100);
    Corsa::CMediaFrame out;
    ASSERT_EQ(transformat.putPacket(0, a), 1);
    ASSERT_EQ(transformat.getPacket(0, out), 0);
    uint64_t first = out.getPts(0);
    ASSERT_EQ(transformat.putPacket(0, b), 1);
    ASSERT_EQ(transformat.getPacket(0, out), 0);
    EXPECT_EQ(out.getPts(0) - first, 636u);
}

// Video and audio mixed on one track (the UDP form that carries every
// media in one stream): each kind keeps its own clock, so an audio stamp a
// little behind the video's is no wrap of the counter.
TEST_F(OXTransformatTest, MixedTrackKeepsAClockPerKind)
{
    COXTransformat transformat(5, 20);
    const Corsa::CMediaFrame* video = nullptr;
    const Corsa::CMediaFrame* audio = nullptr;
    for (const ClipFrame& f : frames) {
        if (f.track == 0 && !video)
            video = &f.frame;
        if (f.track == 1 && !audio)
            audio = &f.frame;
    }
    ASSERT_TRUE(video && audio);
    struct Step {
        const Corsa::CMediaFrame* frame;
        uint16_t ms;
        uint64_t ptsFromFirst;
    };
    const Step steps[] = {{video, 1000, 0}, {audio, 990, 0}, {video, 1040, 40}, {audio, 1011, 21}, {audio, 1032, 42},
                          {video, 1080, 80}};
    uint64_t firstOfKind[2] = {0, 0};
    for (const Step& step : steps) {
        const int kind = step.frame == audio ? 1 : 0;
        SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(step.ms));
        Corsa::CMediaFrame in = withStamp(*step.frame, step.ms);
        Corsa::CMediaFrame out;
        ASSERT_EQ(transformat.putPacket(0, in), 1);
        ASSERT_EQ(transformat.getPacket(0, out), 0);
        if (firstOfKind[kind] == 0)
            firstOfKind[kind] = out.getPts(0);
        EXPECT_EQ(out.getPts(0) - firstOfKind[kind], step.ptsFromFirst);
    }
}

TEST_F(OXTransformatTest, PendingFrameRules)
{
    COXTransformat transformat(0, 20);
    Corsa::CMediaFrame first = frames[0].frame;
    Corsa::CMediaFrame second = frames[1].frame;
    ASSERT_EQ(transformat.putPacket(0, first), 1);
    ASSERT_EQ(transformat.putPacket(0, second), 1); // replaces the unfetched one
    Corsa::CMediaFrame out;
    EXPECT_EQ(transformat.getPacket(8, out), -1);
    EXPECT_EQ(transformat.getPacket(-1, out), -1);
    ASSERT_EQ(transformat.getPacket(0, out), 0);
    EXPECT_TRUE(out.sharesWith(second));
    EXPECT_EQ(transformat.getPacket(0, out), -1);

    Corsa::CMediaFrame invalid;
    EXPECT_EQ(transformat.putPacket(0, invalid), -1);
}

TEST_F(OXTransformatTest, InterleavedPacketsAreDroppedUnlessRawPassThrough)
{
    COXTransformat transformat(1, 0);
    Corsa::CMediaFrame packet(16);
    const uint8_t bytes[] = {'$', 0, 0, 0, 0, 4, 1, 2, 3, 4};
    packet.append(bytes, sizeof(bytes));
    Corsa::CMediaFrame out;
    EXPECT_EQ(transformat.putPacket(0, packet), 0);
    EXPECT_EQ(transformat.getPacket(0, out), -1);

    uint8_t on = 1;
    ASSERT_EQ(transformat.setOption("SupportRawTrans", &on, 1), 0);
    packet.setType(42);
    ASSERT_EQ(transformat.putPacket(0, packet), 1);
    ASSERT_EQ(transformat.getPacket(0, out), 0);
    EXPECT_EQ(out.getType(), 42); // not stamped
    EXPECT_EQ(out.size(), sizeof(bytes));
}

TEST_F(OXTransformatTest, Options)
{
    COXTransformat transformat(0, 1);
    int32_t value = 1;
    EXPECT_EQ(transformat.setOption("extHeader", &value, 1), -1);
    EXPECT_EQ(transformat.setOption("extHeader", nullptr, 4), -1);
    EXPECT_EQ(transformat.setOption(nullptr, &value, 4), -1);
    EXPECT_EQ(transformat.setOption("somethingElse", &value, 4), 0);
}

// Metadata frames (type 0xF1, sub-type 13) keep their own time line on the
// track the SDP gives the ONVIF metadata media.
TEST_F(OXTransformatTest, AuxiliaryTrackFromTheSdp)
{
    COXTransformat transformat(0, 20);
    Corsa::TransformatParameterEx param;
    param.type = 2;
    param.text = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\n"
                 "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                 "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\na=control:trackID=5\r\n"
                 "m=application 0 RTP/AVP 108\r\na=rtpmap:108 vnd.onvif.metadata/90000\r\na=control:trackID=9\r\n";
    ASSERT_EQ(transformat.setParameter(&param), 0);

    // A video frame starts track 5's time line; a metadata frame of another
    // date, given on track 0, continues that line (a line of its own would
    // start from its own date).
    Corsa::OXDateTime later;
    later.year = 2030;
    Corsa::CMediaFrame video = withStamp(frames[0].frame, 500);
    Corsa::CMediaFrame meta = withStamp(frames[0].frame, 600, 0xF1, 13, Corsa::packDateTime(later));
    Corsa::CMediaFrame out;
    ASSERT_EQ(transformat.putPacket(5, video), 1);
    ASSERT_EQ(transformat.getPacket(5, out), 0);
    uint64_t videoPts = out.getPts(0);
    ASSERT_EQ(transformat.putPacket(0, meta), 1);
    ASSERT_EQ(transformat.getPacket(0, out), 0);
    EXPECT_EQ(out.getType(), 0); // sub-type 13 has no type letter: left as it was
    EXPECT_EQ(out.getPts(0), videoPts + 100);

    // Without that SDP the metadata goes to the default track 4 and starts
    // from its own date.
    COXTransformat plain(0, 20);
    ASSERT_EQ(plain.putPacket(5, video), 1);
    ASSERT_EQ(plain.getPacket(5, out), 0);
    ASSERT_EQ(plain.putPacket(0, meta), 1);
    ASSERT_EQ(plain.getPacket(0, out), 0);
    EXPECT_EQ(out.getPts(0), Corsa::dateTimeToSeconds(Corsa::packDateTime(later)) * 1000 + 600);
}

TEST_F(OXTransformatTest, RawPayloadsDecode)
{
    COX2RawTransformat transformat(0, 8);
    TestSupport::CTempFolder folder;
    std::vector<uint8_t> video;
    int audioFrames = 0;
    for (ClipFrame& f : frames) {
        f.frame.setLevel(3);
        ASSERT_EQ(transformat.putPacket(0, f.frame), 1);
        Corsa::CMediaFrame out;
        ASSERT_EQ(transformat.getPacket(0, out), 0);
        const uint8_t* in = f.frame.getBuffer();
        size_t start = 24 + in[22];
        ASSERT_EQ(out.size(), f.frame.size() - start - 8);
        EXPECT_EQ(memcmp(out.getBuffer(), in + start, out.size()), 0);
        EXPECT_EQ(out.getLevel(), 3);
        EXPECT_EQ(out.getType(), f.frame.getType());
        EXPECT_FALSE(out.sharesWith(f.frame));
        if (f.track == 0) {
            ASSERT_GE(out.size(), 4u);
            EXPECT_EQ(be32(out.getBuffer()), 1u); // Annex-B start code
            video.insert(video.end(), out.getBuffer(), out.getBuffer() + out.size());
        } else {
            ASSERT_GE(out.size(), 7u);
            EXPECT_EQ(out.getBuffer()[0], 0xFF); // ADTS sync word
            EXPECT_EQ(out.getBuffer()[1] & 0xF0, 0xF0);
            ++audioFrames;
        }
    }
    EXPECT_EQ(audioFrames, audioCount);
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    std::string path = folder.file("raw.h264");
    ASSERT_TRUE(TestSupport::writeFile(path, video.data(), video.size()));
    EXPECT_EQ(TestSupport::countDecodedFrames(path, "v:0", "h264"), videoCount);
}

TEST(OX2RawTransformat, ShortFramesAreRefused)
{
    COX2RawTransformat transformat(0, 8);
    Corsa::CMediaFrame tiny(40);
    std::vector<uint8_t> bytes(31, 0);
    tiny.append(bytes.data(), bytes.size());
    EXPECT_EQ(transformat.putPacket(0, tiny), -1);
    // An extension length that points past the end.
    std::vector<uint8_t> more(40, 0);
    more[22] = 200;
    Corsa::CMediaFrame withExt(40);
    withExt.append(more.data(), more.size());
    EXPECT_EQ(transformat.putPacket(0, withExt), -1);
    Corsa::CMediaFrame out;
    EXPECT_EQ(transformat.getPacket(0, out), -1);
}

} // namespace
