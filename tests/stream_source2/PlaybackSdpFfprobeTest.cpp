// The playback source's SDP as a real RTSP client would take it: ffprobe
// reads its codecs and rates.
#include "support/MissingPeer.h"
#include "PlaybackFixture.h"
#include "StreamSource/LocalVodStreamSource.h"
#include "support/Ffprobe.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <memory>

using namespace Ostrel::Flumen;

namespace {

class PlaybackSdp : public PlaybackTest::RecordingsHost {};

using TestSupport::probeSdp;

} // namespace

TEST_F(PlaybackSdp, FfprobeReadsTheRecordingsTracks)
{
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    Corsa::IVodStreamSource* source = CLocalVodStreamSource::create("rec1.mp4");
    ASSERT_NE(source, nullptr);
    PlaybackTest::Events events;
    ASSERT_EQ(source->init(events.proc()), 0);
    ASSERT_TRUE(events.waitFor(12));
    std::string sdp = events.text(0);
    source->destroy();
    // A description read from a file needs the address its RTP arrives at,
    // which an RTSP answer leaves to the session.
    const size_t timing = sdp.find("t=0 0\r\n");
    ASSERT_NE(timing, std::string::npos) << sdp;
    sdp.insert(timing + 7, "c=IN IP4 127.0.0.1\r\n");
    const std::string path = m_folder.file("playback.sdp");
    ASSERT_TRUE(TestSupport::writeFile(path, sdp));
    Json::Value probe;
    ASSERT_TRUE(probeSdp(path, probe)) << sdp;
    bool video = false, audio = false;
    for (const Json::Value& s : probe["streams"]) {
        if (s["codec_type"].asString() == "video") {
            video = true;
            EXPECT_EQ(s["codec_name"].asString(), "h264") << sdp;
        } else if (s["codec_type"].asString() == "audio") {
            audio = true;
            EXPECT_EQ(s["codec_name"].asString(), "aac") << sdp;
            EXPECT_GT(s["sample_rate"].asString(), std::string("0"));
        }
    }
    EXPECT_TRUE(video) << sdp;
    EXPECT_TRUE(audio) << sdp;
}
