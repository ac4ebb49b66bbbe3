/*
 * Pins the sizes of the shared records at compile time, then checks their defaults, the answers of
 * interface bodies that nothing overrides, and the buffer bookkeeping of the separator base. The
 * Bare classes make the interfaces instantiable without adding behaviour, so a result seen through
 * them comes from the interface itself. Errors come back through the last error that Fundus keeps,
 * which is set to 0 before a call whose error is examined.
 */
#include "Corsa/Corsa.h"

#include <gtest/gtest.h>

#include <string>

// The fixed-size records other components fill by offset.
static_assert(sizeof(Corsa::TransformatParameter) == 5152);
static_assert(sizeof(Corsa::SrtpKeyConfig) == 376);
static_assert(sizeof(Corsa::StreamSendStrategy) == 100);
static_assert(sizeof(Corsa::ChannelPolicy) == 76);
static_assert(sizeof(Corsa::FrameEventConfig) == 20);
static_assert(sizeof(Corsa::ReportConfig) == 72);
static_assert(sizeof(Corsa::FlowNotifyStrategy) == 16);
static_assert(sizeof(Corsa::RangeInfo) == 64);
static_assert(sizeof(Fundus::TFunction2<int, int, Corsa::CMediaFrame&>) == 32);

namespace {

// Overrides nothing: every call reaches the interface's own bodies.
class BareTransformat : public Corsa::ITransformat {};
class BareLiveSource : public Corsa::ILiveStreamSource {};
class BareVodSource : public Corsa::IVodStreamSource {};
class BareAdapter : public Corsa::IMediaAdapter {};
// Opens the inherited recvLen and consume to the test, which plays the reader: write where
// getBuffer points, then call receive to account for the bytes.
class BareSeparator : public Corsa::IStreamSeparator {
public:
    uint32_t held() const { return recvLen; }
    void receive(uint32_t n) { recvLen += n; }
    void drop(uint32_t n) { consume(n); }
};

// Clears the last error first, so a value left by an earlier call cannot satisfy the check. The
// plain function pointer admits only lambdas without captures.
int lastErrorAfter(bool (*call)())
{
    Fundus::setLastError(0);
    EXPECT_FALSE(call());
    return Fundus::getLastError();
}

} // namespace

TEST(CoreRecords, DefaultsOfRecords)
{
    Corsa::TransformatParameter p;
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.text[0], '\0');
    EXPECT_EQ(p.d, -1);

    Corsa::TransformatParameterEx ex;
    // The same bit pattern as the -1 in the plain record's d, seen as an unsigned 64-bit number.
    EXPECT_EQ(ex.d, ~0ull);
    EXPECT_EQ(ex.realSdp, 1);

    Corsa::FrameEventConfig fe;
    EXPECT_EQ(fe.eventMask, 1u);
    EXPECT_EQ(fe.lostReportMs, 60000u);
    EXPECT_EQ(fe.audioThreshold, 200u);

    Corsa::StreamSendStrategy s;
    EXPECT_EQ(s.optionStrategy, 1u);
    EXPECT_EQ(s.maxDataLength, 8192u);

    Corsa::MediaPlayInfoRequest play;
    EXPECT_EQ(play.track, -1);
    EXPECT_EQ(play.rangeType, Corsa::rangeNone);
    EXPECT_EQ(Corsa::MediaStopInfoRequest{}.track, -1);
    Corsa::MediaPlayInfoResponse rsp;
    EXPECT_EQ(rsp.rtpInfo[7].track, -1);
}

TEST(CoreRecords, TransformatParameterTextIsCutAndConverted)
{
    Corsa::TransformatParameter p;
    const std::string longText(6000, 'v');
    EXPECT_FALSE(p.setText(longText));
    // The array holds 5119 characters and a terminator. setText answers false for 6000 but still
    // stores the cut text.
    EXPECT_EQ(std::string(p.text).size(), 5119u);

    EXPECT_TRUE(p.setText("v=0\r\na=realsdp:false\r\n"));
    p.type = 2;
    p.b = 17;
    p.d = 300;
    Corsa::TransformatParameterEx ex(p);
    EXPECT_EQ(ex.type, 2);
    EXPECT_EQ(ex.b, 17u);
    EXPECT_EQ(ex.d, 300u);
    // realSdp is derived from the text during conversion: the a=realsdp:false line gives 0, and a
    // text without it gives 1.
    EXPECT_EQ(ex.realSdp, 0);
    EXPECT_EQ(ex.text, "v=0\r\na=realsdp:false\r\n");

    // The shorter text replaces the longer one, so the old attribute must no longer be found.
    p.setText("v=0\r\n");
    EXPECT_EQ(Corsa::TransformatParameterEx(p).realSdp, 1);
}

TEST(CoreRecords, ReservedSlotsSetTheLastError)
{
    const int reserved = Fundus::errReserved;
    EXPECT_EQ(lastErrorAfter([] { return BareTransformat().rev_func1(); }), reserved);
    EXPECT_EQ(lastErrorAfter([] { return BareTransformat().rev_func20(); }), reserved);
    EXPECT_EQ(lastErrorAfter([] { return BareLiveSource().rev_func4(); }), reserved);
    EXPECT_EQ(lastErrorAfter([] { return BareVodSource().rev_func19(); }), reserved);
    EXPECT_EQ(lastErrorAfter([] { return BareSeparator().rev_func24(); }), reserved);

    // Own operations a class leaves alone answer failure with the same error.
    BareTransformat t;
    Corsa::CMediaFrame frame;
    // The lambdas above left errReserved behind; without this reset the check after putPacket
    // would prove nothing.
    Fundus::setLastError(0);
    EXPECT_EQ(t.putPacket(0, frame), -1);
    EXPECT_EQ(Fundus::getLastError(), reserved);
    int count = 0;
    EXPECT_FALSE(t.isCacheData(count));
    EXPECT_EQ(t.setOption("PKTSIZE", &count, 4), -1);

    BareVodSource vod;
    Fundus::setLastError(0);
    EXPECT_EQ(vod.seekByTime(Fundus::CTime()), -1);
    EXPECT_EQ(Fundus::getLastError(), reserved);
    EXPECT_EQ(vod.rev_query(), 0); // the unnamed slot answers 0
    BareLiveSource live;
    EXPECT_EQ(live.rev_query(), 0);
    EXPECT_FALSE(live.putFrame(0, frame, nullptr));

    BareAdapter adapter;
    Fundus::setLastError(0);
    EXPECT_EQ(adapter.getParam(), nullptr);
    EXPECT_EQ(Fundus::getLastError(), reserved);

    // Observers answer 0 by default.
    Corsa::IMediaEventObserver observer;
    EXPECT_EQ(observer.onSdpEvent(Corsa::streamEventInitSdpSuccess, nullptr), 0);
    EXPECT_EQ(observer.onOtherEvent(Corsa::mediaEventRtcpBye, nullptr), 0);
}

TEST(CoreRecords, SeparatorBaseBufferManagement)
{
    BareSeparator sep;
    int room = 0;
    uint8_t* pos = sep.getBuffer(room);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(room, 32768);
    EXPECT_TRUE(sep.isBufferEmpty());
    EXPECT_EQ(sep.separate(0), -1); // the base cuts nothing

    pos[0] = 'a';
    pos[1] = 'b';
    pos[2] = 'c';
    sep.receive(3);
    EXPECT_FALSE(sep.isBufferEmpty());
    // The write position follows the bytes held: after 3 bytes it is pos + 3, with 32765 left.
    EXPECT_EQ(sep.getBuffer(room), pos + 3);
    EXPECT_EQ(room, 32768 - 3);

    // Smaller buffer keeps the bytes held; one too small for them is refused.
    ASSERT_EQ(sep.setMemSize(4), 0);
    // Fetched again because resizing may move the storage, which would leave pos dangling. With 3
    // of 4 bytes held, index -3 reaches back to the first one.
    uint8_t* small = sep.getBuffer(room);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(room, 1);
    EXPECT_EQ(small[-3], 'a');
    EXPECT_EQ(sep.setMemSize(2), -1);

    // The fourth byte fills the buffer; receive just counts it, so its content does not matter.
    sep.receive(1);
    Corsa::CPrintLog::setConsoleLog(false);
    EXPECT_EQ(sep.getBuffer(room), nullptr); // full
    Corsa::CPrintLog::setConsoleLog(true);
    EXPECT_EQ(room, 0);

    sep.drop(1);
    EXPECT_EQ(sep.held(), 3u);
    // Dropping takes from the front: 'a' is gone, and 'b' is now first of the 3 bytes held.
    EXPECT_EQ(sep.getBuffer(room)[-3], 'b');

    int frames = -1;
    EXPECT_NE(sep.getFrames(frames), nullptr);
    EXPECT_EQ(frames, 0);
    Corsa::IStreamSeparator::StatisticalInfo info;
    EXPECT_EQ(sep.getStatisticalInfo(info), 0);
    EXPECT_EQ(info.recvBytes, 0u);
}
