// A remote recording asked for by channel and time, as a recorder's
// playback asks another device: the playback source's URL names the time
// range, and a seek by time goes to the server as a clock range.
#include "support/MissingPeer.h"
#include "RtspTap.h"
#include "SourceTestSupport.h"

#include "Flumen/InitFlumen.h"
#include "Rtsp/Client/RtspStreamSource.h"

#include "Component/Component.h"
#include "Stream/StreamSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace SourceTest {
namespace {

#ifdef FLUMEN_HOST_BINARY

// Starts a fresh host per test, since both members belong to the fixture object, and points it at
// a temporary folder holding one recording.
class PlaybackByTimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        initFlumenRtspStreamSourceComponent();
        const std::string clip = TestSupport::testMediaFile("default.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        // The sample host finds a channel's recording by its name: ch<channel from 0>_...
        std::error_code ec;
        // The file name carries channel 0 and the day 2024-01-02, which the test's request must
        // match. The error_code overload turns a failed copy into a test failure with a message
        // instead of an exception.
        std::filesystem::copy_file(clip, m_recordings.file("ch0_20240102.mp4"), ec);
        ASSERT_FALSE(ec) << ec.message();
        // The folder path goes into the JSON unescaped, so it must hold no quote or backslash.
        const std::string description = R"({"Name": "Recorder", "SerialNumber": "P0001", "Recordings": ")" +
                                        m_recordings.path() +
                                        R"(", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
        std::string why;
        if (!m_host.start(FLUMEN_HOST_BINARY, description, {"h264_aac.mp4"}, why))
            FLUMEN_SKIP_OR_FAIL() << why;
    }
    void TearDown() override
    {
        // gtest runs TearDown after a skip in SetUp too, when the host may never have started.
        if (IsSkipped())
            return;
        std::string why;
        EXPECT_TRUE(m_host.healthy(why)) << why;
    }

    // Declared before the host, so it is destroyed after it: the folder outlives the process that
    // reads it.
    TestSupport::CTempFolder m_recordings{"flumen-source-recordings"};
    TestSupport::CServedHost m_host;
};

TEST_F(PlaybackByTimeTest, RecordingByTimeAndSeekByTime)
{
    // The device record carries the tap's port, not the host's, so the source's requests pass
    // through the tap and can be read below.
    CRtspTap tap(m_host.port());
    Component::ServerInfo device = Component::ServerInfo::none;
    device.address = "127.0.0.1";
    device.port = tap.port();
    device.userName = "admin";
    // A named string keeps the characters behind c_str() alive for the whole test.
    const std::string password = m_host.password();
    device.password = password.c_str();
    Json::Value request(Json::objectValue);
    request["Channel"] = 0;
    request["VideoStream"] = "Main";
    request["StartTime"] = "2024_01_02_03_00_00";
    request["EndTime"] = "2024_01_02_03_00_10";
    auto source = Component::getComponent<Stream::IStreamSource>(Component::ClassID("Rtsp.MediaFileStream"), device,
                                                                 static_cast<const Json::Value&>(request),
                                                                 std::string("Ostrel3"));
    ASSERT_FALSE(source.empty());
    CConsumer consumer;
    ASSERT_TRUE(source->start(Stream::IStreamSource::FrameProc(&CConsumer::onPacket, &consumer)));
    ASSERT_TRUE(consumer.waitPackets(10, 20s)) << "no frames of the recording";
    // No wait is needed: the tap records a request before it relays the answer, so DESCRIBE is
    // listed once packets have arrived. Channel 0 of the request appears as channel=1 in the URL,
    // and Main as subtype=0.
    bool described = false;
    for (const auto& r : tap.requests())
        described = described || (r.method == "DESCRIBE" &&
                                   r.text.find("/cam/playback?channel=1&subtype=0&starttime=2024_01_02_03_00_00"
                                               "&endtime=2024_01_02_03_00_10") != std::string::npos);
    EXPECT_TRUE(described);

    ASSERT_TRUE(source->seekByTime(Fundus::CTime(2024, 1, 2, 3, 0, 5)));
    Fundus::CTime now;
    ASSERT_TRUE(source->getTime(now));
    EXPECT_EQ(now.format(), "2024-01-02 03:00:05") << "the seek's time until frames tell otherwise";
    // The count covers the whole session: the first PLAY began the playback, the second comes from
    // the seek.
    ASSERT_TRUE(tap.waitFor("PLAY", 2, 20s));
    // The loop overwrites the value, so the last PLAY wins. The seek to 03:00:05 must show up as
    // 030005Z, with no zone shift and an open end.
    std::string range;
    for (const auto& r : tap.requests())
        if (r.method == "PLAY")
            range = r.header("Range");
    EXPECT_EQ(range, "clock=20240102T030005Z-");
    const long seen = consumer.packets();
    EXPECT_TRUE(consumer.waitPackets(seen + 10, 20s)) << "no frames after the seek";
    // The procedure is built anew; the source has to match it by object and method.
    EXPECT_TRUE(source->stop(Stream::IStreamSource::FrameProc(&CConsumer::onPacket, &consumer)));
    EXPECT_TRUE(tap.waitFor("TEARDOWN", 1, 20s));
}

#endif

} // namespace
} // namespace SourceTest
