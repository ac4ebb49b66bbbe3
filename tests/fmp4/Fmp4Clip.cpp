/*
 * Turns a media file into the pieces the fMP4 tests need and compares the result with its source.
 * readClip loads the frames and builds the SDP text, which both initSegment and fragmentClip take
 * as their description of the stream. initSegment yields the header and fragmentClip the
 * fragments, as raw bytes for the caller to put together. expectSameAsSource then probes and
 * decodes both files and compares codecs, frame counts and packet times.
 */
#include "Fmp4Clip.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "Http/Transformat/Fmp4Header.h"
#include "support/Ffprobe.h"
#include "support/PrivateFrames.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ostrel::Flumen;

namespace Fmp4Test {

bool readClip(const std::string& file, ClipStream& clip, std::string& error)
{
    Host::MediaInfo info;
    if (!TestSupport::readMediaFrames(file, clip.frames, error, SIZE_MAX, &info))
        return false;
    CSdpMaker maker;
    VideoEncodeInfo video;
    AudioEncodeInfo audio;
    audio.tracks[0].configured = 1;
    // Encoding details come from the first key frame and the first audio frame that yield them;
    // once valid is set, later frames are only counted. The failure returns use the comma operator
    // to set the error text and return false in one statement.
    for (Corsa::CMediaFrame& f : clip.frames) {
        if (Corsa::FrameType::isKey(f.getType()) && !video.valid && maker.init_video_encode_info(f, video) != 0)
            return error = "no video info", false;
        if (f.getType() == 'A' && !audio.valid && maker.init_audio_encode_info(f, audio) != 0)
            return error = "no audio info", false;
        if (Corsa::FrameType::isVideo(f.getType()))
            ++clip.videoFrames;
        else if (f.getType() == 'A')
            ++clip.audioFrames;
        // Counts the audio that comes before any video: frames A A V A give 2. The comparison
        // needs this number, as those frames are missing from the output.
        if (f.getType() == 'A' && clip.videoFrames == 0)
            ++clip.leadingAudio;
    }
    if (maker.init() != 0 || maker.init_video_sdp(video) != 0 || maker.init_audio_sdp(audio) != 0)
        return error = "sdp", false;
    Corsa::CSdpParser* parser = maker.getSdpParser();
    int videoIndex = -1;
    parser->getVideoSubType(videoIndex);
    // initSegment gets nothing but this text, so the picture size is put into it.
    parser->addAttributeToMedia(videoIndex, "width", std::to_string(video.width).c_str());
    parser->addAttributeToMedia(videoIndex, "height", std::to_string(video.height).c_str());
    clip.sdp = parser->getStream();
    return true;
}

bool fragmentClip(Corsa::ITransformat& transformat, ClipStream& clip, std::string& out, std::string& error)
{
    Corsa::TransformatParameterEx param;
    param.text = clip.sdp;
    // The stream description has to be in place before the first packet goes in.
    if (transformat.setParameter(&param) != 0)
        return error = "setParameter", false;
    // Takes every piece that is ready for a track, until getPacket returns something other than 0.
    // Each piece is appended to out, and a fresh frame is used for the next call.
    auto collect = [&](int index) {
        Corsa::CMediaFrame piece;
        while (transformat.getPacket(index, piece) == 0) {
            out.append(reinterpret_cast<const char*>(piece.getBuffer()), piece.size());
            piece = Corsa::CMediaFrame();
        }
    };
    // A copy of the frame object, so that setSlice is not called on the clip's own.
    for (Corsa::CMediaFrame frame : clip.frames) {
        const bool video = Corsa::FrameType::isVideo(frame.getType());
        if (Corsa::FrameType::isKey(frame.getType()))
            frame.setSlice(Corsa::sliceFirst);
        const int index = video ? 0 : 1;
        const int rc = transformat.putPacket(index, frame);
        // A negative result is a refusal and ends the run, 1 means output is ready to collect, and
        // anything else means the frame was taken with nothing to fetch yet.
        if (rc < 0)
            return error = "putPacket refused a frame", false;
        if (rc == 1)
            collect(index);
    }
    // The last fragment has no following frame to push it out, so what is still held is collected
    // here.
    int index = 0;
    if (transformat.isCacheData(index))
        collect(index);
    return true;
}

bool initSegment(const std::string& sdp, std::string& out)
{
    CFmp4Header header;
    Corsa::CMediaFrame frame;
    if (header.init(sdp) != 0 || header.getHeader(frame) != 0)
        return false;
    // Replaces what out held, whereas fragmentClip appends to it.
    out.assign(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    return true;
}

namespace {

// Gives the first stream of that type, or null. The pointer leads into probe, which must outlive
// it.
const Json::Value* streamOf(const Json::Value& probe, const char* type)
{
    for (const Json::Value& s : probe["streams"])
        if (s["codec_type"].asString() == type)
            return &s;
    return nullptr;
}

double firstTime(const std::string& file)
{
    std::vector<TestSupport::ProbePacket> packets;
    return TestSupport::probePackets(file, "v:0", packets) && !packets.empty() ? packets[0].ptsTime : 0;
}

// Packet times against each file's first video packet; frames before the
// first key frame have no fragment to go to and are left out.
void expectTimesClose(const std::string& out, const std::string& source, const char* track, size_t leading,
                      double tolerance)
{
    // The ASSERT checks below leave only this function; the caller goes on with its next check.
    std::vector<TestSupport::ProbePacket> mine, theirs;
    ASSERT_TRUE(TestSupport::probePackets(out, track, mine));
    ASSERT_TRUE(TestSupport::probePackets(source, track, theirs));
    // The source may also hold packets the reader drops (AAC priming):
    // align on the end.
    ASSERT_GE(theirs.size(), mine.size() + leading) << track;
    // At most one extra source packet is allowed. With 186 packets here and 2 leading, the source
    // may have 188 or 189; for 189 the offset below becomes 3.
    ASSERT_LE(theirs.size(), mine.size() + leading + 1) << track;
    ASSERT_FALSE(mine.empty());
    leading = theirs.size() - mine.size();
    // Audio is measured from the first video packet too, so a shift between sound and picture
    // counts as an error.
    const double mineStart = firstTime(out), theirStart = firstTime(source);
    double worst = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        const double a = mine[i].ptsTime - mineStart;
        const double b = theirs[i + leading].ptsTime - theirStart;
        // Only the largest difference is kept, so a constant shift gives one failure and not one
        // per packet.
        worst = std::max(worst, std::fabs(a - b));
        // Key frames carry their parameter sets in band.
        if (!theirs[i + leading].key) {
            EXPECT_EQ(mine[i].size, theirs[i + leading].size) << track << " packet " << i;
        }
    }
    EXPECT_LE(worst, tolerance) << track;
}

} // namespace

void expectSameAsSource(const std::string& fmp4File, const std::string& sourceFile, const char* videoCodec,
                        size_t leadingAudio)
{
    Json::Value probe, source;
    ASSERT_TRUE(TestSupport::probeFile(fmp4File, probe));
    ASSERT_TRUE(TestSupport::probeFile(sourceFile, source));
    const Json::Value* v = streamOf(probe, "video");
    const Json::Value* a = streamOf(probe, "audio");
    const Json::Value* sv = streamOf(source, "video");
    const Json::Value* sa = streamOf(source, "audio");
    ASSERT_TRUE(v && a && sv && sa);
    EXPECT_EQ((*v)["codec_name"].asString(), videoCodec);
    EXPECT_EQ((*v)["width"].asInt(), (*sv)["width"].asInt());
    EXPECT_EQ((*v)["height"].asInt(), (*sv)["height"].asInt());
    EXPECT_EQ((*a)["codec_name"].asString(), "aac");
    EXPECT_EQ((*a)["sample_rate"].asString(), (*sa)["sample_rate"].asString());
    EXPECT_EQ((*a)["channels"].asInt(), (*sa)["channels"].asInt());

    EXPECT_EQ(TestSupport::countDecodedFrames(fmp4File, "v:0"), TestSupport::countDecodedFrames(sourceFile, "v:0"));
    // Leading audio never reached the output, so it is added back before the counts are compared.
    EXPECT_EQ(TestSupport::countDecodedFrames(fmp4File, "a:0") + static_cast<long>(leadingAudio),
              TestSupport::countDecodedFrames(sourceFile, "a:0"));

    std::string log;
    EXPECT_EQ(Host::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", fmp4File, "-f", "null", "-"}, log), 0);
    // ffmpeg can report decoding errors and still exit with 0, so the log must be empty as well.
    EXPECT_EQ(log, "");

    // One frame: 40 ms of video at 25 fps, 1024 samples of audio at 48 kHz.
    expectTimesClose(fmp4File, sourceFile, "v:0", 0, 0.041);
    // 1024 / 48000 is about 21.3 ms, so 0.022 tolerates one audio frame and no more.
    expectTimesClose(fmp4File, sourceFile, "a:0", leadingAudio, 0.022);
}

} // namespace Fmp4Test
