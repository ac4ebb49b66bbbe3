/*
 * Feeds transport streams to CTsDemuxer and checks the frames it hands to its callback. The
 * expected values come from ffprobe's packet list for a media file, or from the frames that
 * CTsMuxer was given to write. Other streams are damaged or built by hand at known byte offsets,
 * counted in 188-byte packets, to reach error paths and a program map split over two packets.
 * Errors are read from the return values of input and flush, and flush must come last because a
 * PES without a length ends only there.
 */
#include "support/MissingPeer.h"
#include "Corsa/Ts/TsDemuxer.h"
#include "Corsa/Ts/TsMuxer.h"
#include "TsTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace Corsa;

namespace {

struct Got {
    EsCodec codec;
    int64_t pts;
    size_t size;
    bool key;
};

// Cuts the bytes into chunks of step, the last one shorter, and counts each failing input call
// plus a failing flush. With step 1 every packet is assembled from single bytes.
std::vector<Got> demuxAll(const std::vector<uint8_t>& bytes, size_t step, int* errors = nullptr)
{
    std::vector<Got> got;
    CTsDemuxer d([&](const EsFrame& f) { got.push_back({f.codec, f.pts, f.data.size(), f.key}); });
    int bad = 0;
    for (size_t i = 0; i < bytes.size(); i += step) {
        const size_t n = std::min(step, bytes.size() - i);
        if (d.input(std::span(bytes.data() + i, n)) < 0)
            ++bad;
    }
    if (d.flush() < 0)
        ++bad;
    if (errors)
        *errors = bad;
    return got;
}

}  // namespace

TEST(TsDemuxer, ReadsFfmpegTsIntoTheFramesFfprobeLists)
{
    if (!TsTest::haveProgram("ffprobe") || !TsTest::haveMedia("h264_aac.ts"))
        FLUMEN_SKIP_OR_FAIL() << "ffprobe or test media missing";
    TsTest::TempDir tmp;
    const std::string file = TsTest::mediaDir() + "/h264_aac.ts";
    const auto probed = TsTest::probePackets(file, tmp);
    ASSERT_FALSE(probed.empty());
    const auto bytes = TsTest::readFile(file);

    // Whole packets and an odd split must give the same frames.
    for (size_t step : {size_t(188 * 7), size_t(1000), size_t(1)}) {
        int errors = 0;
        const auto got = demuxAll(bytes, step, &errors);
        EXPECT_EQ(errors, 0);
        std::map<int, std::vector<TsTest::ProbePacket>> want;
        for (const auto& p : probed)
            want[p.stream].push_back(p);
        std::vector<Got> video, audio;
        for (const auto& g : got)
            (isVideoCodec(g.codec) ? video : audio).push_back(g);
        // The counts must match before the loops below, which use one index for both lists. Stream
        // 0 of the file is the video, stream 1 the audio.
        ASSERT_EQ(video.size(), want[0].size()) << "step " << step;
        ASSERT_EQ(audio.size(), want[1].size()) << "step " << step;
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].codec, EsCodec::h264);
            EXPECT_EQ(video[i].pts, want[0][i].pts) << i;
            EXPECT_EQ(video[i].size, want[0][i].size) << i;
            EXPECT_EQ(video[i].key, want[0][i].key) << i;
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i].codec, EsCodec::aac);
            // One tick of tolerance, as an AAC frame need not last a whole number of 90 kHz ticks:
            // 1024 samples at 44.1 kHz are 2089.8.
            EXPECT_NEAR(double(audio[i].pts), double(want[1][i].pts), 1.0) << i;
            EXPECT_EQ(audio[i].size, want[1][i].size) << i;
        }
    }
}

namespace {

// A small valid stream of our own: PAT, PMT, one audio frame of G.711.
std::vector<uint8_t> smallStream()
{
    // 400 bytes exceed two payloads of 184, so the audio takes three packets. The cases below rely
    // on this layout: PAT at 0, PMT at 188, audio from 2 * 188.
    CTsMuxer m;
    m.setStreams(EsCodec::none, EsCodec::g711a);
    std::vector<uint8_t> pcm(400, 0xD5);
    std::vector<uint8_t> out;
    m.writeFrame({EsCodec::g711a, true, 9000, -1, pcm}, out);
    return out;
}

}  // namespace

TEST(TsDemuxer, BadInputGivesAnErrorAndTheNextGoodBytesStillDecode)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> (*make)();
    };
    const Case cases[] = {
        {"bad sync byte",
         [] {
             auto s = smallStream();
             s[2 * 188] = 0x48;  // first audio packet
             return s;
         }},
        {"garbage",
         [] {
             std::vector<uint8_t> g(1000);
             // The factor 37 is odd, so each byte value comes once in 256 bytes. The sync value
             // 0x47 falls at 140, 396, 652 and 908, never 188 apart.
             for (size_t i = 0; i < g.size(); ++i)
                 g[i] = uint8_t(i * 37 + 11);
             return g;
         }},
        {"truncated PES",
         [] {
             auto s = smallStream();
             // Drop the last audio packet: the PES length promises more bytes
             // than arrive before the next PES starts.
             s.resize(s.size() - 188);
             auto again = smallStream();
             // Only the audio packets of the second copy are added, so a new PES starts while the
             // first is still short.
             s.insert(s.end(), again.begin() + 2 * 188, again.end());
             // The second copy repeats the counters; make them follow on.
             for (size_t at = s.size() - (again.size() - 2 * 188); at < s.size(); at += 188)
                 s[at + 3] = uint8_t((s[at + 3] & 0xF0) | ((s[at + 3] + 2) & 0x0F));
             return s;
         }},
        {"adaptation field too long",
         [] {
             auto s = smallStream();
             // Sets the control bits to adaptation field plus payload and keeps the continuity
             // counter in the low four bits.
             s[2 * 188 + 3] = uint8_t((s[2 * 188 + 3] & 0x0F) | 0x30);
             // After the 4-byte header and this length byte only 183 bytes remain, so 184 reaches
             // past the packet.
             s[2 * 188 + 4] = 184;
             return s;
         }},
        {"PES header cut short",
         [] {
             auto s = smallStream();
             s.resize(3 * 188);
             s[2 * 188 + 4 + 4] = 0;  // PES_packet_length 0 -> ends at flush
             s[2 * 188 + 4 + 5] = 0;
             s[2 * 188 + 4 + 8] = 200;  // header_data_length beyond the packet
             return s;
         }},
    };
    for (const Case& c : cases) {
        const auto bad = c.make();
        std::vector<Got> got;
        CTsDemuxer d([&](const EsFrame& f) { got.push_back({f.codec, f.pts, f.data.size(), f.key}); });
        int result = d.input(bad);
        // Some damage shows only when the pending PES is closed, so a failure of either call
        // counts.
        if (d.flush() < 0)
            result = -1;
        EXPECT_EQ(result, -1) << c.name;
        // The same demuxer still reads a good stream afterwards.
        got.clear();
        d.reset();
        // No flush is needed here: the audio PES states its length, so the frame comes out with
        // its last byte.
        EXPECT_EQ(d.input(smallStream()), 0) << c.name;
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].size, 400u);
        EXPECT_EQ(got[0].pts, 9000);
    }
}

TEST(TsDemuxer, OversizedPesIsDroppedAsAnError)
{
    CTsMuxer m;
    m.setStreams(EsCodec::h264, EsCodec::none);
    std::vector<uint8_t> au(20000, 0x55);
    au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = 0x65;
    std::vector<uint8_t> out;
    ASSERT_EQ(m.writeFrame({EsCodec::h264, true, 0, -1, au}, out), 0);
    ASSERT_EQ(m.writeFrame({EsCodec::h264, true, 3600, -1, au}, out), 0);
    int frames = 0;
    CTsDemuxer d([&](const EsFrame&) { ++frames; });
    // Half the size of one access unit, so the limit is passed in the middle of a frame.
    d.setMaxFrameSize(10000);
    EXPECT_EQ(d.input(out), -1);
    EXPECT_EQ(frames, 0);
    EXPECT_GT(d.stats().badPes, 0u);
}

TEST(TsDemuxer, TimeStampsKeepRunningPastThe33BitWrap)
{
    constexpr int64_t wrap = int64_t(1) << 33;
    CTsMuxer m;
    m.setStreams(EsCodec::none, EsCodec::g711u);
    std::vector<uint8_t> pcm(160, 0xFF), out;
    // Three stamps lie before the wrap and three from it on. The fourth is exactly 2^33, which the
    // 33-bit field carries as 0.
    const int64_t start = wrap - 3 * 1440;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(m.writeFrame({EsCodec::g711u, true, start + i * 1440, -1, pcm}, out), 0);
    std::vector<int64_t> pts;
    CTsDemuxer d([&](const EsFrame& f) { pts.push_back(f.pts); });
    ASSERT_EQ(d.input(out), 0);
    ASSERT_EQ(pts.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(pts[size_t(i)], start + i * 1440);
    CPtsUnwrapper u;
    // The calls share state, so their order matters: 5 is read as wrap + 5 because that is nearest
    // to the stamp before it.
    EXPECT_EQ(u(wrap - 10), wrap - 10);
    EXPECT_EQ(u(5), wrap + 5);
    EXPECT_EQ(u(wrap - 20), wrap - 20);  // late stamp from before the wrap
    EXPECT_EQ(ptsDelta(5, wrap - 10), 15);
    EXPECT_EQ(ptsDelta(wrap - 10, 5), -15);
}

TEST(TsDemuxer, ProgramMapSpanningTwoPacketsIsRead)
{
    // PMT with a 300-byte program descriptor loop: the section needs two packets.
    std::vector<uint8_t> section = {0x02, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF1, 0x2C};
    for (int i = 0; i < 300 / 10; ++i)
        section.insert(section.end(), {0xFE, 8, 1, 2, 3, 4, 5, 6, 7, 8});  // user-private descriptors
    section.insert(section.end(), {streamTypeG711a, 0xE1, 0x01, 0xF0, 0x00});
    // The length counts what follows its own field, including the 4 CRC bytes not yet added: 317 -
    // 3 + 4 = 318, or 0x13E, stored as 0xB1 0x3E.
    const size_t sectionLength = section.size() - 3 + 4;
    section[1] = uint8_t(0xB0 | (sectionLength >> 8));
    section[2] = uint8_t(sectionLength);
    // The checksum covers the length bytes, so it is taken after they are filled in.
    const uint32_t crc = crc32Mpeg(section.data(), section.size());
    section.insert(section.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    ASSERT_GT(section.size(), 183u);

    const auto ours = smallStream();  // PAT, PMT, audio packets
    std::vector<uint8_t> stream(ours.begin(), ours.begin() + 188);
    std::vector<uint8_t> payload = {0};  // pointer_field
    payload.insert(payload.end(), section.begin(), section.end());
    // The pointer byte and the 321-byte section fill 322 of 368 bytes; 0xFF is the stuffing after
    // a section.
    payload.resize(2 * 184, 0xFF);
    for (int k = 0; k < 2; ++k) {
        // Only the first packet carries the unit start bit 0x40, and the counter runs 0, 1, so the
        // second continues the section.
        const uint8_t head[4] = {0x47, uint8_t((k == 0 ? 0x40 : 0) | (tsPmtPid >> 8)), uint8_t(tsPmtPid & 0xFF),
                                 uint8_t(0x10 | k)};
        stream.insert(stream.end(), head, head + 4);
        stream.insert(stream.end(), payload.begin() + k * 184, payload.begin() + (k + 1) * 184);
    }
    stream.insert(stream.end(), ours.begin() + 2 * 188, ours.end());
    std::vector<Got> got;
    CTsDemuxer d([&](const EsFrame& f) { got.push_back({f.codec, f.pts, f.data.size(), f.key}); });
    EXPECT_EQ(d.input(stream), 0);
    ASSERT_EQ(d.streams().size(), 1u);
    EXPECT_EQ(d.streams()[0].codec, EsCodec::g711a);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size, 400u);
}
