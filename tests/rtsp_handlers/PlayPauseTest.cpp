// PLAY and PAUSE run on the handler with a recording media session: what
// Range, Scale and Speed become, and what the reply record carries.
#include "HandlerFixture.h"

#include "Corsa/TimeZone.h"

#include <ctime>
#include <memory>

namespace HandlerTest {
namespace {

const std::string liveUrl = "rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0";

// Each test sets the answers of the fake media session first, then calls play(), then compares the
// recorded request with what the handler kept in the session.
class PlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session->attachSdp(twoTrackSdp);
        session->useMediaSession(media);
    }
    // The extra text goes into the request head as it is, so each header line in it must bring its
    // own "\r\n". The handler's result is returned for the test to judge, as some tests expect -1.
    int play(const std::string& extra, const std::string& url = liveUrl)
    {
        EXPECT_EQ(session->parseOnly(4, rtspPlay, requestText("PLAY", url, 4, extra)), 200);
        return session->deal_play_request();
    }
    // Needs at least one recorded play. The reference points into the list of plays, so fetch it
    // again after another play().
    const Corsa::MediaPlayInfoRequest& lastPlay() { return media->plays.back(); }

    HandlerSettings settings;
    std::unique_ptr<CTestSession> session = std::make_unique<CTestSession>();
    CFakeMediaSession* media = new CFakeMediaSession();
};

TEST_F(PlayTest, NptRangeAndRtpInfoComeBack)
{
    media->playResponse.range.type = Corsa::rangeNpt;
    // The -1.0 stands for an open end, matching "npt=12.5-", which names no end.
    media->playResponse.range.value.npt = {12.5, -1.0};
    media->playResponse.rtpInfo[0] = {0, 9000, 17};
    // Slot 1 is left unfilled on purpose: the record must end up with two entries, so the handler
    // has to skip a gap and not stop at it. The values are track, RTP time and sequence number, in
    // that order.
    media->playResponse.rtpInfo[2] = {1, 800, 3};
    ASSERT_EQ(play("Range: npt=12.5-\r\n"), 0);
    ASSERT_EQ(media->plays.size(), 1u);
    // The URL names no track, so the request is for all of them, written as -1.
    EXPECT_EQ(lastPlay().track, -1);
    EXPECT_EQ(lastPlay().rangeType, Corsa::rangeNpt);
    EXPECT_DOUBLE_EQ(lastPlay().rangeNpt.start, 12.5);
    const RtspInfo::Play& record = session->m_rtspInfo->play.view();
    EXPECT_EQ(record.replyRange.type, static_cast<uint32_t>(Corsa::rangeNpt));
    EXPECT_DOUBLE_EQ(record.replyRange.value.npt.start, 12.5);
    ASSERT_EQ(record.rtpInfo.size(), 2u);
    EXPECT_EQ(record.rtpInfo.front().trackId, 0);
    EXPECT_EQ(record.rtpInfo.front().seq, 17);
    EXPECT_EQ(record.rtpInfo.front().rtptime, 9000u);
    EXPECT_EQ(record.rtpInfo.back().trackId, 1);
    EXPECT_TRUE(session->m_playing);
}

TEST_F(PlayTest, ScaleAndSpeedHeaders)
{
    struct Case {
        const char* header;
        float speed;
        bool hasSpeed;
        bool onlyIFrames;
    } cases[] = {
        {"Scale: 2\r\n", 2.0f, true, true},
        {"Speed: full\r\n", 0.0f, true, false},
        {"Speed: 4\r\n", 4.0f, true, false},
        {"", 1.0f, false, false},
    };
    // The cases share one session, so the last one, without a header, also shows that the speed of
    // an earlier PLAY does not stick.
    for (const Case& c : cases) {
        ASSERT_EQ(play(c.header), 0) << c.header;
        EXPECT_FLOAT_EQ(lastPlay().speed, c.speed) << c.header;
        EXPECT_EQ(lastPlay().hasSpeed != 0, c.hasSpeed) << c.header;
        EXPECT_EQ(lastPlay().only_i_frame != 0, c.onlyIFrames) << c.header;
    }
}

// The scale from the URL beats both the Scale header (8) and the speed from the URL (4): the
// request carries scale 2, speed 0 and no speed flag.
TEST_F(PlayTest, UrlScaleWinsOverUrlSpeed)
{
    session->m_urlInfo.scale = 2.0;
    session->m_urlInfo.speed = 4.0;
    ASSERT_EQ(play("Scale: 8\r\n"), 0);
    EXPECT_FLOAT_EQ(lastPlay().scale, 2.0f);
    EXPECT_FLOAT_EQ(lastPlay().speed, 0.0f);
    EXPECT_EQ(lastPlay().hasSpeed, 0);
    EXPECT_EQ(lastPlay().only_i_frame, 0);
}

TEST_F(PlayTest, ClockRangeIsPlayedInLocalTimeAndAnsweredInUtc)
{
    Corsa::TimeZone zone{};
    ASSERT_EQ(Corsa::get_timeZone(settings.config.timeZone, zone), 0);
    session->m_urlInfo.urlType = 1;
    // The fake plays what it was asked for.
    ASSERT_EQ(play("Range: clock=20240102T030405Z-20240102T040405Z\r\n"), 0);
    // Refers to the first recorded play, so it is read only before the second play() below.
    const Corsa::ClockTime& asked = lastPlay().rangeClock.start;
    EXPECT_EQ(lastPlay().rangeType, Corsa::rangeClock);
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0.
    utc.tm_year = 2024 - 1900;
    utc.tm_mon = 0;
    utc.tm_mday = 2;
    utc.tm_hour = 3;
    utc.tm_min = 4;
    utc.tm_sec = 5;
    // The offset is added to the seconds, so a change of day carries over by itself: with +8 hours
    // 03:04:05 becomes 11:04:05, with -5 hours it becomes 22:04:05 on the 1st. gmtime_r() then
    // splits the shifted value without applying the machine's own zone.
    const time_t expected = timegm(&utc) + zone.offsetSeconds;
    std::tm local{};
    gmtime_r(&expected, &local);
    EXPECT_EQ(asked.hour, static_cast<uint32_t>(local.tm_hour));
    EXPECT_EQ(asked.minute, static_cast<uint32_t>(local.tm_min));
    EXPECT_EQ(asked.day, static_cast<uint32_t>(local.tm_mday));

    media->playResponse.range.type = Corsa::rangeClock;
    // The fake answers with the local time it was asked for, so the reply record shows 03:04:05
    // again only if the handler converts back to UTC.
    media->playResponse.range.value.clock = lastPlay().rangeClock;
    ASSERT_EQ(play("Range: clock=20240102T030405Z-20240102T040405Z\r\n"), 0);
    const Corsa::ClockTime& answered = session->m_rtspInfo->play->replyRange.value.clock.start;
    EXPECT_EQ(session->m_rtspInfo->play->replyRange.type, static_cast<uint32_t>(Corsa::rangeClock));
    EXPECT_EQ(answered.year, 2024u);
    EXPECT_EQ(answered.day, 2u);
    EXPECT_EQ(answered.hour, 3u);
    EXPECT_EQ(answered.minute, 4u);
    EXPECT_EQ(answered.second, 5u);
}

TEST_F(PlayTest, NptRangeOnLiveOnvifUrlIsDroppedWithClockTime)
{
    settings.config.clockTime = 1;
    // The changed clockTime has to be published before play() for the handler to work with it.
    settings.publish();
    session->m_urlInfo.urlType = 0;
    session->m_urlInfo.urlStyle = 1;
    ASSERT_EQ(play("Range: npt=5-\r\n"), 0);
    // The PLAY itself succeeds; only its range is dropped.
    EXPECT_EQ(lastPlay().rangeType, Corsa::rangeNone);
}

TEST_F(PlayTest, PlayingRtpPlaybackIsPausedBeforeAnotherPlay)
{
    session->m_urlInfo.urlType = 1;
    session->m_packetType = Corsa::formRtp;
    ASSERT_EQ(play("Range: npt=0-\r\n"), 0);
    EXPECT_EQ(media->pauses, 0);
    ASSERT_EQ(play("Range: npt=30-\r\n"), 0);
    // The first PLAY found nothing playing and paused nothing. The second finds the session
    // playing and pauses once before it starts at 30.
    EXPECT_EQ(media->pauses, 1);
    EXPECT_DOUBLE_EQ(lastPlay().rangeNpt.start, 30.0);
}

TEST_F(PlayTest, TrackNamedInTheUrlIsPlayedAlone)
{
    ASSERT_EQ(play("", liveUrl + "/trackID=1"), 0);
    EXPECT_EQ(lastPlay().track, 1);
}

TEST_F(PlayTest, FailuresEndTheSession)
{
    media->playResult = -1;
    EXPECT_EQ(play(""), -1);
    ASSERT_TRUE(session->exited());
    EXPECT_EQ(session->exitCode(), 0x660000u);
    EXPECT_FALSE(session->m_playing);
}

TEST_F(PlayTest, RefusedStrategyEndsTheSession)
{
    session->strategyResult = -3;
    EXPECT_EQ(play(""), -1);
    ASSERT_TRUE(session->exited());
    // This exit code is 0, so only exited() shows that the session has ended.
    EXPECT_EQ(session->exitCode(), 0u);
    // The strategy is asked before the media session, which therefore never sees the PLAY.
    EXPECT_TRUE(media->plays.empty());
}

TEST_F(PlayTest, TalkSessionWithoutSinkIsRefused)
{
    session->m_isTalk = true;
    EXPECT_EQ(play(""), -1);
    ASSERT_TRUE(session->exited());
}

TEST_F(PlayTest, PauseStopsPlaying)
{
    ASSERT_EQ(play(""), 0);
    EXPECT_EQ(session->parseOnly(5, rtspPause, requestText("PAUSE", liveUrl, 5)), 200);
    EXPECT_EQ(session->deal_pause_request(), 0);
    EXPECT_EQ(media->pauses, 1);
    EXPECT_FALSE(session->m_playing);
}

TEST_F(PlayTest, RefusedPauseEndsTheSession)
{
    media->pauseResult = -1;
    EXPECT_EQ(session->parseOnly(5, rtspPause, requestText("PAUSE", liveUrl, 5)), 200);
    EXPECT_EQ(session->deal_pause_request(), -1);
    ASSERT_TRUE(session->exited());
}

// PAUSE has to come first: without a media session it succeeds and keeps the session, while PLAY
// ends it, with the same exit code as a PLAY the media session refuses.
TEST(PlayNoMedia, PlayWithoutMediaSessionFailsAndPauseSucceeds)
{
    HandlerSettings settings;
    CTestSession session;
    EXPECT_EQ(session.parseOnly(5, rtspPause, requestText("PAUSE", liveUrl, 5)), 200);
    EXPECT_EQ(session.deal_pause_request(), 0);
    EXPECT_FALSE(session.exited());
    EXPECT_EQ(session.parseOnly(6, rtspPlay, requestText("PLAY", liveUrl, 6)), 200);
    EXPECT_EQ(session.deal_play_request(), -1);
    ASSERT_TRUE(session.exited());
    EXPECT_EQ(session.exitCode(), 0x660000u);
}

} // namespace
} // namespace HandlerTest
