/*
 * Checks two special playback sources on the same recordings folder: the raw one, chosen by
 * srctype=raw in the content, and the one opened by a replay token. The raw source reports a fixed
 * SDP with one video track and hands over audio and video packets alike on index 0. The token
 * source asks the host's replay procedure, found through the global settings, which recording a
 * token stands for, so those settings must be in place before init. The last test fills the same
 * settings through the RTSP service's numbered configuration.
 */
#include "PlaybackFixture.h"
#include "Rtsp/Server/RtspServiceSettings.h"
#include "StreamSource/LocalRawStreamSource.h"
#include "StreamSource/OnvifFileStreamSource.h"
#include "StreamSource/SourceSettings.h"
#include "StreamSource/StreamSourceCreation.h"

#include <json/value.h>

#include <cstring>
#include <thread>

using namespace Ostrel::Flumen;
using PlaybackTest::Events;
using PlaybackTest::Frames;

namespace {

class RawSource : public PlaybackTest::RecordingsHost {};

// What the host's replay procedure was asked, and its answer.
struct ReplayDirectory {
    // Static because the procedure is a plain function without a context argument. Tests read it
    // after init to see which token was asked for.
    static std::string lastToken;
    static int onvifSdp(const char* token, Json::Value& description)
    {
        // A null token is noted as an empty string, since a std::string must not be built from a
        // null pointer.
        lastToken = token ? token : "";
        // Just one token is known. For others the answer is -1 and the description is left
        // untouched.
        if (lastToken != "tok123")
            return -1;
        Json::Value element(Json::objectValue);
        element["Channel"] = 1;
        element["File"] = "rec1.mp4";
        // The answer is an array of objects with Channel and File; here it has one element, which
        // names the fixture's rec1.mp4.
        description = Json::Value(Json::arrayValue);
        description.append(element);
        return 0;
    }
};
std::string ReplayDirectory::lastToken;

class OnvifSource : public PlaybackTest::RecordingsHost {
protected:
    void SetUp() override
    {
        RecordingsHost::SetUp();
        StreamSourceSettings settings;
        settings.startChannel = 1;
        settings.onvifPlaybackSdpProc = &ReplayDirectory::onvifSdp;
        setStreamSourceSettings(settings);
    }
    void TearDown() override
    {
        // Also takes the replay procedure out of the global settings, so later tests start without
        // one.
        setStreamSourceSettings(StreamSourceSettings());
        RecordingsHost::TearDown();
    }
};

} // namespace

TEST_F(RawSource, FixedSdpAndEveryPacketAsOneVideoTrack)
{
    Corsa::IVodStreamSource* source = CLocalVodStreamSource::create("rec1.mp4&srctype=raw");
    ASSERT_NE(source, nullptr);
    // The playback class's create returns a different class when the content carries the raw
    // marker.
    ASSERT_NE(dynamic_cast<CLocalRawStreamSource*>(source), nullptr);
    Events events;
    ASSERT_EQ(source->init(events.proc()), 0);
    // The description is reported from init itself.
    ASSERT_EQ(events.count(0), 1);
    ASSERT_EQ(events.count(12), 1);
    const std::string sdp = events.text(0);
    EXPECT_NE(sdp.find("m=video 0 RTP/AVP 99"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:99 RAW/90000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=recvonly"), std::string::npos) << sdp;
    // The clip does have audio, but the raw SDP announces one video track and no time range.
    EXPECT_EQ(sdp.find("m=audio"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=range"), std::string::npos) << sdp;
    // A limit of bytes 0 to 100 is answered with 0 but does not shorten the play: more than 100
    // packets still arrive below.
    EXPECT_EQ(source->limit(int64_t(0), int64_t(100)), 0);
    EXPECT_EQ(source->limit(Fundus::CTime(), Fundus::CTime()), 0);

    Frames frames;
    // No media index is enabled beforehand; the raw source delivers on index 0 without it.
    ASSERT_EQ(source->start(frames.proc()), 0);
    EXPECT_EQ(source->setSpeed(8.0f), 1);
    ASSERT_TRUE(events.waitFor(11));
    // The clip has about 100 pictures, so passing 100 on index 0 takes the audio packets as well.
    // The next check shows that no other index received anything.
    EXPECT_GT(frames.at(0), 100);  // audio and video packets alike
    EXPECT_EQ(frames.count(), frames.at(0));
    {
        // The types are read under the collector's own mutex. The inner block releases it before
        // destroy, so a late frame could not be left waiting for it.
        std::lock_guard<std::mutex> lock(frames.mutex);
        for (int type : frames.types)
            ASSERT_EQ(type, 'I');
    }
    EXPECT_EQ(events.count(4), 0);
    source->destroy();
}

// A name the URL parser does not know as a recording goes to the host as
// the text before the raw marker.
TEST_F(RawSource, UnknownNameIsTheTextBeforeTheMarker)
{
    // The bytes are still those of the MP4 clip; just the name is one that the URL parser does not
    // take for a recording.
    addRecording("stream.bin", m_bytes);
    Corsa::IVodStreamSource* source = CLocalVodStreamSource::create("stream.bin&srctype=raw");
    ASSERT_NE(source, nullptr);
    auto* raw = dynamic_cast<CLocalRawStreamSource*>(source);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->playbackInfo().fileName, "stream.bin");
    EXPECT_EQ(raw->playbackInfo().type, PlaybackInfo::file);
    Events events;
    EXPECT_EQ(source->init(events.proc()), 0);
    EXPECT_EQ(events.count(0), 1);
    source->destroy();

    // A missing file passes create and fails in init, without sending an event.
    source = CLocalVodStreamSource::create("nothere.bin&srctype=raw");
    ASSERT_NE(source, nullptr);
    Events none;
    EXPECT_EQ(source->init(none.proc()), -1);
    EXPECT_TRUE(none.all().empty());
    source->destroy();
}

TEST_F(OnvifSource, TokenPlaybackWithTheHostsDescription)
{
    COnvifFileStreamSource* source = COnvifFileStreamSource::create("cam/playback?token=tok123");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->playbackInfo().token, "tok123");
    Events events;
    ASSERT_EQ(source->init(events.proc()), 0);
    // The token from the content reached the host's procedure unchanged, and did so during init.
    EXPECT_EQ(ReplayDirectory::lastToken, "tok123");
    ASSERT_TRUE(events.waitFor(12));
    const std::string sdp = events.text(0);
    EXPECT_NE(sdp.find("a=x-onvif-track:VIDEO001"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=x-onvif-track:AUDIO001"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("x-video-track"), std::string::npos) << sdp;
    Fundus::CTime begin, end;
    ASSERT_EQ(source->getFileRange(begin, end), 0);
    // The 4 s clip must measure at least 3 whole seconds.
    EXPECT_GE(end.makeTime() - begin.makeTime(), 3u);

    for (int i = 0; i < 3; ++i)
        source->enableOneMedia(i);
    source->enableOneMedia(9);  // ignored
    Frames frames;
    ASSERT_EQ(source->start(frames.proc()), 0);
    // The empty end time means up to the end of the recording: the play range then runs from 1 to
    // the end that getFileRange gave. It is set after start, on a running play.
    EXPECT_EQ(source->srcLimit(Fundus::CTime(static_cast<uint64_t>(1)), Fundus::CTime(), 4.0f), 0);
    Fundus::CTime playStart, playEnd;
    EXPECT_EQ(source->getPlayRange(playStart, playEnd), 0);
    EXPECT_EQ(playStart.makeTime(), 1u);
    EXPECT_EQ(playEnd, end);
    EXPECT_EQ(source->setSpeed(8.0f), 1);
    EXPECT_EQ(source->pause(), 1);
    EXPECT_EQ(source->resume(), 1);
    // The playback ends with the recording; the reader's frames reach
    // video and audio.
    for (int i = 0; i < 400 && frames.at(0) < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above polls for up to 400 * 10 ms = 4 s and leaves as soon as 20 pictures are in.
    // From second 1 on the clip still holds about 75, so the count does not depend on reaching the
    // end.
    EXPECT_GE(frames.at(0), 20);
    EXPECT_EQ(source->stop(), 0);
    EXPECT_EQ(events.count(1), 0);
    source->destroy();
}

TEST_F(OnvifSource, UtcOptionAndPlaceholderTracks)
{
    COnvifFileStreamSource* source = COnvifFileStreamSource::create("cam/playback?token=tok123");
    ASSERT_NE(source, nullptr);
    // Options are passed by address, here as single bytes, and are set before init. A null address
    // is refused with -1.
    uint8_t on = 1;
    uint8_t fill = 0;
    EXPECT_EQ(source->setOption(Corsa::IVodStreamSource::optOption6, &on), 0);
    EXPECT_EQ(source->setOption(Corsa::IVodStreamSource::optOption1, &fill), 0);
    EXPECT_EQ(source->setOption(Corsa::IVodStreamSource::optOption6, nullptr), -1);
    Events events;
    ASSERT_EQ(source->init(events.proc()), 0);
    ASSERT_TRUE(events.waitFor(12));
    // Both tracks are real here, so no placeholder is written.
    EXPECT_EQ(events.text(0).find("x-audio-track"), std::string::npos);
    // UTC seconds operations of the reader.
    EXPECT_EQ(source->seekByTime(Fundus::CTime(static_cast<uint64_t>(1))), 0);
    Fundus::CTime t;
    // The position set by the seek can be read back at once, before any start.
    EXPECT_EQ(source->getTime(t), 0);
    EXPECT_EQ(t.makeTime(), 1u);
    EXPECT_EQ(source->limit(Fundus::CTime(static_cast<uint64_t>(1)), Fundus::CTime(static_cast<uint64_t>(3))), 0);
    source->destroy();
}

TEST_F(OnvifSource, UnknownTokenOrNoProcedureFailsInit)
{
    // create does not ask the host about the token, so an unknown one is found out in init, when
    // the procedure answers -1.
    COnvifFileStreamSource* source = COnvifFileStreamSource::create("cam/playback?token=other");
    ASSERT_NE(source, nullptr);
    Events events;
    EXPECT_EQ(source->init(events.proc()), -1);
    source->destroy();

    // Default settings hold no replay procedure, so even the token that is otherwise known fails.
    // The source then has no reader, and the calls below answer -1.
    setStreamSourceSettings(StreamSourceSettings());
    source = COnvifFileStreamSource::create("cam/playback?token=tok123");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->init(events.proc()), -1);
    EXPECT_EQ(source->pause(), -1);
    uint64_t duration = 0;
    EXPECT_EQ(source->getFileRange(duration), -1);
    source->destroy();

    EXPECT_EQ(COnvifFileStreamSource::create("cam/realmonitor?channel=1&subtype=0"), nullptr);
    EXPECT_EQ(COnvifFileStreamSource::create(nullptr), nullptr);
    // The default procedure chooses the class by the content: a token leads to this source instead
    // of the plain file playback.
    Corsa::IVodStreamSource* made = defaultVodStreamSourceCreateProc("cam/playback?token=tok123");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<COnvifFileStreamSource*>(made), nullptr);
    made->destroy();
}


// The RTSP service's settings the playback sources read: start channel,
// probe speed and the replay procedure.
TEST(PlaybackSettings, ServiceSettingsReachTheSources)
{
    CRtspServiceSettings service;
    // Settings 13 and 55 take the address of a value, while setting 11 takes the procedure itself
    // as the pointer.
    uint32_t startChannel = 1;
    ASSERT_EQ(service.setConfig(13, &startChannel), 0);
    float speed = 4.0f;
    ASSERT_EQ(service.setConfig(55, &speed), 0);
    ASSERT_EQ(service.setConfig(11, reinterpret_cast<void*>(&ReplayDirectory::onvifSdp)), 0);
    const StreamSourceSettings settings = getStreamSourceSettings();
    EXPECT_EQ(settings.startChannel, 1u);
    EXPECT_FLOAT_EQ(settings.sdpInitSpeed, 4.0f);
    EXPECT_EQ(settings.onvifPlaybackSdpProc, &ReplayDirectory::onvifSdp);
    // This test has no fixture to restore the global settings, so it does so itself.
    setStreamSourceSettings(StreamSourceSettings());
}
