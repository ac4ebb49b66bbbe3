// The initialisation segment from SDPs around the H.264 clip's parameter
// sets: tracks, time scales, the AAC configuration and refused SDPs.
#include "Corsa/Sdp/SdpParser.h"
#include "Fmp4Clip.h"
#include "Fmp4TestFrames.h"
#include "Http/Transformat/Fmp4Header.h"
#include "support/MissingPeer.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using Fmp4Test::be32;
using Fmp4Test::findBox;

namespace {

// The clip's video fmtp line with the attributes and audio lines given.
std::string sdpWith(const std::string& fmtp, const std::string& videoExtra, const std::string& audio)
{
    // videoExtra sits in the video section and audio must open with its own m= line, since SDP
    // attributes belong to the m= line before them. Both must end their lines with CRLF.
    return "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 " + fmtp + "\r\n" + videoExtra + audio;
}

struct HeaderCase {
    const char* name;
    const char* videoExtra;
    const char* audio;
    int rc;
    uint32_t videoTimeScale; // mdhd of the first trak
    int tracks;
    uint8_t config[2]; // esds AudioSpecificConfig with two tracks
};

} // namespace

TEST(Fmp4Header, SegmentsFromSdps)
{
    const std::string source = TestSupport::testMediaFile("h264_aac.mp4");
    if (source.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    Fmp4Test::ClipStream clip;
    std::string error;
    ASSERT_TRUE(Fmp4Test::readClip(source, clip, error)) << error;
    Corsa::CSdpParser parser;
    ASSERT_EQ(parser.attach(clip.sdp.c_str()), 0);
    int videoIndex = -1;
    parser.getVideoSubType(videoIndex);
    // Only the fmtp line is taken from the clip; the rest of each SDP is written here, so a case
    // can vary the attributes around real parameter sets.
    const std::string fmtp = parser.getFmtp(videoIndex);
    ASSERT_FALSE(fmtp.empty()) << clip.sdp;

    const char* size = "a=width:640\r\na=height:360\r\n";
    // Named strings, because the cases keep only their c_str pointers and these must live as long
    // as the table.
    const std::string size25 = std::string(size) + "a=framerate:25.000000\r\n";
    const std::string size30 = std::string(size) + "a=framerate:30\r\n";
    const std::string size0 = std::string(size) + "a=framerate:0\r\n";
    // 25 frames a second give 25 * 512 = 12800 and 30 give 15360; a missing or zero frame rate
    // counts as 25. 0x11 0x90 is object type 2 (AAC LC), rate index 3 (48000) and 2 channels; in
    // 0x12 0x08 the index is 4 (44100) and the channel field 1.
    const HeaderCase cases[] = {
        {"aac stereo", size25.c_str(), "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/2\r\n", 0, 12800, 2,
         {0x11, 0x90}},
        {"aac 3 tones", size30.c_str(), "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/3\r\n", 0, 15360, 2,
         {0x12, 0x08}},
        {"no framerate, g711", size, "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", 0, 12800, 1, {}},
        {"framerate 0", size0.c_str(), "", 0, 12800, 1, {}},
        {"aac rate mp4a cannot say", size, "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/96000/2\r\n", 0, 12800,
         1, {}},
        {"no width", "a=height:360\r\n", "", -1, 0, 0, {}},
    };
    for (const HeaderCase& c : cases) {
        CFmp4Header header;
        ASSERT_EQ(header.init(sdpWith(fmtp, c.videoExtra, c.audio)), c.rc) << c.name;
        if (c.rc != 0)
            continue;
        Corsa::CMediaFrame segment;
        ASSERT_EQ(header.getHeader(segment), 0) << c.name;
        const uint8_t* p = segment.getBuffer();
        const size_t n = segment.size();
        EXPECT_EQ(be32(p), 24u);
        EXPECT_EQ(be32(p + 24) + 24, n) << c.name; // moov right after ftyp, nothing else
        const size_t mdhd = findBox(p, n, "mdhd");
        EXPECT_EQ(be32(p + mdhd + 20), c.videoTimeScale) << c.name;
        const size_t mvhd = findBox(p, n, "mvhd");
        EXPECT_EQ(be32(p + mvhd + 104), static_cast<uint32_t>(c.tracks)) << c.name;
        // An audio line that cannot be used is not an error: init returns 0 and the segment has
        // the video track alone, with no esds.
        const size_t esds = findBox(p, n, "esds");
        EXPECT_EQ(esds != SIZE_MAX, c.tracks == 2) << c.name;
        if (esds != SIZE_MAX) {
            // The two configuration bytes come after the 12-byte box header and the nested
            // descriptors: 12 + 5 + 3 + 5 + 13 + 5 = 43, each 5 being a tag with a four-byte
            // length.
            EXPECT_EQ(p[esds + 43], c.config[0]) << c.name;
            EXPECT_EQ(p[esds + 44], c.config[1]) << c.name;
        }
    }
    // Width and height are given, so the codec is what gets this SDP refused.
    CFmp4Header mjpeg;
    EXPECT_EQ(mjpeg.init("v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 26\r\n"
                         "a=rtpmap:26 JPEG/90000\r\na=width:640\r\na=height:360\r\n"),
              -1);
}
