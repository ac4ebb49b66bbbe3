#include "RelayTestSupport.h"
#include "Tool/Transformat/JT/JTMediaCheck.h"
#include "Tool/Transformat/JT/RtpJTSeparator.h"
#include "Tool/Transformat/MediaSeparatorFactory.h"
#include "Tool/Transformat/TcpSeparator.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Ostrel::Flumen;
using namespace RelayTest;

namespace {

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(RelaySeparator, FactoryGivesTheCutterOfEachFormat)
{
    struct Row {
        int format;
        bool made;
    } rows[] = {{16, true}, {99, true}, {2, true}, {18, true}, {5, false}, {0, false}};
    for (const auto& row : rows) {
        std::unique_ptr<Corsa::IStreamSeparator> sep(CMediaSeparatorFactory::createSeparator(row.format));
        EXPECT_EQ(sep != nullptr, row.made) << row.format;
    }
    EXPECT_NE(dynamic_cast<CRtpJTSeparator*>(std::unique_ptr<Corsa::IStreamSeparator>(
                  CMediaSeparatorFactory::createSeparator(16)).get()), nullptr);
}

TEST(RelaySeparator, UnframedStreamGivesWhatArrivedAsOnePacket)
{
    CTcpSeparator sep;
    std::vector<Cut> cuts;
    ASSERT_TRUE(feed(sep, Bytes(1000, 7), cuts, 300));
    ASSERT_EQ(cuts.size(), 4u); // 300 + 300 + 300 + 100
    EXPECT_EQ(cuts[3].bytes.size(), 100u);
    EXPECT_TRUE(sep.isBufferEmpty());
}

TEST(RelaySeparator, JttFrameInTwoPacketsComesOutOfOneReadAndTheNextFrameWaits)
{
    // A 1000-byte video frame as 950 + 50 (M on the last), then a second frame.
    Bytes first = jttPacket(0, 1, false, 3, 950, 1);
    Bytes last = jttPacket(0, 2, true, 3, 50, 2);
    Bytes next = jttPacket(1, 0, true, 3, 20, 3);
    CRtpJTSeparator sep;
    Bytes all = concat({first, last, next});
    int room = 0;
    uint8_t* buf = sep.getBuffer(room);
    ASSERT_GE(room, static_cast<int>(all.size()));
    std::memcpy(buf, all.data(), all.size());
    ASSERT_EQ(sep.separate(static_cast<unsigned>(all.size())), 2);
    int count = 0;
    auto* frames = sep.getFrames(count);
    EXPECT_EQ(frames[0].length, static_cast<int>(first.size()));
    EXPECT_EQ(frames[0].tag, 3);
    EXPECT_EQ(frames[1].length, static_cast<int>(last.size()));
    EXPECT_FALSE(sep.isBufferEmpty());
    ASSERT_EQ(sep.separate(0), 1);
    frames = sep.getFrames(count);
    EXPECT_EQ(Bytes(frames[0].frame.getBuffer(), frames[0].frame.getBuffer() + frames[0].frame.size()), next);
    EXPECT_TRUE(sep.isBufferEmpty());
}

TEST(RelaySeparator, JttHeaderLengthsByDataTypeAndSplitReads)
{
    // Video 30, audio 26, transparent data 18; every packet split byte by byte.
    Bytes video = jttPacket(0, 0, true, 1, 100);
    Bytes audio = jttPacket(3, 0, true, 1, 160);
    Bytes data = jttPacket(4, 0, true, 1, 5);
    EXPECT_EQ(video.size(), 130u);
    EXPECT_EQ(audio.size(), 186u);
    EXPECT_EQ(data.size(), 23u);
    for (size_t chunk : {size_t(1), size_t(7), size_t(15), size_t(16), size_t(4096)}) {
        CRtpJTSeparator sep;
        std::vector<Cut> cuts;
        ASSERT_TRUE(feed(sep, concat({video, audio, data}), cuts, chunk)) << chunk;
        ASSERT_EQ(cuts.size(), 3u) << chunk;
        EXPECT_EQ(cuts[0].bytes, video);
        EXPECT_EQ(cuts[1].bytes, audio);
        EXPECT_EQ(cuts[2].bytes, data);
    }
}

TEST(RelaySeparator, JttFramingErrorsFailTheCall)
{
    Bytes badLength = jttPacket(0, 0, true, 1, 951);
    Bytes zeroLength = jttPacket(0, 0, true, 1, 0);
    Bytes badMark = jttPacket(0, 0, true, 1, 10);
    badMark[0] = 0x31;
    Bytes badType = jttPacket(0, 0, true, 1, 10);
    badType[15] = 0x50;
    for (const Bytes* b : {&badLength, &zeroLength, &badMark, &badType}) {
        CRtpJTSeparator sep;
        std::vector<Cut> cuts;
        EXPECT_FALSE(feed(sep, *b, cuts));
        EXPECT_TRUE(cuts.empty());
    }
}

TEST(RelaySeparator, JttWaitsForSixteenBytesBeforeReadingAHeader)
{
    Bytes p = jttPacket(1, 0, true, 2, 40);
    CRtpJTSeparator sep;
    int room = 0;
    std::memcpy(sep.getBuffer(room), p.data(), 15);
    EXPECT_EQ(sep.separate(15), 0);
    std::memcpy(sep.getBuffer(room), p.data() + 15, p.size() - 15);
    EXPECT_EQ(sep.separate(static_cast<unsigned>(p.size() - 15)), 1);
}

TEST(RelayMediaCheck, AcceptsOnlyTheConfiguredLogicalChannel)
{
    std::unique_ptr<IMediaCheck, void (*)(IMediaCheck*)> check(CMediaCheckFactory::createMediaCheck(16),
                                                               [](IMediaCheck* c) { c->destroy(); });
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->Check(-1)); // before init it compares with -1
    JTPackConfig jt;
    jt.logicChannel = 5;
    EXPECT_EQ(check->init(&jt, 64), -1);
    EXPECT_EQ(check->init(nullptr, 72), -1);
    EXPECT_EQ(check->init(&jt, 72), 0);
    EXPECT_TRUE(check->Check(5));
    EXPECT_FALSE(check->Check(4));
    EXPECT_EQ(CMediaCheckFactory::createMediaCheck(18), nullptr);
}

TEST(RelayCodes, ValuesStayOnTheWire)
{
    EXPECT_EQ(RelayEvent::failed, 1);
    EXPECT_EQ(RelayEvent::connected, 2);
    EXPECT_EQ(RelayFormat::privateFrame, 0);
    EXPECT_EQ(RelayFormat::interleavedRtp, 2);
    EXPECT_EQ(RelayFormat::jtt1078, 16);
    EXPECT_EQ(RelayFormat::lengthPrefixedRtp, 18);
    EXPECT_EQ(RelayFormat::unframed, 99);
    EXPECT_EQ(RelayDirection::in, 1);
    EXPECT_EQ(RelayDirection::out, 2);
    EXPECT_EQ(RelayMediaType::sdp, 3);
    EXPECT_EQ(RelayPackType::jtt, 1);
    EXPECT_EQ(RelayPackType::rtp, 2);
    EXPECT_EQ(sizeof(RtpPackConfig), 72u);
    EXPECT_EQ(sizeof(JTPackConfig), 72u);
}
