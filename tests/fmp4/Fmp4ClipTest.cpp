// The test clips through the fMP4 stream component, read by ffprobe and
// decoded by ffmpeg; and the same fragments through the WebSocket adapter.
#include "Fmp4Clip.h"

#include "Flumen/Fmp4Components.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtsp/Server/WebSocket/WebSocketMediaAdapter.h"
#include "Rtsp/TransformatFactory.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Corsa/PacketForm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

struct ClipCase {
    const char* file;
    const char* videoCodec;
};

class Fmp4FromClip : public ::testing::TestWithParam<ClipCase> {
protected:
    // The component is registered before each test, because the tests make their transformat
    // through CTransformatFactory, which reaches it.
    void SetUp() override { initFlumenFmp4SegmentsComponent(); }
};

std::string caseName(const ::testing::TestParamInfo<ClipCase>& info)
{
    // gtest accepts only letters, digits and underscores in a parameter name, so h264_aac.mp4
    // becomes h264_aac_mp4. The cast keeps isalnum defined where char is signed.
    std::string name = info.param.file;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The payload of one server WebSocket frame (no mask).
std::string webSocketPayload(const Corsa::CMediaFrame& frame)
{
    // The ext head comes before the frame's buffer, so the two are joined before the header is
    // measured and cut off; the cut then works wherever the header ends.
    const Stream::CMediaFrame& head = frame.getExtHead();
    std::string bytes(reinterpret_cast<const char*>(head.getBuffer()), head.size());
    bytes.append(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    const uint8_t len7 = static_cast<uint8_t>(bytes[1]) & 0x7F;
    // The low seven bits of the second byte are the length itself up to 125; 126 means two more
    // length bytes follow and 127 means eight. A 300-byte payload has 126 there, so its header is
    // 2 + 2 = 4 bytes.
    const size_t headerLen = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
    return bytes.substr(headerLen);
}

} // namespace

TEST_P(Fmp4FromClip, ComponentTransformatMatchesSource)
{
    const std::string source = TestSupport::testMediaFile(GetParam().file);
    if (source.empty() || !TestSupport::ffprobeAvailable() || !TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe, ffmpeg or test media missing";
    Fmp4Test::ClipStream clip;
    std::string error;
    ASSERT_TRUE(Fmp4Test::readClip(source, clip, error)) << error;
    std::string file;
    // The initialisation segment has to come first in the file; fragmentClip then appends its
    // fragments to the same string.
    ASSERT_TRUE(Fmp4Test::initSegment(clip.sdp, file)) << clip.sdp;
    Corsa::ITransformat* transformat = CTransformatFactory::createTransformat(0, 12);
    ASSERT_NE(transformat, nullptr);
    ASSERT_TRUE(Fmp4Test::fragmentClip(*transformat, clip, file, error)) << error;
    transformat->destroy();

    TestSupport::CTempFolder dir("flumen-fmp4");
    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(TestSupport::writeFile(out, file));
    // Frames before the first slice mark are dropped by the transformat, so the comparison is told
    // how many audio frames the clip has ahead of its first video frame.
    Fmp4Test::expectSameAsSource(out, source, GetParam().videoCodec, clip.leadingAudio);
}

TEST_P(Fmp4FromClip, WebSocketAdapterCarriesTheFragments)
{
    const std::string source = TestSupport::testMediaFile(GetParam().file);
    if (source.empty() || !TestSupport::ffprobeAvailable() || !TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe, ffmpeg or test media missing";
    Fmp4Test::ClipStream clip;
    std::string error;
    ASSERT_TRUE(Fmp4Test::readClip(source, clip, error)) << error;

    Corsa::IMediaAdapter* adapter = CMediaAdapterFactory::instance().createMediaAdapter(
        "wsfmp4://127.0.0.1/live", CMediaAdapterFactory::typeProtocol);
    ASSERT_NE(adapter, nullptr);
    Corsa::ITransformat* transformat = CTransformatFactory::createTransformat(0, 12);
    ASSERT_NE(transformat, nullptr);
    Corsa::TransformatParameterEx param;
    param.text = clip.sdp;
    ASSERT_EQ(transformat->setParameter(&param), 0);
    // Parameter 2 carries the transformat as an integer: a pointer hands it to the adapter, and 0
    // later takes it back. It already has its SDP by then.
    CWebSocketAdapterParameter setTransformat(2, reinterpret_cast<uintptr_t>(transformat));
    ASSERT_EQ(adapter->setParameter(&setTransformat), 0);

    std::string file;
    ASSERT_TRUE(Fmp4Test::initSegment(clip.sdp, file));
    Corsa::CMediaFrame out;
    for (Corsa::CMediaFrame frame : clip.frames) {
        const int index = Corsa::FrameType::isVideo(frame.getType()) ? 0 : 1;
        adapter->put(index, frame);
        // One frame put in can release several WebSocket frames or none, so the adapter is drained
        // while it returns 1.
        while (adapter->get(index, out) == 1) {
            file += webSocketPayload(out);
            out = Corsa::CMediaFrame();
        }
    }
    // The factory deletes the adapter without ending its transformat.
    CWebSocketAdapterParameter takeBack(2, 0);
    adapter->setParameter(&takeBack);
    // Destroyed only after the adapter has let go of it, so the adapter is not left with a pointer
    // to a dead transformat.
    transformat->destroy();
    CMediaAdapterFactory::instance().destoryMediaAdapter(adapter);

    TestSupport::CTempFolder dir("flumen-fmp4ws");
    const std::string path = dir.file("ws.mp4");
    ASSERT_TRUE(TestSupport::writeFile(path, file));
    // The adapter cuts fragments of its own (key frames and 200 ms), and
    // the last one stays open: the stream is the source less its tail.
    Json::Value probe;
    ASSERT_TRUE(TestSupport::probeFile(path, probe));
    std::string log;
    // ffmpeg can report a damaged frame and still exit with 0, so the log, which holds only errors
    // at this level, must be empty as well.
    EXPECT_EQ(Host::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, log), 0);
    EXPECT_EQ(log, "");
    const long frames = TestSupport::countDecodedFrames(path, "v:0");
    // The open last fragment may cost up to nine frames: of a clip with 250, from 241 to 250 must
    // decode.
    EXPECT_GT(frames, clip.videoFrames - 10);
    EXPECT_LE(frames, clip.videoFrames);
}

// The streamed form: a fragment per video frame, each one HTTP chunk. Its
// audio keeps the source's spacing instead of starting at each video
// frame's time (which overlaps one pair of audio frames and gaps the next).
TEST_P(Fmp4FromClip, StreamedFormKeepsTheAudioSpacing)
{
    const std::string source = TestSupport::testMediaFile(GetParam().file);
    if (source.empty() || !TestSupport::ffprobeAvailable() || !TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe, ffmpeg or test media missing";
    Fmp4Test::ClipStream clip;
    std::string error;
    ASSERT_TRUE(Fmp4Test::readClip(source, clip, error)) << error;
    Corsa::ITransformat* transformat = CTransformatFactory::createTransformat(0, Corsa::formStreamedFmp4);
    ASSERT_NE(transformat, nullptr);
    std::string chunked;
    ASSERT_TRUE(Fmp4Test::fragmentClip(*transformat, clip, chunked, error)) << error;
    transformat->destroy();
    std::string file;
    ASSERT_TRUE(Fmp4Test::initSegment(clip.sdp, file));
    // Each chunk is a hex length, CRLF, the data and CRLF. With 1F4 at offset 0, eol is 3, the 500
    // data bytes start at 5, the closing CRLF is at 505 and the next chunk at 507.
    for (size_t at = 0; at < chunked.size();) {
        const size_t eol = chunked.find("\r\n", at);
        ASSERT_NE(eol, std::string::npos);
        const size_t len = std::stoul(chunked.substr(at, eol - at), nullptr, 16);
        // Checked before the data is read, so a length that runs past the end fails the test here
        // instead of giving a short substr.
        ASSERT_LE(eol + 2 + len + 2, chunked.size());
        ASSERT_EQ(chunked.compare(eol + 2 + len, 2, "\r\n"), 0);
        file += chunked.substr(eol + 2, len);
        at = eol + 2 + len + 2;
    }
    TestSupport::CTempFolder dir("flumen-fmp4trk");
    const std::string path = dir.file("streamed.mp4");
    ASSERT_TRUE(TestSupport::writeFile(path, file));
    std::string times;
    ASSERT_EQ(Host::runProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time",
                                "-of", "csv=p=0", path},
                               times),
              0)
        << times;
    std::istringstream lines(times);
    std::vector<double> pts;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) pts.push_back(std::stod(line));
    // Without enough packets the loop below would find nothing uneven and pass for no reason.
    ASSERT_GT(pts.size(), 100u);
    int uneven = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        const double step = (pts[i] - pts[i - 1]) * 1000;
        // 1024 samples at 48 kHz are 21.3 ms; whole milliseconds give 21 or 22.
        if (step < 20.5 || step > 22.5) ++uneven;
    }
    EXPECT_EQ(uneven, 0) << times.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(Clips, Fmp4FromClip,
                         ::testing::Values(ClipCase{"h264_aac.mp4", "h264"}, ClipCase{"h265_aac.mp4", "hevc"}),
                         caseName);
