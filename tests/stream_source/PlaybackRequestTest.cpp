#include "StreamSource/PlaybackRequest.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

TEST(PlaybackRequest, MapsStreamOfTimeSections)
{
    struct Case {
        const char* content;
        int result;
        int type;
        int subtype;
    } cases[] = {
        {"cam/playback?channel=1&starttime=2024_01_02_03_04_05&endtime=2024_01_02_04_04_05", 0, 2, 0},
        {"cam/playback?channel=1&subtype=extra4&starttime=2024_01_02_03_04_05", 0, 2, 5},
        {"cam/playback?channel=1&subtype=2&starttime=2024_01_02_03_04_05", 0, 2, 2},
        {"cam/playback?channel=1&subtype=talkback&starttime=2024_01_02_03_04_05", -1, 2, 5},
        {"cam/playback?channel=1&subtype=tapein&starttime=2024_01_02_03_04_05", -1, 2, 6},
        {"cam/realmonitor?channel=1&subtype=0", -1, -1, -1},
        {"cam/playback?token=abc", 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        PlaybackInfo info;
        EXPECT_EQ(getPlaybackInfo(c.content, info), c.result);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.timeInfo.subtype, c.subtype);
    }
    PlaybackInfo untouched;
    EXPECT_EQ(getPlaybackInfo(nullptr, untouched), -1);
}

TEST(PlaybackRequest, CountWithoutEndTime)
{
    PlaybackInfo info;
    ASSERT_EQ(getPlaybackInfo("cam/playback?channel=1&starttime=2024_01_02_03_04_05&Count=1", info), 0);
    EXPECT_EQ(info.timeInfo.count, 1);
    EXPECT_EQ(info.timeInfo.endTime.makeTime(), 0u);
    PlaybackInfo copy;
    info.token[200] = 'z'; // bytes behind the terminating zero travel too
    copy = info;
    EXPECT_EQ(copy.token[200], 'z');
}
