/*
 * Sends three synthetic H.264 pictures through the TS muxer and the RTP packer, then back through
 * the unpacker and the demuxer, and expects the same bytes out. The packets are kept in rtp, so
 * the second half can replay some of them into a fresh unpacker, with one left out, cut short or
 * damaged. The demuxer is flushed before the comparison because it may still hold the last
 * picture.
 */
#include "Corsa/Ts/TsDemuxer.h"
#include "Corsa/Ts/TsMuxer.h"
#include "Corsa/Ts/TsOverRtp.h"

#include <gtest/gtest.h>

using namespace Corsa;

namespace {

std::vector<uint8_t> picture(size_t size, uint8_t nal, uint8_t fill)
{
    std::vector<uint8_t> au(size, fill);
    // Start code, then the NAL header, so size must be at least 5. The nonzero fill keeps another
    // start code from appearing in the payload.
    au[0] = 0, au[1] = 0, au[2] = 0, au[3] = 1, au[4] = nal;
    return au;
}

}  // namespace

TEST(TsOverRtp, PacketsCarrySevenTsPacketsAndDemuxBackToTheFrames)
{
    CTsMuxer mux;
    ASSERT_EQ(mux.setStreams(EsCodec::h264, EsCodec::none), 0);
    CTsRtpPacker packer;
    packer.setSequence(65534);  // wraps inside the test
    packer.setSsrc(0x11223344);
    std::vector<std::vector<uint8_t>> rtp;
    const std::vector<std::vector<uint8_t>> pictures = {picture(5000, 0x65, 1), picture(300, 0x41, 2),
                                                        picture(1400, 0x41, 3)};
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<uint8_t> ts;
        ASSERT_EQ(mux.writeFrame({EsCodec::h264, i == 0, int64_t(i) * 3600, -1, pictures[i]}, ts), 0);
        ASSERT_EQ(packer.pack(ts, uint32_t(i * 3600),
                              [&](std::span<const uint8_t> p) { rtp.emplace_back(p.begin(), p.end()); }),
                  0);
    }
    std::vector<std::vector<uint8_t>> got;
    CTsDemuxer demux([&](const EsFrame& f) { got.emplace_back(f.data.begin(), f.data.end()); });
    CTsRtpUnpacker unpacker;
    for (const auto& p : rtp) {
        ASSERT_LE(p.size(), 12u + 7 * 188);
        // The mask drops the marker bit; 33 is the static RTP payload type for MPEG-2 TS.
        EXPECT_EQ(p[1] & 0x7F, 33);
        EXPECT_EQ(p[8], 0x11);
        std::span<const uint8_t> ts;
        ASSERT_EQ(unpacker.unpack(p, ts), 0);
        ASSERT_EQ(demux.input(ts), 0);
    }
    demux.flush();
    EXPECT_EQ(got, pictures);
    // The cast wraps as the counter does: 6 packets would give 65540, which is 4.
    EXPECT_EQ(packer.sequence(), uint16_t(65534 + rtp.size()));

    // A lost packet is reported, and what is not TS is refused.
    CTsRtpUnpacker second;
    std::span<const uint8_t> ts;
    EXPECT_EQ(second.unpack(rtp[0], ts), 0);
    EXPECT_EQ(second.unpack(rtp[2], ts), 1);
    EXPECT_EQ(second.lostPackets(), 1u);
    std::vector<uint8_t> bad = rtp[0];
    // 100 bytes after the 12-byte header are not a whole 188-byte TS packet.
    bad.resize(12 + 100);
    EXPECT_EQ(second.unpack(bad, ts), -1);
    EXPECT_EQ(second.unpack(std::span<const uint8_t>(rtp[0].data(), 8), ts), -1);
    EXPECT_EQ(packer.pack(std::span<const uint8_t>(rtp[0].data(), 100), 0, {}), -1);
}
