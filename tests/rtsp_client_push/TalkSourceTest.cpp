// The talk source alone: frames are checked against the SDP's back-channel
// encoding once after start, a stop or an SDP change; a mismatch stops
// delivery until the SDP changes.
#include "PushTestFrames.h"

#include "Rtsp/Client/ClientTalkStreamSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ostrel::Flumen;
using namespace PushTest;

namespace {

// rtpmap: "<payload type> <name>/<rate>".
std::string backChannelSdp(const std::string& rtpmap)
{
    const std::string payload = rtpmap.substr(0, rtpmap.find(' '));
    return "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=talk\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
           "m=audio 0 RTP/AVP " +
           payload + "\r\na=rtpmap:" + rtpmap + "\r\na=sendonly\r\na=control:trackID=5\r\n";
}

constexpr int talkTrack = 1; // the back channel is the second medium

struct Received {
    std::vector<int> frames; // media index of each frame
    std::vector<int> events;
    std::string lastSdp;

    int onFrame(int index, Corsa::CMediaFrame&)
    {
        frames.push_back(index);
        return 0;
    }
    int onEvent(int event, const Corsa::TransformatParameter* record)
    {
        events.push_back(event);
        lastSdp = record ? record->text : "";
        return 0;
    }
};

class TalkSourceTest : public ::testing::Test {
protected:
    void make(const char* rtpmap)
    {
        source = new COnvifTalkStreamSource(backChannelSdp(rtpmap));
        ASSERT_EQ(source->init(Corsa::SourceEventProc(&Received::onEvent, &received)), 0);
    }
    void start() { ASSERT_EQ(source->start(Corsa::SourceFrameProc(&Received::onFrame, &received)), 0); }
    int putAudio(int encoding)
    {
        Corsa::CMediaFrame frame = makeAudio(encoding, 1, 8000);
        return source->put(talkTrack, frame);
    }
    void TearDown() override
    {
        if (source)
            source->destroy();
    }

    COnvifTalkStreamSource* source = nullptr;
    Received received;
};

TEST_F(TalkSourceTest, InitReportsTheDescribedSdp)
{
    make("0 PCMU/8000");
    ASSERT_EQ(received.events.size(), 1u);
    EXPECT_EQ(received.events[0], 0);
    EXPECT_EQ(received.lastSdp, backChannelSdp("0 PCMU/8000"));
}

TEST_F(TalkSourceTest, FramesBeforeStartAreDropped)
{
    make("8 PCMA/8000");
    EXPECT_EQ(putAudio(encodePcma), 0);
    EXPECT_TRUE(received.frames.empty());
    start();
    EXPECT_EQ(putAudio(encodePcma), 0);
    EXPECT_EQ(received.frames, std::vector<int>{talkTrack});
}

TEST_F(TalkSourceTest, AMismatchAfterAStopIsRefusedUntilTheSdpNamesTheEncoding)
{
    make("8 PCMA/8000");
    start();
    // Before any reset the frames pass unchecked.
    EXPECT_EQ(putAudio(encodePcmu), 0);
    EXPECT_EQ(received.frames.size(), 1u);
    ASSERT_EQ(source->stop(), 0);
    start();
    EXPECT_EQ(source->checkState(), COnvifTalkStreamSource::checkNext);
    EXPECT_EQ(putAudio(encodePcmu), 0);
    EXPECT_EQ(source->checkState(), COnvifTalkStreamSource::checkRefused);
    EXPECT_EQ(putAudio(encodePcmu), 0);
    EXPECT_EQ(putAudio(encodePcma), 0); // refused until the SDP changes
    EXPECT_EQ(received.frames.size(), 1u);

    Corsa::TransformatParameter update;
    update.setText(backChannelSdp("0 PCMU/8000"));
    ASSERT_EQ(source->updateTransformatParam(update), 0);
    EXPECT_EQ(received.events.back(), 2);
    EXPECT_EQ(received.lastSdp, backChannelSdp("0 PCMU/8000"));
    EXPECT_EQ(putAudio(encodePcmu), 0);
    EXPECT_EQ(source->checkState(), COnvifTalkStreamSource::checkAccepted);
    EXPECT_EQ(received.frames.size(), 2u);
}

TEST_F(TalkSourceTest, TheEncodingNameMustMatchExactly)
{
    make("97 pcma/8000");
    start();
    ASSERT_EQ(source->stop(), 0);
    start();
    EXPECT_EQ(putAudio(encodePcma), 0);
    EXPECT_EQ(source->checkState(), COnvifTalkStreamSource::checkRefused);
    EXPECT_TRUE(received.frames.empty());
}

// With the private packing over TCP the media index is the interleaved
// channel's half (here 5), not a position in the SDP: the frame is checked
// against the SDP's back channel.
TEST_F(TalkSourceTest, AMediaIndexOutsideTheSdpIsCheckedAgainstTheBackChannel)
{
    make("8 PCMA/8000");
    start();
    ASSERT_EQ(source->stop(), 0);
    start();
    Corsa::CMediaFrame alaw = makeAudio(encodePcma, 1, 8000);
    EXPECT_EQ(source->put(5, alaw), 0);
    EXPECT_EQ(source->checkState(), COnvifTalkStreamSource::checkAccepted);
    ASSERT_EQ(source->stop(), 0);
    start();
    Corsa::CMediaFrame ulaw = makeAudio(encodePcmu, 1, 8000);
    EXPECT_EQ(source->put(5, ulaw), 0);
    EXPECT_EQ(source->checkState(), COnvifTalkStreamSource::checkRefused);
    EXPECT_EQ(received.frames, std::vector<int>{5});
}

TEST_F(TalkSourceTest, AFrameWithoutAudioDescriptionCountsAsValid)
{
    make("8 PCMA/8000");
    start();
    ASSERT_EQ(source->stop(), 0);
    start();
    Corsa::CMediaFrame frame = makeFrame('P', 2, 0, 0, 100);
    EXPECT_EQ(source->put(talkTrack, frame), 0);
    EXPECT_EQ(source->checkState(), COnvifTalkStreamSource::checkAccepted);
    EXPECT_EQ(received.frames.size(), 1u);
}

TEST_F(TalkSourceTest, BrokenFramesAreRefused)
{
    make("8 PCMA/8000");
    start();
    for (BrokenFrame& broken : brokenFrames(makeAudio(encodePcma, 1, 8000, 320)))
        EXPECT_EQ(source->put(talkTrack, broken.frame), -1) << broken.name;
    EXPECT_TRUE(received.frames.empty());
}

TEST_F(TalkSourceTest, AnUpdateBeforeInitIsRefused)
{
    source = new COnvifTalkStreamSource(backChannelSdp("8 PCMA/8000"));
    Corsa::TransformatParameter update;
    update.setText(backChannelSdp("0 PCMU/8000"));
    EXPECT_EQ(source->updateTransformatParam(update), -1);
    EXPECT_EQ(source->init(Corsa::SourceEventProc()), -1);
    EXPECT_EQ(source->start(Corsa::SourceFrameProc()), -1);
}

struct ReleaseWatch {
    int calls = 0;
    void onRelease() { ++calls; }
};

TEST_F(TalkSourceTest, DestroyTellsTheOwnerBeforeTheSourceGoes)
{
    make("8 PCMA/8000");
    ReleaseWatch watch;
    source->setReleaseNotice(COnvifTalkStreamSource::ReleaseNotice(&ReleaseWatch::onRelease, &watch));
    source->destroy();
    source = nullptr;
    EXPECT_EQ(watch.calls, 1);
}

} // namespace
