// The CMediaFrame edges of TS and PS: private frames built from demuxed
// access units, chunks that keep the chunk contract, packs that demux back.
#include "support/MissingPeer.h"
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Ps/PsFrameDemuxer.h"
#include "Corsa/Ps/PsFrameMuxer.h"
#include "Corsa/Ts/TsFrameDemuxer.h"
#include "Corsa/Ts/TsFrameMuxer.h"
#include "TsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Corsa;

namespace {

// Remuxing with -c copy keeps the coded frames as they are in the clip, so the test sees ffmpeg's
// packets and not a new encode. The checks are EXPECT because a gtest ASSERT can't be used in a
// function that returns a value. Callers therefore check the number of frames themselves, which
// also catches an ffmpeg run that failed.
std::vector<CMediaFrame> privateFramesOf(const std::string& clip, const TsTest::TempDir& tmp, const char* name)
{
    const std::string ts = tmp.file(name);
    TsTest::run("ffmpeg -nostdin -v error -y -i '" + TsTest::mediaDir() + "/" + clip + "' -c copy -f mpegts '" +
                    ts + "'",
                tmp);
    std::vector<CMediaFrame> frames;
    CTsFrameDemuxer d([&](CMediaFrame& f) { frames.push_back(f); });
    EXPECT_EQ(d.input(TsTest::readFile(ts)), 0);
    // The end of the input has no following packet to close the last access unit, so the demuxer
    // has to be told to hand out what it still holds.
    EXPECT_EQ(d.flush(), 0);
    return frames;
}

}  // namespace

TEST(TsFrameEdge, DemuxedFramesArePrivateFramesAndMuxIntoContractChunks)
{
    if (!TsTest::haveProgram("ffmpeg") || !TsTest::haveMedia("h264_aac.mp4") || !TsTest::haveMedia("h265_aac.mp4"))
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or test media missing";
    TsTest::TempDir tmp;
    const auto h264 = privateFramesOf("h264_aac.mp4", tmp, "a.ts");
    const auto h265 = privateFramesOf("h265_aac.mp4", tmp, "b.ts");
    ASSERT_GT(h264.size(), 100u);
    ASSERT_GT(h265.size(), 100u);

    // The receive side writes what the private format promises.
    const CMediaFrame& key = h264[0].getType() == FrameType::videoI ? h264[0] : h264[1];
    // Audio may come first in the stream, so the key frame is looked for at index 0 and then at
    // index 1. This check stops the test if it is at neither.
    ASSERT_EQ(key.getType(), FrameType::videoI);
    ASSERT_EQ(COXFrame::CheckFrameHeadFlag(key.getBuffer(), uint32_t(key.size()), true), 0);
    EXPECT_EQ(COXFrame::GetFrameEnc(key.getBuffer(), uint32_t(key.size())), OXVideoEncode::h264);
    PVVideoInfo info;
    ASSERT_EQ(COXFrame::get_frame_video_info(key.getBuffer(), uint32_t(key.size()), info), 0);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 360);
    EXPECT_EQ(info.frameRate, 25);
    size_t audio = 0;
    for (const auto& f : h264)
        if (f.getType() == FrameType::audio) {
            ++audio;
            EXPECT_EQ(COXFrame::GetFrameEnc(f.getBuffer(), uint32_t(f.size())), OXAudioEncode::aac);
        }
    EXPECT_GT(audio, 150u);

    // Mux H.264 then H.265 (an encoding change), first key frame marked as a segment start.
    std::vector<CMediaFrame> input = h264;
    // CMediaFrame times are in milliseconds, so 40 is one picture at 25 frames per second. If the
    // last H.264 frame sits at 4000, an H.265 frame at 0 moves to 4040 and time runs on across the
    // join.
    const uint64_t shift = input.back().getPts(0) + 40;
    for (CMediaFrame f : h265) {
        f.setPts(f.getPts(0) + shift, 0);
        input.push_back(f);
    }
    // Only the first videoI frame is marked. Without the break every key frame would start a
    // segment and the count of one below would fail.
    for (auto& f : input)
        if (f.getType() == FrameType::videoI) {
            f.setSlice(sliceFirst);
            break;
        }
    CTsFrameMuxer mux;
    // 1460 bytes hold seven whole TS packets, since 7 * 188 = 1316 and an eighth would need 1504.
    // The chunk size is therefore 1316.
    ASSERT_EQ(mux.setPacketSize(1460), 0);
    EXPECT_EQ(mux.chunkSize(), 1316u);
    std::vector<uint8_t> all;
    size_t newFormats = 0, slices = 0, firstHevcChunk = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        std::vector<CMediaFrame> chunks;
        ASSERT_EQ(mux.putFrame(input[i], chunks), 0);
        ASSERT_FALSE(chunks.empty());
        // Each chunk must hold whole TS packets and carry the type and time of the frame it came
        // from. The slice mark and the new-format flag may sit only on a frame's first chunk, or
        // one frame would look like several segment starts or format changes.
        for (size_t c = 0; c < chunks.size(); ++c) {
            ASSERT_EQ(chunks[c].size() % 188, 0u);
            ASSERT_LE(chunks[c].size(), 1316u);
            EXPECT_EQ(chunks[c].getType(), input[i].getType());
            EXPECT_EQ(chunks[c].getPts(0), input[i].getPts(0));
            if (c > 0) {
                EXPECT_EQ(chunks[c].getSlice(), sliceNone);
                EXPECT_EQ(chunks[c].getNewFormat(), 0);
            }
            slices += chunks[c].getSlice() == sliceFirst;
            if (chunks[c].getNewFormat()) {
                ++newFormats;
                // Zero stands for "not set yet", and the value kept is the index of the input
                // frame, not of the chunk. The index must fall in the H.265 half, where audio may
                // come before the first picture, hence "at least" and not "equal".
                if (!firstHevcChunk)
                    firstHevcChunk = i;
            }
            all.insert(all.end(), chunks[c].getBuffer(), chunks[c].getBuffer() + chunks[c].size());
        }
    }
    EXPECT_EQ(slices, 1u);
    EXPECT_EQ(newFormats, 1u);  // the first H.265 frame; AAC stayed the same
    EXPECT_GE(firstHevcChunk, h264.size());
    // Both halves decode (ffmpeg follows the PMT change).
    const std::string file = tmp.file("edge.ts");
    ASSERT_TRUE(TsTest::writeFile(file, std::vector<uint8_t>(all.begin(), all.end())));
    const std::string head = tmp.file("head.ts");
    // The split point is found by replaying the H.264 half through a fresh muxer and adding up the
    // chunk sizes. This works only while the packet size matches the first run and the output size
    // depends on nothing but the frames put in. It reads from input, not h264, so that the slice
    // mark is there in both runs.
    const size_t headBytes = [&] {
        // up to the PAT in front of the first H.265 frame
        size_t bytes = 0;
        CTsFrameMuxer m2;
        m2.setPacketSize(1460);
        for (size_t i = 0; i < h264.size(); ++i) {
            std::vector<CMediaFrame> c;
            m2.putFrame(input[i], c);
            for (auto& x : c)
                bytes += x.size();
        }
        return bytes;
    }();
    ASSERT_TRUE(TsTest::writeFile(head, std::vector<uint8_t>(all.begin(), all.begin() + long(headBytes))));
    EXPECT_EQ(TsTest::decodeErrors(head, tmp), "");
    const std::string tail = tmp.file("tail.ts");
    ASSERT_TRUE(TsTest::writeFile(tail, std::vector<uint8_t>(all.begin() + long(headBytes), all.end())));
    EXPECT_EQ(TsTest::decodeErrors(tail, tmp), "");
    // The tail is probed without the H.264 half in front, so its tables alone must name the new
    // codec.
    const auto streams = TsTest::probeStreams(tail, tmp);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0], "hevc,video");
}

TEST(TsFrameEdge, HttpChunksAndFramesWithoutMedia)
{
    CPrivateFrameBuilder builder;
    // The filler 0x42 is never zero, so no start code can turn up inside the access unit. The five
    // bytes set next make a four-byte start code and a NAL header of 0x65, whose low five bits
    // give type 5, an IDR slice.
    std::vector<uint8_t> au(3000, 0x42);
    au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = 0x65;
    // The builder takes 90 kHz ticks while the frame reports milliseconds, so 90000 becomes 1000.
    const CMediaFrame frame = builder.build({EsCodec::h264, true, 90000, -1, au});
    ASSERT_TRUE(frame.valid());
    EXPECT_EQ(frame.getPts(0), 1000u);

    CTsFrameMuxer mux;
    mux.setHttpChunks(true);
    std::vector<CMediaFrame> chunks;
    ASSERT_EQ(mux.putFrame(frame, chunks), 0);
    // The 17 media packets follow from the size: 3000 / 184 payload bytes is 16.3, and 17 * 184 =
    // 3128 leaves 128 bytes for the headers and stuffing.
    ASSERT_EQ(chunks.size(), 3u);  // PAT + PMT + 17 packets = 19 packets in 7 + 7 + 5
    const std::string first(reinterpret_cast<const char*>(chunks[0].getBuffer()), chunks[0].size());
    // An HTTP chunk opens with its length in hexadecimal, and 1316 is 0x524. The length counts
    // only the TS bytes, so the three digits, their CRLF and the closing CRLF add 7 to the chunk
    // size, and the first sync byte lands at index 5.
    EXPECT_EQ(first.substr(0, 5), "524\r\n");
    EXPECT_EQ(first.substr(first.size() - 2), "\r\n");
    EXPECT_EQ(chunks[0].size(), 5u + 1316 + 2);
    EXPECT_EQ(chunks[0].getBuffer()[5], 0x47);

    // An SDP frame carries no media: no chunks, no error. Garbage is an error.
    COXFrame sdp;
    sdp.SetFrameType(OXLayout::typeSdp);
    int header = 0;
    // The frame is put together by hand: SetLength gives the full size for a body of four bytes,
    // the text is copied in at the header offset, and Make runs last on the whole buffer.
    const int total = sdp.SetLength(4, header);
    CMediaFrame sdpFrame{size_t(total)};
    sdpFrame.setSize(size_t(total));
    std::memcpy(sdpFrame.getBuffer() + header, "v=0\n", 4);
    sdp.Make(sdpFrame.getBuffer(), total);
    // The list still holds the three chunks from the frame before, so it is emptied to let the
    // next check speak for the SDP frame alone.
    chunks.clear();
    EXPECT_EQ(mux.putFrame(sdpFrame, chunks), 0);
    EXPECT_TRUE(chunks.empty());
    CMediaFrame junk(100);
    junk.append(std::string(100, 'j').data(), 100);
    EXPECT_EQ(mux.putFrame(junk, chunks), -1);
    // A private frame whose length field promises more than it holds.
    CMediaFrame cut(frame.size());
    // The head is copied unchanged and only the last 10 bytes are left off, so the stated length
    // is larger than the data. The muxer has to compare the two and refuse the frame before it
    // reads past the end.
    cut.append(frame.getBuffer(), frame.size() - 10);
    EXPECT_EQ(mux.putFrame(cut, chunks), -1);
}

TEST(TsFrameEdge, PsPacksDemuxBackIntoTheSamePrivatePayloads)
{
    CPrivateFrameBuilder builder;
    std::vector<CMediaFrame> frames;
    // Ten rounds give ten pictures of 2000, 2500 and so on up to 6500 bytes, each followed by one
    // audio frame. Rounds 0 and 5 are key frames. Each round has its own fill byte, so a payload
    // that comes back in the wrong place shows up in the comparison.
    for (int i = 0; i < 10; ++i) {
        std::vector<uint8_t> au(size_t(2000 + 500 * i), uint8_t(i));
        au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = i % 5 == 0 ? 0x65 : 0x41, au[5] = 0x88;
        frames.push_back(builder.build({EsCodec::h264, i % 5 == 0, int64_t(i) * 3600, -1, au}));
        // G.711 has one byte per sample at 8000 samples a second, so 320 bytes last 40 ms. That
        // matches the step of 3600 ticks at 90 kHz.
        std::vector<uint8_t> pcm(320, uint8_t(0x55 + i));
        frames.push_back(builder.build({EsCodec::g711a, true, int64_t(i) * 3600, -1, pcm}));
    }
    CPsFrameMuxer mux;
    std::vector<CMediaFrame> back;
    CPsFrameDemuxer demux([&](CMediaFrame& f) { back.push_back(f); });
    for (const auto& f : frames) {
        CMediaFrame pack;
        ASSERT_EQ(mux.putFrame(f, pack), 0);
        ASSERT_TRUE(pack.valid());
        EXPECT_EQ(pack.getType(), f.getType());
        ASSERT_EQ(demux.input(std::span<const uint8_t>(pack.getBuffer(), pack.size())), 0);
        // Each pack holds one whole frame, so the demuxer is told of its end here and need not
        // infer it from the next pack.
        demux.endOfFrame();
    }
    demux.flush();
    // This has to be an ASSERT, because the loop below uses one index for both lists and would run
    // out of range on a mismatch. The same index also makes the order of video and audio part of
    // the test.
    ASSERT_EQ(back.size(), frames.size());
    for (size_t i = 0; i < back.size(); ++i) {
        PrivateFrameView a, b;
        ASSERT_EQ(readPrivateFrame(frames[i], a), 0);
        ASSERT_EQ(readPrivateFrame(back[i], b), 0);
        EXPECT_EQ(back[i].getType(), frames[i].getType()) << i;
        EXPECT_EQ(back[i].getPts(0), frames[i].getPts(0)) << i;
        EXPECT_EQ(a.encodeType, b.encodeType);
        EXPECT_TRUE(std::equal(a.es.data.begin(), a.es.data.end(), b.es.data.begin(), b.es.data.end())) << i;
    }
}

TEST(TsFrameEdge, KeyFramesGetParameterSetsAndFourByteStartCodes)
{
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E, 0x8C, 0x68, 0x14, 0x1F, 0x20};
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
    // Appends one NAL unit in Annex B form. With four set, an extra zero goes in front of 00 00
    // 01, which gives the longer start code.
    auto unit = [](std::vector<uint8_t>& out, const std::vector<uint8_t>& nal, bool four) {
        if (four)
            out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    };
    const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x21, 0x43};
    const std::vector<uint8_t> slice = {0x41, 0x9A, 0x02, 0x03};
    std::vector<uint8_t> first, second, inter;
    unit(first, sps, true), unit(first, pps, true), unit(first, idr, true);
    unit(second, idr, false);  // key frame alone, 3-byte start code
    unit(inter, slice, true);

    CPrivateFrameBuilder builder;
    // The bytes are copied into a vector because the frames passed in are temporaries that end
    // with the calling expression.
    auto payloadOf = [](const CMediaFrame& f) {
        PrivateFrameView v;
        EXPECT_EQ(readPrivateFrame(f, v), 0);
        return std::vector<uint8_t>(v.es.data.begin(), v.es.data.end());
    };
    // This access unit already has its parameter sets, so it must come back unchanged and not with
    // a second copy. It also teaches the builder the SPS and PPS that the bare key frame below
    // depends on, so the order of these calls matters.
    EXPECT_EQ(payloadOf(builder.build({EsCodec::h264, true, 0, -1, first})), first);
    EXPECT_EQ(payloadOf(builder.build({EsCodec::h264, false, 3600, -1, inter})), inter);
    std::vector<uint8_t> want;
    unit(want, sps, true), unit(want, pps, true), unit(want, idr, true);
    // The bare key frame grows from one unit to three: the SPS and PPS remembered from the first
    // frame go in front, and the three-byte start code becomes a four-byte one.
    EXPECT_EQ(payloadOf(builder.build({EsCodec::h264, true, 7200, -1, second})), want);

    // Units named by the producer give the frames a scan gives, byte for
    // byte (header fields learnt from the parameter sets included).
    std::vector<uint8_t> secondFour;
    unit(secondFour, idr, true);
    // Two builders are needed because each remembers parameter sets from earlier frames. Both see
    // the same three inputs in the same order, so any difference must come from how the units were
    // found.
    CPrivateFrameBuilder scanning, told;
    struct Input {
        bool key;
        int64_t pts;
        const std::vector<uint8_t>* data;
    } inputs[] = {{true, 0, &first}, {false, 3600, &inter}, {true, 7200, &secondFour}};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.pts);
        EsFrame es{EsCodec::h264, in.key, in.pts, -1, *in.data};
        CMediaFrame a = scanning.build(es);
        const auto units = splitAnnexB(*in.data);
        // Frame a is built before the units are set, so its builder has to scan for start codes,
        // while told gets the list from splitAnnexB.
        es.units = units;
        CMediaFrame b = told.build(es);
        ASSERT_TRUE(a.valid() && b.valid());
        EXPECT_TRUE(std::equal(a.getBuffer(), a.getBuffer() + a.size(), b.getBuffer(), b.getBuffer() + b.size()));
    }
}

namespace {

// A baseline SPS for a picture of the given size in macroblocks.
std::vector<uint8_t> baselineSps(uint32_t widthMbs, uint32_t heightMbs)
{
    // SPS fields are not byte aligned, so the bits are first gathered one by one and only packed
    // into bytes at the end.
    std::vector<bool> bits;
    auto u = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back(((v >> i) & 1) != 0);
    };
    // Writes an unsigned Exp-Golomb code: v + 1 in binary, with one leading zero for each bit
    // after the first. For v = 19, v + 1 is 10100 in five bits, so 0000 10100 goes out; for v = 0
    // it is a single 1. v + 1 must not wrap to zero, since __builtin_clz has no defined result
    // there.
    auto ue = [&](uint32_t v) {
        const int n = 32 - __builtin_clz(v + 1);
        u(0, n - 1);
        u(v + 1, n);
    };
    ue(0), ue(0), ue(2), ue(1), u(0, 1);  // id, frame number bits, POC type 2, one reference, no gaps
    // The standard stores both sizes minus one, so each must be at least 1. 20 by 15 macroblocks
    // of 16 pixels make a 320x240 picture.
    ue(widthMbs - 1), ue(heightMbs - 1);
    u(1, 1), u(1, 1), u(0, 1), u(0, 1), u(1, 1);  // frames only, direct 8x8, no cropping, no VUI, stop bit
    std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E};
    // Packs the most significant bit first. Places past the end of the list are filled with zeros,
    // which after the stop bit are plain padding.
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k)
            b = static_cast<uint8_t>(b << 1 | (i + k < bits.size() && bits[i + k] ? 1 : 0));
        sps.push_back(b);
    }
    return sps;
}

}  // namespace

TEST(TsFrameEdge, EachKeyFrameTakesThePictureSizeOfTheSpsItCarries)
{
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
    const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x21, 0x43};
    // A null pointer leaves the SPS out, which gives a key frame with just a PPS and an IDR slice.
    auto keyFrame = [&](const std::vector<uint8_t>* sps) {
        std::vector<uint8_t> out;
        for (const auto* nal : {sps, &pps, &idr})
            if (nal) {
                out.insert(out.end(), {0, 0, 0, 1});
                out.insert(out.end(), nal->begin(), nal->end());
            }
        return out;
    };
    const auto small = baselineSps(20, 15), large = baselineSps(40, 30);
    // The sizes go up, stay, and come back down, so a builder that kept the first or the largest
    // SPS would fail. The last step carries no SPS and must keep 320x240 from the step before.
    struct Step {
        const std::vector<uint8_t>* sps;
        int width, height;
    } steps[] = {{&small, 320, 240}, {&large, 640, 480}, {&large, 640, 480}, {&small, 320, 240}, {nullptr, 320, 240}};
    CPrivateFrameBuilder builder;
    int64_t pts = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(pts);
        const auto data = keyFrame(s.sps);
        CMediaFrame f = builder.build({EsCodec::h264, true, pts, -1, data});
        pts += 3600;
        ASSERT_TRUE(f.valid());
        PVVideoInfo info;
        ASSERT_EQ(COXFrame::get_frame_video_info(f.getBuffer(), uint32_t(f.size()), info), 0);
        EXPECT_EQ(info.width, s.width);
        EXPECT_EQ(info.height, s.height);
    }
}
