#include "FrameBuilder.h"

#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "StreamSource/StreamSource.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace Ostrel::Flumen;
using StreamSourceTest::makeFrameBytes;
using StreamSourceTest::toMediaFrame;

namespace {

class CProbeSource : public CStreamSource {
public:
    using CStreamSource::m_audioEncodeInfo;
    using CStreamSource::m_videoEncodeInfo;
    void dump(const std::string& srcId, const std::vector<uint8_t>& bytes)
    {
        dumpFrame(srcId, "probe", bytes.data(), bytes.size());
    }
};

Memory::CPacket piece(const std::vector<uint8_t>& bytes, uint8_t first, uint8_t last, uint32_t total)
{
    Memory::CPacket p(bytes.size() + 1, sizeof(MergePacketInfo));
    p.append(bytes.data(), bytes.size());
    auto* info = static_cast<MergePacketInfo*>(p.getExtraData());
    info->kind = 'V';
    info->firstPiece = first;
    info->lastPiece = last;
    info->frameLength = total;
    info->frameType = 'I';
    return p;
}

const MergePacketInfo* infoOf(Memory::CPacket& p) { return static_cast<const MergePacketInfo*>(p.getExtraData()); }

} // namespace

TEST(StreamSourceBase, MergeJoinsPieces)
{
    CProbeSource src;
    Corsa::CMediaFrame out;
    Memory::CPacket whole = piece({1, 2, 3}, 1, 1, 3);
    ASSERT_EQ(src.merge_video_frame(infoOf(whole), whole, out), 1);
    EXPECT_TRUE(out.sharesWith(Corsa::CMediaFrame(whole)));

    Memory::CPacket a = piece({1, 2}, 1, 0, 5), b = piece({3}, 0, 0, 5), c = piece({4, 5}, 0, 1, 5);
    EXPECT_EQ(src.merge_video_frame(infoOf(a), a, out), 0);
    EXPECT_EQ(src.merge_video_frame(infoOf(b), b, out), 0);
    ASSERT_EQ(src.merge_video_frame(infoOf(c), c, out), 1);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(std::memcmp(out.getBuffer(), "\1\2\3\4\5", 5), 0);
    EXPECT_EQ(out.getType(), 'I');

    // A later piece with no frame started, a zero length, an overrun.
    Memory::CPacket stray = piece({9}, 0, 1, 0);
    EXPECT_EQ(src.merge_video_frame(infoOf(stray), stray, out), -1);
    Memory::CPacket zero = piece({1}, 1, 0, 0);
    EXPECT_EQ(src.merge_video_frame(infoOf(zero), zero, out), -1);
    Memory::CPacket start = piece({1, 2}, 1, 0, 3), tooMuch = piece({3, 4}, 0, 1, 3);
    EXPECT_EQ(src.merge_video_frame(infoOf(start), start, out), 0);
    EXPECT_EQ(src.merge_video_frame(infoOf(tooMuch), tooMuch, out), -1);
    Memory::CPacket huge = piece({1}, 1, 0, CStreamSource::maxMergedFrame + 1);
    EXPECT_EQ(src.merge_video_frame(infoOf(huge), huge, out), -1);
}

TEST(StreamSourceBase, CheckFormat)
{
    CProbeSource src;
    src.m_videoEncodeInfo.encodeType = 2;
    src.m_videoEncodeInfo.width = 1280;
    src.m_videoEncodeInfo.height = 720;
    auto same = toMediaFrame(makeFrameBytes(0xFD, 0, {0x80, 0, 160, 90, 0x81, 50, 2, 25}), 'I');
    EXPECT_EQ(src.check_format(same, false), 0); // mark 0: not parsed
    same.setNewFormat(3);
    EXPECT_EQ(src.check_format(same, false), 2);
    EXPECT_EQ(src.check_format(same, true), 0);
    auto svc = toMediaFrame(makeFrameBytes(0xFD, 0, {0x80, 0, 160, 90, 0x81, 50, 2, 25, 0x94, 0, 0, 0}), 'I');
    svc.setNewFormat(1);
    EXPECT_EQ(src.check_format(svc, false), 1);

    src.m_audioEncodeInfo.channelCount = 1;
    src.m_audioEncodeInfo.tracks[0].channelNo = 0;
    src.m_audioEncodeInfo.tracks[0].encodeType = 14;
    src.m_audioEncodeInfo.tracks[0].sampleRate = 8000;
    src.m_audioEncodeInfo.tracks[0].audioChannels = 1;
    const auto code = static_cast<uint8_t>(Corsa::freq2freqcode(8000));
    auto stereo = toMediaFrame(makeFrameBytes(0xF0, 0, {0x83, 2, 14, code}), 'A');
    EXPECT_EQ(src.check_format(stereo, true), 0); // channel count alone is no change
    auto other = toMediaFrame(makeFrameBytes(0xF0, 0, {0x83, 1, 10, code}), 'A');
    EXPECT_EQ(src.check_format(other, true), 1);
    EXPECT_EQ(src.get_audio_channel(other), 0);
}

TEST(StreamSourceBase, WriteConfigAndDumpDirectory)
{
    EXPECT_FALSE(CStreamSource::SetWriteConfig(std::string(256, 'c').c_str(), "/tmp"));
    EXPECT_FALSE(CStreamSource::SetWriteConfig(nullptr, "/tmp"));
    TestSupport::CTempFolder dir("flumen-dump");
    const std::string nested = dir.path() + "/a/b/c";
    EXPECT_TRUE(CStreamSource::makeDumpDirectory(nested.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/a/b"));
    EXPECT_FALSE(std::filesystem::exists(nested));
    EXPECT_TRUE(CStreamSource::makeDumpDirectory("x"));
    EXPECT_FALSE(CStreamSource::makeDumpDirectory(""));

    const std::string folder = dir.path() + "/dumps";
    ASSERT_TRUE(CStreamSource::SetWriteConfig("cam/realmonitor?channel=1", folder.c_str()));
    CStreamSource::SetWriteOption(true);
    CProbeSource src;
    src.dump("cam/realmonitor?channel=2", {1});
    EXPECT_FALSE(std::filesystem::exists(folder));
    src.dump("cam/realmonitor?channel=1", {1, 2});
    src.dump("cam/realmonitor?channel=1", {3});
    CStreamSource::SetWriteOption(false);
    src.dump("cam/realmonitor?channel=1", {4}); // closes
    std::string bytes;
    ASSERT_TRUE(TestSupport::readFile(folder + "/probe.oxr", bytes));
    EXPECT_EQ(bytes, std::string("\1\2\3"));
    CStreamSource::SetWriteConfig("", "");
}

TEST(StreamSourceBase, ImageResolutionFromSdp)
{
    CProbeSource src;
    Corsa::CSdpParser h264;
    ASSERT_EQ(h264.attach("v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                          "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;"
                          "sprop-parameter-sets=Z01AHtoCgL/lwEQAAAMABAAAAwDIPFi6gA==,aO8PyA==\r\n"),
              0);
    int w = 0, h = 0;
    ASSERT_EQ(src.getImageResolution(&h264, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    Corsa::CSdpParser jpeg;
    ASSERT_EQ(jpeg.attach("v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 26\r\n"
                          "a=rtpmap:26 JPEG/90000\r\n"),
              0);
    EXPECT_EQ(src.getImageResolution(&jpeg, &w, &h), -1);
}

TEST(StreamSourceBase, ErrorInformationIsBounded)
{
    CProbeSource src;
    src.addErrInfo(std::string(2100, 'x'));
    src.addErrInfo("newest");
    EXPECT_EQ(src.getErrInfoCopy(), "[newest]");
    EXPECT_STREQ(frameErrorName(2), "Frame Size Invalid");
}
