// The fragment builder and the transformat on frames made in the test.
#include "Fmp4TestFrames.h"
#include "Http/Transformat/Frame2Fmp4.h"
#include "Http/Transformat/OX2Fmp4Transformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;
using Fmp4Test::annexB;
using Fmp4Test::be32;
using Fmp4Test::findBox;
using Fmp4Test::privateFrame;

namespace {

// Takes out what the builder has ready until GetFrame returns non-zero; the fragment must have
// been closed with setDuration first. The frame object is renewed for each call so that nothing is
// carried over from the last.
std::vector<Corsa::CMediaFrame> drain(CFrame2Fmp4& builder)
{
    std::vector<Corsa::CMediaFrame> out;
    Corsa::CMediaFrame f;
    while (builder.GetFrame(f) == 0) {
        out.push_back(f);
        f = Corsa::CMediaFrame();
    }
    return out;
}

// The trun sample durations (track time-scale units) of a fragment's track.
std::vector<uint32_t> trunDurations(const Corsa::CMediaFrame& first, int track)
{
    const uint8_t* p = first.getBuffer();
    size_t at = 0;
    // Track 0 is the first trun in the fragment; each later one is searched for from behind the
    // type characters of the one before, or the same box would be found again. The fragment must
    // have a trun for the track asked for.
    for (int i = 0; i <= track; ++i)
        at = findBox(p, first.size(), "trun", i == 0 ? 0 : at + 8);
    std::vector<uint32_t> out;
    // Behind the sample count at 12 and the data offset at 16, each sample takes 16 bytes:
    // duration, size, flags and composition offset. Sample 1 therefore has its duration at 36.
    const uint32_t n = be32(p + at + 12);
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(be32(p + at + 20 + 16 * i));
    return out;
}

uint64_t tfdt(const Corsa::CMediaFrame& first)
{
    // A version 1 tfdt: 8 bytes of box header, 4 of version and flags, then the 64-bit decode
    // time, high word first.
    const size_t at = findBox(first.getBuffer(), first.size(), "tfdt");
    return (uint64_t(be32(first.getBuffer() + at + 12)) << 32) | be32(first.getBuffer() + at + 16);
}

Corsa::TransformatParameterEx sdpParam(const char* audioLines, bool framerate = true)
{
    Corsa::TransformatParameterEx p;
    p.text = std::string("v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n") +
             "a=rtpmap:96 H264/90000\r\n" + (framerate ? "a=framerate:25\r\n" : "") + audioLines;
    return p;
}

const char* aacLines = "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\n";
const char* pcmaLines = "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

} // namespace

TEST(Frame2Fmp4, DurationsAndDecodeTimeAcrossFragments)
{
    CFrame2Fmp4 builder;
    ASSERT_EQ(builder.init(25, false, 0), 0);
    // The expected values fit doubling the rate until it reaches at least 10000: 25 doubled nine
    // times is 12800, and 10000 is left as it is.
    EXPECT_EQ(fmp4VideoTimeScale(25), 12800u);
    EXPECT_EQ(fmp4VideoTimeScale(30), 15360u);
    EXPECT_EQ(fmp4VideoTimeScale(24), 12288u);
    EXPECT_EQ(fmp4VideoTimeScale(10000), 10000u);
    for (uint64_t t : {1000, 1040, 1080})
        ASSERT_EQ(builder.addFrame(privateFrame('I', annexB(0x65, 100), t)), 0);
    // The gaps of 40 ms are 40 * 12800 / 1000 = 512 units. The last sample has no successor and
    // takes what is left of the fragment, 120 - 80 = 40 ms.
    builder.setDuration(120, true);
    std::vector<Corsa::CMediaFrame> out = drain(builder);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(trunDurations(out[0], 0), (std::vector<uint32_t>{512, 512, 512}));
    // Decode time counts from the start of the stream and not from the first pts of 1000.
    EXPECT_EQ(tfdt(out[0]), 0u);
    EXPECT_EQ(out[2].getSlice(), Corsa::sliceLast);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].getBuffer() + 4), 4), "styp");

    // Time going back and a fragment shorter than its samples: no sample
    // duration wraps, each takes the frame duration instead.
    for (uint64_t t : {2000, 1990, 2030})
        ASSERT_EQ(builder.addFrame(privateFrame('P', annexB(0x41, 50), t)), 0);
    // 2000 to 1990 is negative, and the last sample would get 10 - 30 ms; both fall back to 40 ms,
    // or 512 units. 1990 to 2030 is a true 40 ms.
    builder.setDuration(10, true);
    out = drain(builder);
    ASSERT_EQ(out.size(), 3u);
    // The sum of the three durations before, 3 * 512; the jump in pts from 1080 to 2000 does not
    // show in it.
    EXPECT_EQ(tfdt(out[0]), 1536u);
    EXPECT_EQ(trunDurations(out[0], 0), (std::vector<uint32_t>{512, 512, 512}));
    const size_t trun = findBox(out[0].getBuffer(), out[0].size(), "trun");
    EXPECT_EQ(be32(out[0].getBuffer() + trun + 28), Mp4SampleFlags::nonSync);

    // Nothing closed: nothing to give.
    Corsa::CMediaFrame f;
    EXPECT_EQ(builder.GetFrame(f), -1);
}

TEST(Frame2Fmp4, NalUnitsAndAdtsHeaders)
{
    CFrame2Fmp4 builder;
    builder.init(25, true, 48000);
    std::vector<uint8_t> payload = {0xAA}; // before the first start code: dropped
    for (auto nal : {annexB(0x67, 10), annexB(0x68, 4), annexB(0x65, 200)})
        payload.insert(payload.end(), nal.begin(), nal.end());
    // The slice's 4-byte code starts 204 bytes before the end. Its first zero becomes 01 and the
    // byte in front of it goes, so the 0x68 unit still has 4 bytes, now ending in 01, and 00 00 01
    // follows it.
    payload[payload.size() - 201 - 3] = 0x01; // the slice behind a 3-byte code
    payload.erase(payload.end() - 201 - 4);
    ASSERT_EQ(builder.addFrame(privateFrame('I', payload, 1000)), 0);
    ASSERT_EQ(builder.addFrame(privateFrame('A', Fmp4Test::adts(100), 1000)), 0);
    ASSERT_EQ(builder.addFrame(privateFrame('A', Fmp4Test::adts(120, true), 1021)), 0);
    // Refused in turn: audio with no ADTS sync word, an ADTS header with no data, video with no
    // start code, and a frame type the builder does not take. None may leave a sample behind, as
    // the count of 3 below shows.
    EXPECT_EQ(builder.addFrame(privateFrame('A', {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 1042)), -1);
    EXPECT_EQ(builder.addFrame(privateFrame('A', Fmp4Test::adts(0), 1042)), -1);
    EXPECT_EQ(builder.addFrame(privateFrame('I', {1, 2, 3, 4, 5}, 1042)), -1);
    EXPECT_EQ(builder.addFrame(privateFrame('M', annexB(0x65, 10), 1042)), -1);
    builder.setDuration(40, true);
    std::vector<Corsa::CMediaFrame> out = drain(builder);
    ASSERT_EQ(out.size(), 3u);
    // One video sample of three NAL units with 4-byte lengths.
    const uint8_t* p = out[0].getBuffer();
    const size_t mdat = findBox(p, out[0].size(), "mdat");
    // The first frame holds the boxes and the first sample. Each of the three units gets a 4-byte
    // length in place of its start code, which gives the 12; the leading 0xAA is gone.
    EXPECT_EQ(out[0].size(), mdat + 8 + (10 + 4 + 200) + 12);
    EXPECT_EQ(be32(p + mdat + 8), 10u);
    EXPECT_EQ(p[mdat + 12], 0x67);
    // 8 + 4 + 10 = 22: past the mdat header, the first length and the first unit.
    EXPECT_EQ(be32(p + mdat + 22), 4u);
    // The audio samples lose their 7- and 9-byte headers; the last is 21 ms.
    EXPECT_EQ(out[1].size(), 100u);
    EXPECT_EQ(out[1].getBuffer()[0], 0x21);
    EXPECT_EQ(out[2].size(), 120u);
    EXPECT_EQ(out[2].getBuffer()[0], 0x21);
    // 21 ms at 48000 is 1008 units. The last audio sample takes the same and not the 19 ms left of
    // the 40.
    EXPECT_EQ(trunDurations(out[0], 1), (std::vector<uint32_t>{1008, 1008}));
    EXPECT_EQ(out[2].getSlice(), Corsa::sliceLast);
}

TEST(Frame2Fmp4, ChunkFramingAndAudioOnlyFragment)
{
    CFrame2Fmp4 builder;
    builder.init(25, true, 48000);
    builder.setChunked(1);
    ASSERT_EQ(builder.addFrame(privateFrame('A', Fmp4Test::adts(1000), 500)), 0);
    builder.setDuration(21, false);
    Corsa::CMediaFrame first;
    ASSERT_EQ(builder.GetFrame(first), 0);
    const std::string text(reinterpret_cast<const char*>(first.getBuffer()), first.size());
    const size_t headEnd = text.find("\r\n");
    const size_t payload = std::stoul(text.substr(0, headEnd), nullptr, 16);
    EXPECT_EQ(first.size(), headEnd + 2 + payload + 2);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The video traf is still there, with no sample.
    const size_t trun = text.find("trun");
    EXPECT_EQ(be32(first.getBuffer() + trun + 8), 0u);
    // setDuration got false as its second argument, so the last frame of this fragment is not
    // marked sliceLast.
    EXPECT_EQ(first.getSlice(), Corsa::sliceNone);
    Corsa::CMediaFrame next;
    EXPECT_EQ(builder.GetFrame(next), -1);
}

// Samples are written into their output frames on queueing (video while
// their start codes are found), except in chunked output, which writes
// every sample as it leaves: both must give the same pieces. Payloads of every shape the
// search meets: 3- and 4-byte codes, emulation escapes, zero runs and
// trailing zeros, bytes before the first code, a code in the last bytes,
// and more 3-byte codes than the written frame has room to grow by.
TEST(Frame2Fmp4, SamplesWrittenOnQueueingMatchThoseWrittenOnLeaving)
{
    // A fixed seed, so a failure comes back on the next run with the same payloads.
    std::mt19937 random(2828);
    const auto payload = [&random](int shape) {
        std::vector<uint8_t> p;
        if (shape == 1)
            p = {0x11, 0x00, 0x22};
        // In shape 2 each 3-byte code grows by one byte when a 4-byte length replaces it, so 300
        // units make the sample some 300 bytes longer than its payload.
        const int units = shape == 2 ? 300 : 1 + static_cast<int>(random() % 12);
        for (int u = 0; u < units; ++u) {
            const bool four = shape != 2 && random() % 2 == 0;
            p.insert(p.end(), four ? 1u : 0u, 0x00);
            p.insert(p.end(), {0x00, 0x00, 0x01, static_cast<uint8_t>(0x41 + random() % 0x20)});
            const size_t n = shape == 2 ? 3 : random() % 400;
            for (size_t i = 0; i < n; ++i) {
                // A start code that comes up by chance in this filler does no harm, as the two
                // builders are compared with each other and not with a fixed answer.
                const uint32_t r = random() % 40;
                if (r == 0)
                    p.insert(p.end(), {0x00, 0x00, 0x03}); // escape
                else if (r == 1)
                    p.insert(p.end(), {0x00, 0x00, 0x00, 0x02}); // not a code
                else
                    p.push_back(static_cast<uint8_t>(r < 6 ? 0 : random() % 256));
            }
            if (random() % 4 == 0)
                p.insert(p.end(), random() % 3, 0x00); // trailing zeros
        }
        if (shape == 3)
            p.insert(p.end(), {0x00, 0x00, 0x01}); // a code ending the payload
        return p;
    };
    CFrame2Fmp4 staged, chunked;
    staged.init(25, true, 48000);
    chunked.init(25, true, 48000);
    chunked.setChunked(1);
    // Fragments of varying length: the first sample, written behind room
    // for the boxes the last fragment had, is moved down, up, or (after a
    // short fragment, behind a long one) written again.
    for (int fragment = 0; fragment < 40; ++fragment) {
        // The longest fragment is 150 * 40 = 6000 ms, so with 8000 ms between starts the time
        // never goes back.
        const uint64_t t0 = 1000 + 8000 * uint64_t(fragment);
        // Fragments 9, 19, 29 and 39 have 150 video frames, the others 1 to 10, so the room needed
        // for the boxes swings both ways.
        const int frames = fragment % 10 == 9 ? 150 : 1 + static_cast<int>(random() % 10);
        for (int i = 0; i < frames; ++i) {
            const Corsa::CMediaFrame v =
                privateFrame(i == 0 ? 'I' : 'P', payload(static_cast<int>(random() % 4)), t0 + 40 * uint64_t(i));
            // The result is compared and not expected to be 0: both builders must take or refuse a
            // payload alike.
            const int want = staged.addFrame(v);
            ASSERT_EQ(chunked.addFrame(v), want);
            if (i % 3 == 0) {
                const Corsa::CMediaFrame a = privateFrame('A', Fmp4Test::adts(50 + 10 * i), t0 + 40 * uint64_t(i));
                ASSERT_EQ(staged.addFrame(a), 0);
                ASSERT_EQ(chunked.addFrame(a), 0);
            }
        }
        staged.setDuration(40 * uint32_t(frames), true);
        chunked.setDuration(40 * uint32_t(frames), true);
        const std::vector<Corsa::CMediaFrame> got = drain(staged), framed = drain(chunked);
        ASSERT_EQ(got.size(), framed.size()) << "fragment " << fragment;
        for (size_t i = 0; i < got.size(); ++i) {
            const std::string text(reinterpret_cast<const char*>(framed[i].getBuffer()), framed[i].size());
            const size_t head = text.find("\r\n") + 2;
            ASSERT_GE(text.size(), head + 2);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[i].getBuffer()), got[i].size()),
                      text.substr(head, text.size() - head - 2))
                << "fragment " << fragment << " frame " << i;
            EXPECT_EQ(got[i].getSlice(), framed[i].getSlice());
            EXPECT_EQ(got[i].getPts(0), framed[i].getPts(0));
            EXPECT_EQ(got[i].getType(), framed[i].getType());
        }
    }
}

TEST(Fmp4Transformat, OrdinaryFragmentsFollowSliceMarks)
{
    COX2Fmp4Transformat t(0, 12);
    Corsa::TransformatParameterEx sdp = sdpParam(aacLines);
    ASSERT_EQ(t.setParameter(&sdp), 0);
    Corsa::CMediaFrame early = privateFrame('P', annexB(0x41, 30), 960);
    EXPECT_EQ(t.putPacket(0, early), 0); // before the first slice: dropped
    Corsa::CMediaFrame v1 = privateFrame('I', annexB(0x65, 300), 1000, 1);
    Corsa::CMediaFrame a1 = privateFrame('A', Fmp4Test::adts(90), 1000);
    Corsa::CMediaFrame v2 = privateFrame('P', annexB(0x41, 60), 1040);
    Corsa::CMediaFrame v3 = privateFrame('I', annexB(0x65, 300), 1080, 1);
    EXPECT_EQ(t.putPacket(0, v1), 0);
    EXPECT_EQ(t.putPacket(1, a1), 0);
    Corsa::CMediaFrame out;
    EXPECT_EQ(t.getPacket(0, out), -1); // the engine asks after every frame
    EXPECT_EQ(t.putPacket(0, v2), 0);
    // v3 carries the slice mark, so it closes the fragment of v1, a1 and v2 and opens the next one
    // itself.
    EXPECT_EQ(t.putPacket(0, v3), 1);
    std::vector<Corsa::CMediaFrame> got;
    while (t.getPacket(0, out) == 0) {
        got.push_back(out);
        out = Corsa::CMediaFrame();
    }
    // Boxes with v1, then v2, then a1: the samples leave grouped by track, although a1 was put
    // before v2.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(trunDurations(got[0], 0), (std::vector<uint32_t>{512, 512}));
    const size_t sidx = findBox(got[0].getBuffer(), got[0].size(), "sidx");
    // Offset 44 is the subsegment duration, behind the 40 bytes of a version 1 sidx up to its
    // reference count and the 4-byte reference size.
    EXPECT_EQ(be32(got[0].getBuffer() + sidx + 44), 1024u); // 80 ms at 12800
    EXPECT_EQ(got[1].size(), 4u + 60);
    EXPECT_EQ(got[2].size(), 90u);
    EXPECT_EQ(got[2].getSlice(), Corsa::sliceLast);
    EXPECT_EQ(t.getPacket(8, out), -1);

    // The flush closes the fragment v3 started; v4 is its last sample.
    Corsa::CMediaFrame v4 = privateFrame('P', annexB(0x41, 70), 1120);
    EXPECT_EQ(t.putPacket(0, v4), 0);
    int track = -1;
    // v4 closed nothing, so the open fragment is reached through isCacheData, which also sets the
    // track to drain.
    EXPECT_TRUE(t.isCacheData(track));
    EXPECT_EQ(track, 0);
    got.clear();
    while (t.getPacket(0, out) == 0) {
        got.push_back(out);
        out = Corsa::CMediaFrame();
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(tfdt(got[0]), 1024u);
    EXPECT_EQ(trunDurations(got[0], 0), (std::vector<uint32_t>{512, 512})); // interval 40 + frame 40
    EXPECT_FALSE(t.isCacheData(track));
}

TEST(Fmp4Transformat, StreamedFormClosesAtEveryVideoFrame)
{
    COX2Fmp4Transformat t(0, 14);
    Corsa::TransformatParameterEx sdp = sdpParam(aacLines, false);
    ASSERT_EQ(t.setParameter(&sdp), 0);
    Corsa::CMediaFrame v1 = privateFrame('I', annexB(0x65, 300), 1000, 1);
    Corsa::CMediaFrame a1 = privateFrame('A', Fmp4Test::adts(90), 1005);
    Corsa::CMediaFrame v2 = privateFrame('P', annexB(0x41, 60), 1040);
    EXPECT_EQ(t.putPacket(0, v1), 0);
    EXPECT_EQ(t.putPacket(1, a1), 0);
    // v2 has no slice mark: in this form a video frame closes the open fragment without one.
    EXPECT_EQ(t.putPacket(0, v2), 1);
    Corsa::CMediaFrame out;
    int n = 0;
    while (t.getPacket(0, out) == 0) {
        const std::string text(reinterpret_cast<const char*>(out.getBuffer()), out.size());
        EXPECT_NE(text.find("\r\n"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_NE(out.getSlice(), Corsa::sliceLast);
        ++n;
    }
    EXPECT_EQ(n, 2);
}

TEST(Fmp4Transformat, RefusedSdpsAndAudioWithoutTrack)
{
    COX2Fmp4Transformat mjpeg(0, 12);
    Corsa::TransformatParameterEx bad;
    bad.text = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n";
    EXPECT_EQ(mjpeg.setParameter(&bad), -1);
    EXPECT_EQ(mjpeg.setParameter(nullptr), -1);

    // G.711: no audio track, so audio frames never reach the mdat.
    COX2Fmp4Transformat t(0, 12);
    Corsa::TransformatParameterEx sdp = sdpParam(pcmaLines);
    ASSERT_EQ(t.setParameter(&sdp), 0);
    Corsa::CMediaFrame v1 = privateFrame('I', annexB(0x65, 100), 1000, 1);
    Corsa::CMediaFrame a1 = privateFrame('A', std::vector<uint8_t>(160, 0xD5), 1000);
    Corsa::CMediaFrame v2 = privateFrame('I', annexB(0x65, 100), 1040, 1);
    EXPECT_EQ(t.putPacket(0, v1), 0);
    EXPECT_EQ(t.putPacket(1, a1), 0);
    EXPECT_EQ(t.putPacket(0, v2), 1);
    Corsa::CMediaFrame out;
    ASSERT_EQ(t.getPacket(0, out), 0);
    // The inner search finds the first traf and the outer starts behind it, so SIZE_MAX means
    // there is no second track.
    EXPECT_EQ(findBox(out.getBuffer(), out.size(), "traf", findBox(out.getBuffer(), out.size(), "traf") + 8),
              SIZE_MAX);
    // One frame is the whole fragment; v2 belongs to the next, which is still open.
    EXPECT_EQ(t.getPacket(0, out), -1);
}
