/*
 * Sends six alternating H.265 and G.711 frames through the program stream muxer, cuts each
 * resulting pack into RTP packets, and rebuilds the frames on the other side. The packets are kept
 * in one list, so the same traffic can be replayed with or without a gap. In a replay the unpacker
 * hands program stream bytes to the demuxer, which collects the frames for comparison with the
 * originals.
 */
#include "Corsa/Ps/PsDemuxer.h"
#include "Corsa/Ps/PsMuxer.h"
#include "Corsa/Ps/PsOverRtp.h"

#include <gtest/gtest.h>

using namespace Corsa;

TEST(PsOverRtp, PacksArriveWholeAndALostPacketDropsOnlyItsPack)
{
    CPsMuxer mux;
    ASSERT_EQ(mux.setStreams(EsCodec::h265, EsCodec::g711u), 0);
    CPsRtpPacker packer;
    ASSERT_EQ(packer.setMaxPacketSize(1400), 0);
    // Twelve bytes is just the fixed RTP header, which leaves no room for payload.
    EXPECT_EQ(packer.setMaxPacketSize(12), -1);
    std::vector<std::vector<uint8_t>> rtp;
    std::vector<size_t> firstPacketOf;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> data(size_t(1000 + i * 1500), uint8_t(i));
        const bool video = i % 2 == 0;
        if (video) {
            // A start code and an H.265 IDR slice header: 0x26 >> 1 is unit type 19, and the top
            // bit of 0x80 marks the first slice of a picture.
            data[0] = 0, data[1] = 0, data[2] = 0, data[3] = 1, data[4] = 0x26, data[5] = 0x01, data[6] = 0x80;
        }
        std::vector<uint8_t> ps;
        ASSERT_EQ(mux.writeFrame({video ? EsCodec::h265 : EsCodec::g711u, video, i * 1800, -1, data}, ps), 0);
        frames.push_back(data);
        firstPacketOf.push_back(rtp.size());
        ASSERT_EQ(packer.pack(ps, uint32_t(i * 1800),
                              [&](std::span<const uint8_t> p) { rtp.emplace_back(p.begin(), p.end()); }),
                  0);
    }
    auto run = [&](size_t skip) {
        std::vector<std::vector<uint8_t>> got;
        CPsDemuxer demux([&](const EsFrame& f) { got.emplace_back(f.data.begin(), f.data.end()); });
        CPsRtpUnpacker unpacker([&](std::span<const uint8_t> ps, uint32_t) {
            EXPECT_EQ(demux.input(ps), 0);
            demux.endOfFrame();
        });
        for (size_t k = 0; k < rtp.size(); ++k) {
            EXPECT_LE(rtp[k].size(), 1400u);
            if (k != skip) {
                EXPECT_EQ(unpacker.input(rtp[k]), 0);
            }
        }
        demux.flush();
        return std::make_pair(got, unpacker.droppedPacks());
    };
    // No packet has this index, so nothing is skipped.
    auto [all, dropped] = run(size_t(-1));
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(all, frames);
    // Lose the second packet of frame 4 (video): frames 0-3 and 5 still come out.
    auto [some, droppedSome] = run(firstPacketOf[4] + 1);
    EXPECT_EQ(droppedSome, 1u);
    std::vector<std::vector<uint8_t>> want = frames;
    want.erase(want.begin() + 4);
    EXPECT_EQ(some, want);
    // Five bytes cannot hold the 12-byte RTP header.
    EXPECT_EQ(CPsRtpUnpacker().input(std::vector<uint8_t>(5, 0x80)), -1);
}
