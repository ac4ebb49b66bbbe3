#include "RecordingHostSuite.h"

namespace HlsTest {

#ifdef FLUMEN_HOST_BINARY

std::string startRecordingHost(TestSupport::CTempFolder& media, TestSupport::CServedHost& host,
                               const RecordingHostSetup& setup)
{
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    std::string out;
    if (clip.empty() || !TestSupport::ffmpegAvailable() ||
        run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-stream_loop", std::to_string(setup.clipRepeats), "-i", clip,
             "-c", "copy", media.file("rec1.mp4")},
            out) != 0 ||
        run({"cp", clip, media.file("h264_aac.mp4")}, out) != 0) {
        return "no recording could be made: " + out;
    }
    std::vector<std::string> args{"--media", media.path()};
    args.insert(args.end(), setup.hostArgs.begin(), setup.hostArgs.end());
    host.setExtraArgs(args);
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, setup.serial, why) && why.empty())
        why = "flumen-host did not start";
    return why;
}

#endif

} // namespace HlsTest
