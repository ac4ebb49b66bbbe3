// The shared packing of a source's frames: each packed frame is its RTP
// packets back to back behind filled-in interleave headers, in sequence,
// and its storage is about what it holds (packed frames stay cached for
// a GOP and more, so storage grown past the frame is memory held per
// frame).
#include "../../platform/corsa/src/session/FramePacker.h"

#include "Corsa/PacketForm.h"
#include "Corsa/Rtp/RtpPacket.h"
#include "SessionFixture.h"
#include "support/MissingPeer.h"

#include <gtest/gtest.h>

using Corsa::Detail::CFramePacker;
using Corsa::Detail::PackedFrame;

namespace {

struct PackCase {
    const char* name;
    int form;
    int maxPacket;
    bool ntp;
};

class FramePacking : public testing::TestWithParam<PackCase> {};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

TEST_P(FramePacking, PacketsLieBackToBackInStorageTheSizeOfTheFrame)
{
    const PackCase c = GetParam();
    std::vector<Corsa::CMediaFrame> frames;
    if (!SessionTest::loadClip("h264_aac.mp4", frames, 60)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CFramePacker packer(c.form, c.maxPacket, -1, c.ntp);
    const int channel = 4;
    size_t packedFrames = 0, largeFrames = 0;
    uint16_t nextSeq = 0;
    bool haveSeq = false;
    for (const auto& f : frames) {
        if (f.getType() == 'A') continue;
        const auto packed = packer.pack(f, channel);
        ASSERT_TRUE(packed) << "frame " << packedFrames;
        ++packedFrames;
        const auto& bytes = packed->bytes;
        ASSERT_FALSE(packed->packets.empty());
        size_t at = 0;
        for (size_t i = 0; i < packed->packets.size(); ++i) {
            const auto& p = packed->packets[i];
            ASSERT_EQ(at + 4, p.offset);
            ASSERT_LE(p.offset + p.size, bytes.size());
            EXPECT_EQ('$', bytes[at]);
            EXPECT_EQ(channel, bytes[at + 1]);
            EXPECT_EQ(p.size, be16(&bytes[at + 2]));
            EXPECT_LE(p.size, static_cast<uint32_t>(c.maxPacket));
            const uint8_t* rtp = &bytes[p.offset];
            EXPECT_EQ(2, rtp[0] >> 6);
            // The NTP time rides on each frame's first packet only.
            EXPECT_EQ(c.ntp && i == 0, (rtp[0] & 0x10) != 0) << "packet " << i;
            if (c.ntp && i == 0) {
                EXPECT_EQ(0xBE, rtp[Corsa::rtpHeaderSize]);
                EXPECT_EQ(0xDE, rtp[Corsa::rtpHeaderSize + 1]);
            }
            const uint16_t seq = be16(rtp + 2);
            if (haveSeq) {
                EXPECT_EQ(nextSeq, seq);
            }
            nextSeq = static_cast<uint16_t>(seq + 1);
            haveSeq = true;
            // The marker ends the frame.
            EXPECT_EQ(i + 1 == packed->packets.size(), (rtp[1] & 0x80) != 0) << "packet " << i;
            at = p.offset + p.size;
        }
        EXPECT_EQ(bytes.size(), at);
        if (bytes.size() >= 4096) {
            ++largeFrames;
            // About the frame, not twice it: room for one more packet and
            // the headers' estimate.
            EXPECT_LE(bytes.capacity(), bytes.size() + bytes.size() / 64 + static_cast<size_t>(c.maxPacket) + 512)
                << "frame " << packedFrames;
        }
    }
    EXPECT_GT(packedFrames, 20u);
    EXPECT_GT(largeFrames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, FramePacking,
                         testing::Values(PackCase{"Rtp", Corsa::formRtp, 1400, false},
                                         PackCase{"RtpSmallPackets", Corsa::formRtp, 500, false},
                                         PackCase{"RtpWithNtpTime", Corsa::formRtp, 1400, true},
                                         PackCase{"PrivateInRtp", Corsa::formRtpPrivate, 1400, false},
                                         PackCase{"PsInRtp", Corsa::formPsOverRtp, 1400, false}),
                         [](const testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });
