// The push source alone: which media index each kind of frame goes out
// on, the SDP it writes from the first frames, and the frames it refuses.
#include "support/MissingPeer.h"
#include "PushTestFrames.h"

#include "Rtsp/Client/ClientPushStreamSource.h"

#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include "Corsa/Sdp/SdpParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Ostrel::Flumen;
using namespace PushTest;

namespace {

// What the media session would receive from the source.
struct Received {
    std::vector<std::pair<int, int>> frames; // (media index, type)
    std::vector<std::pair<int, std::string>> events;

    int onFrame(int index, Corsa::CMediaFrame& frame)
    {
        frames.emplace_back(index, frame.getType());
        return 0;
    }
    int onEvent(int event, const Corsa::TransformatParameter* record)
    {
        events.emplace_back(event, record ? std::string(record->text) : std::string());
        return 0;
    }
};

class PushSourceTest : public ::testing::Test {
protected:
    void startSource()
    {
        ASSERT_EQ(source.init(Corsa::SourceEventProc(&Received::onEvent, &received)), 0);
        ASSERT_EQ(source.start(Corsa::SourceFrameProc(&Received::onFrame, &received)), 0);
    }
    std::string sdpText()
    {
        Corsa::TransformatParameterEx out;
        if (source.getTransformatParam(out) != 0)
            return "";
        return out.text;
    }

    CClientPushStreamSource source;
    Received received;
};

TEST_F(PushSourceTest, EachKindOfFrameGoesOutOnItsMediaIndex)
{
    startSource();
    struct Case {
        const char* name;
        Corsa::CMediaFrame frame;
        int given;
        int expected;
    };
    const std::vector<Case> cases = {
        {"P frame", makeFrame('P', 2, 0, 0, 100), 5, 0},
        {"I frame", makeFrame('I', 2, 0, 0, 100), 3, 0},
        {"B frame", makeFrame('B', 2, 0, 0, 100), 1, 0},
        {"audio on its own index", makeAudio(encodePcma, 1, 8000), 1, 1},
        {"audio on the second audio index", makeAudio(encodePcma, 1, 8000), 2, 2},
        {"audio on the highest index", makeAudio(encodePcma, 1, 8000), 7, 7},
        {"metadata (sub-type 13)", makeFrame('M', 0, 0, 0, 40, 13), 0, 4},
        {"assist frame", makeFrame('M', 0, 0, 0, 40), 0, 3},
    };
    for (const Case& c : cases) {
        received.frames.clear();
        Corsa::CMediaFrame frame = c.frame;
        EXPECT_EQ(source.put(frame, c.given), 0) << c.name;
        ASSERT_EQ(received.frames.size(), 1u) << c.name;
        EXPECT_EQ(received.frames[0].first, c.expected) << c.name;
    }
}

TEST_F(PushSourceTest, AudioOutsideTheMediaIndexesIsRefused)
{
    startSource();
    for (int index : {8, 9, -1}) {
        Corsa::CMediaFrame frame = makeAudio(encodePcma, 1, 8000);
        EXPECT_EQ(source.put(frame, index), -1) << index;
    }
    EXPECT_TRUE(received.frames.empty());
}

TEST_F(PushSourceTest, FramesGoOutOnlyWhileStarted)
{
    Corsa::CMediaFrame frame = makeFrame('P', 2, 0, 0, 100);
    EXPECT_EQ(source.put(frame, 0), 0);
    startSource();
    EXPECT_EQ(source.put(frame, 0), 0);
    EXPECT_EQ(source.stop(), 0);
    EXPECT_EQ(source.put(frame, 0), 0);
    ASSERT_EQ(source.start(Corsa::SourceFrameProc(&Received::onFrame, &received)), 0);
    source.destroy(); // stops; the session deletes the source
    EXPECT_EQ(source.put(frame, 0), 0);
    EXPECT_EQ(received.frames.size(), 1u);
}

TEST_F(PushSourceTest, FramesThatAreNotWholePrivateFramesAreRefused)
{
    startSource();
    for (BrokenFrame& broken : brokenFrames(makeAudio(encodePcma, 1, 8000, 320))) {
        EXPECT_EQ(source.put(broken.frame, 1), -1) << broken.name;
        EXPECT_EQ(source.InitSdp(broken.frame, 1), -1) << broken.name;
    }
    for (BrokenFrame& broken : brokenFrames(makeFrame('P', 2, 0, 0, 300)))
        EXPECT_EQ(source.put(broken.frame, 0), -1) << broken.name;
    EXPECT_TRUE(received.frames.empty());
    EXPECT_EQ(sdpText(), "");
}

TEST_F(PushSourceTest, EmptyProceduresAreRefused)
{
    EXPECT_EQ(source.init(Corsa::SourceEventProc()), -1);
    EXPECT_EQ(source.start(Corsa::SourceFrameProc()), -1);
    EXPECT_EQ(source.setIFrame(), -1);
    EXPECT_EQ(source.rev_query(), 0);
}

TEST_F(PushSourceTest, NoSdpBeforeAnyMediumIsDescribed)
{
    Corsa::TransformatParameterEx out;
    EXPECT_EQ(source.getTransformatParam(out), -1);
    Corsa::CMediaFrame frame = makeAudio(encodePcma, 1, 8000);
    EXPECT_EQ(source.InitSdp(frame, -1), -1);
    EXPECT_EQ(source.getTransformatParam(out), -1);
}

TEST_F(PushSourceTest, AacAt48kStereoIsDescribedWithItsConfiguration)
{
    ASSERT_EQ(source.InitSdp(makeAudio(encodeAac, 2, 48000), 1), 0);
    Corsa::TransformatParameterEx out;
    ASSERT_EQ(source.getTransformatParam(out), 0);
    EXPECT_EQ(out.type, 0);
    EXPECT_EQ(out.realSdp, 1);
    Corsa::CSdpParser sdp;
    ASSERT_EQ(sdp.attach(out.text.c_str()), 0) << out.text;
    ASSERT_EQ(sdp.getMediaTotal(), 1) << out.text;
    EXPECT_EQ(sdp.getMediaAttrByIndex(0, "rtpmap"), "97 MPEG4-GENERIC/48000");
    // AAC LC, rate index 3 (48000 Hz), two channels.
    EXPECT_EQ(sdp.getMediaAttrByIndex(0, "fmtp"),
              "97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;"
              "config=1190");
    EXPECT_NE(out.text.find("a=recvonly"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("a=control:trackID=1"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("s=Lumatik"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("a=control:*"), std::string::npos) << out.text;
}

TEST_F(PushSourceTest, G711ALawIsDescribedWithoutFmtp)
{
    ASSERT_EQ(source.InitSdp(makeAudio(encodePcma, 1, 8000), 1), 0);
    Corsa::CSdpParser sdp;
    const std::string text = sdpText();
    ASSERT_EQ(sdp.attach(text.c_str()), 0) << text;
    EXPECT_EQ(sdp.getMediaAttrByIndex(0, "rtpmap"), "8 PCMA/8000");
    EXPECT_EQ(text.find("a=fmtp"), std::string::npos) << text;
}

TEST_F(PushSourceTest, AnAudioEncodingWithoutPayloadIsRefused)
{
    EXPECT_EQ(source.InitSdp(makeAudio(99, 1, 8000), 1), -1);
    EXPECT_EQ(sdpText().find("m="), std::string::npos) << sdpText();
}

// The SDP record holds 5119 characters: a longer SDP is not announced cut.
TEST_F(PushSourceTest, AnSdpLongerThanTheRecordIsRefusedWhole)
{
    ASSERT_EQ(source.InitSdp(makeAudio(encodePcma, 1, 8000), 1), 0);
    Corsa::TransformatParameterEx out;
    ASSERT_EQ(source.getTransformatParam(out), 0);
    const std::string shortSdp = out.text;
    // Each assist section adds some 80 characters.
    for (int i = 0; i < 60; ++i)
        source.InitSdp(makeFrame('M', 0, 0, 0, 40), 3);
    EXPECT_EQ(source.getTransformatParam(out), -1);
    // What was handed out before stays as it was.
    EXPECT_EQ(out.text, shortSdp);
}

TEST_F(PushSourceTest, TheSessionHearsTheSdpWhenItStartsTheSource)
{
    ASSERT_EQ(source.InitSdp(makeAudio(encodePcma, 1, 8000), 1), 0);
    const std::string announced = sdpText();
    ASSERT_FALSE(announced.empty());
    ASSERT_EQ(source.init(Corsa::SourceEventProc(&Received::onEvent, &received)), 0);
    ASSERT_EQ(received.events.size(), 1u);
    EXPECT_EQ(received.events[0].first, 0);
    EXPECT_EQ(received.events[0].second, announced);
}

// The clip's first key frame and audio frame describe H.264 and AAC.
TEST_F(PushSourceTest, ClipFramesDescribeVideoAndAudio)
{
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::vector<Corsa::CMediaFrame> frames;
    std::string error;
    ASSERT_TRUE(TestSupport::readMediaFrames(clip, frames, error, 200)) << error;
    bool video = false, audio = false;
    for (Corsa::CMediaFrame& frame : frames) {
        if (!video && frame.getType() == 'I')
            video = source.InitSdp(frame, 0) == 0;
        else if (!audio && frame.getType() == 'A')
            audio = source.InitSdp(frame, 1) == 0;
    }
    ASSERT_TRUE(video && audio);
    const std::string text = sdpText();
    Corsa::CSdpParser sdp;
    ASSERT_EQ(sdp.attach(text.c_str()), 0) << text;
    ASSERT_EQ(sdp.getMediaTotal(), 2) << text;
    EXPECT_NE(sdp.getMediaAttrByIndex(0, "rtpmap").find("H264/90000"), std::string::npos) << text;
    EXPECT_NE(sdp.getMediaAttrByIndex(0, "fmtp").find("sprop-parameter-sets="), std::string::npos) << text;
    EXPECT_EQ(sdp.getMediaAttrByIndex(1, "rtpmap"), "97 MPEG4-GENERIC/48000") << text;
    // Mono AAC LC at 48000 Hz.
    EXPECT_NE(sdp.getMediaAttrByIndex(1, "fmtp").find("config=1188"), std::string::npos) << text;
}

} // namespace
