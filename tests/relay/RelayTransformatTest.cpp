#include "Flumen/SdpMaker.h"
#include "Tool/Transformat/MediaTransformat.h"

#include "Corsa/IStreamParseCreater.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ostrel::Flumen;

namespace {

std::vector<uint8_t> rtp(uint8_t pt, uint32_t ssrc, bool interleaved = false)
{
    const size_t at = interleaved ? 4 : 0;
    std::vector<uint8_t> p(at + 12, 0);
    if (interleaved) {
        p[0] = '$';
        p[3] = 12;
    }
    p[at] = 0x80;
    p[at + 1] = pt;
    p[at + 3] = 1;
    for (int i = 0; i < 4; ++i) p[at + 8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    return p;
}

Corsa::CMediaFrame frameOf(const std::vector<uint8_t>& bytes)
{
    Corsa::CMediaFrame f(bytes.size());
    f.append(bytes.data(), bytes.size());
    return f;
}

// Incoming RTP entries (2 -> 0) with their own pack configurations.
struct Entries {
    VideoEncodeInfo video;
    AudioEncodeInfo audio;
    RtpPackConfig rtp[4];
    std::vector<MediaConfig> list;

    Entries()
    {
        Corsa::initCorsaParseCreaterComponent();
        video.valid = 1;
        video.encodeType = 2;
        audio.valid = 1;
        audio.tracks[0].configured = 1;
        audio.tracks[0].initialised = 1;
        audio.tracks[0].channelNo = 0;
        audio.tracks[0].encodeType = 14;
        audio.tracks[0].sampleRate = 8000;
        audio.tracks[0].audioChannels = 1;
    }
    MediaConfig& add(int mediaType, int pt, int multiVideo = 0)
    {
        size_t i = list.size();
        rtp[i].pt = pt;
        rtp[i].multiVideo = multiVideo;
        MediaConfig e;
        e.direction = RelayDirection::in;
        e.srcType = RelayFormat::interleavedRtp;
        e.dstType = RelayFormat::privateFrame;
        e.mediaType = mediaType;
        e.encodeInfo = mediaType == RelayMediaType::video ? static_cast<void*>(&video) : static_cast<void*>(&audio);
        e.packConfig = &rtp[i];
        e.packConfigLen = 72;
        e.packType = RelayPackType::rtp;
        list.push_back(e);
        return list.back();
    }
};

int pick(CMediaTransformat& t, const std::vector<uint8_t>& bytes, int start = 9)
{
    Corsa::CMediaFrame f = frameOf(bytes);
    int index = start;
    if (t.putPacket(index, f) < 0 && index == start) return -1;
    return index;
}

} // namespace

TEST(RelayTransformat, PayloadTypePickerTellsSharedVideoStreamsApartBySsrc)
{
    Entries e;
    e.add(RelayMediaType::video, 96, 1);
    e.add(RelayMediaType::video, 96, 1);
    e.add(RelayMediaType::audio, 8);
    CMediaTransformat t;
    ASSERT_EQ(t.configMedia(e.list.data(), static_cast<unsigned>(e.list.size())), 0);
    EXPECT_EQ(pick(t, rtp(96, 0xA)), 0);
    EXPECT_EQ(pick(t, rtp(96, 0xB)), 1);
    EXPECT_EQ(pick(t, rtp(96, 0xC)), -1); // no stream left for a third SSRC
    EXPECT_EQ(pick(t, rtp(96, 0xA)), 0);  // taken once, kept
    EXPECT_EQ(pick(t, rtp(8, 0xD)), 2);
    EXPECT_EQ(pick(t, rtp(8 | 0x80, 0xD)), 2); // the marker bit is not part of the type
    EXPECT_EQ(pick(t, rtp(100, 0xE), 0), 0); // unknown type: the caller's index stays
}

TEST(RelayTransformat, PickerChecksPacketSizes)
{
    Entries e;
    e.add(RelayMediaType::video, 96);
    e.add(RelayMediaType::audio, 8);
    CMediaTransformat t;
    ASSERT_EQ(t.configMedia(e.list.data(), 2), 0);
    EXPECT_EQ(pick(t, rtp(8, 1, true)), 1); // '$' 0 0x00 0x0C + 12-byte header
    auto shortInterleaved = rtp(8, 1, true);
    shortInterleaved.pop_back();
    EXPECT_EQ(pick(t, shortInterleaved), -1); // 15 bytes with '$'
    auto shortPlain = rtp(8, 1);
    shortPlain.pop_back();
    EXPECT_EQ(pick(t, shortPlain), -1);
}

TEST(RelayTransformat, ConfigurationErrorsAndSkippedEntries)
{
    {
        Entries e;
        e.add(RelayMediaType::video, 96);
        e.add(RelayMediaType::audio, 8).direction = RelayDirection::out; // skipped, the first alone counts
        CMediaTransformat t;
        EXPECT_EQ(t.configMedia(e.list.data(), 2), 0);
        EXPECT_TRUE(t.hasConverter());
    }
    {
        Entries e;
        e.add(RelayMediaType::video, 96).packConfigLen = 64;
        CMediaTransformat t;
        EXPECT_EQ(t.configMedia(e.list.data(), 1), -1);
        EXPECT_FALSE(t.hasConverter());
        int index = 0;
        Corsa::CMediaFrame f = frameOf(rtp(96, 1));
        EXPECT_EQ(t.putPacket(index, f), -1);
        EXPECT_EQ(t.getPacket(index, f), -1);
    }
    {
        CMediaTransformat t;
        EXPECT_EQ(t.configMedia(nullptr, 1), -1);
        MediaConfig sdpEntry;
        sdpEntry.direction = RelayDirection::in;
        sdpEntry.srcType = RelayFormat::interleavedRtp;
        sdpEntry.dstType = RelayFormat::privateFrame;
        sdpEntry.mediaType = RelayMediaType::sdp; // with no SDP text: no converter, yet success
        EXPECT_EQ(t.configMedia(&sdpEntry, 1), 0);
        EXPECT_FALSE(t.hasConverter());
    }
    {
        Entries e;
        MediaConfig& jt = e.add(RelayMediaType::video, -1);
        jt.packType = RelayPackType::jtt;
        jt.packConfigLen = 64;
        CMediaTransformat t;
        EXPECT_EQ(t.configMedia(e.list.data(), 1), -1);
    }
}

TEST(RelayTransformat, FixedMediaIndexPinsVideoChannels)
{
    // Interleaved H.264 on channel 2 of a two-video link: the first video
    // source seen on channel 2 takes the fixed index 2.
    Entries e;
    MediaConfig& v = e.add(RelayMediaType::video, 96, 1);
    v.videoChannel = 1;
    CMediaTransformat t;
    ASSERT_EQ(t.configMedia(e.list.data(), 1), 0);
    auto p = rtp(96, 7, true);
    p[1] = 2;
    // Only the size check and fixed table are involved without the picker:
    // the packet goes to the converter under the caller's index.
    Corsa::CMediaFrame f = frameOf(p);
    int index = 0;
    EXPECT_NE(t.putPacket(index, f), Corsa::ITransformat::putRefused);
    EXPECT_EQ(index, 0);
}
