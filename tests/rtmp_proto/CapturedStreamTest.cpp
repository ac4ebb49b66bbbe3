/*
 * Replays recorded RTMP streams through CRtmpSeparator and checks that the cut units do not depend
 * on how the bytes were split into reads. cutAll() plays the connection's owner, feeding pieces
 * and applying chunk-size messages; the units of the unsplit run then go to the parser for the
 * direction of the recording, which has to decode them.
 */
#include "RtmpTestUtil.h"

#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpRspParser.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Ostrel::Flumen;
using RtmpTest::Bytes;
using RtmpTest::Cut;

namespace {

// A file that cannot be opened gives an empty result, which the size check in the test turns into
// a failure.
Bytes capture(const std::string& name)
{
    std::ifstream in(std::string(RTMP_CAPTURE_DIR) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cuts a stream as an owner does: chunk-size changes apply at once.
bool cutAll(const Bytes& data, size_t step, std::vector<Cut>& cuts)
{
    // A step of 0 offers all the remaining data each time. Pieces are trimmed to the room the
    // separator reports, and `at` advances by the trimmed size, so nothing is skipped.
    CRtmpSeparator sep;
    size_t at = 0;
    while (at < data.size()) {
        Bytes piece(data.begin() + static_cast<long>(at),
                    data.begin() + static_cast<long>(std::min(data.size(), at + (step ? step : data.size()))));
        size_t before = cuts.size();
        int room = 0;
        sep.getBuffer(room);
        if (room <= 0)
            return false;
        if (piece.size() > static_cast<size_t>(room))
            piece.resize(static_cast<size_t>(room));
        at += piece.size();
        if (!RtmpTest::feed(sep, piece, 0, cuts))
            return false;
        // Looks only at units cut from this piece, so an older chunk size is never applied again.
        // The value is big-endian: bytes 00 00 10 00 give 4096.
        for (size_t i = before; i < cuts.size(); ++i)
            if (!cuts[i].handshake && cuts[i].tag == -1 && cuts[i].head.messageType == 1 && cuts[i].bytes.size() >= 4)
                sep.SetChunkSize(uint32_t(cuts[i].bytes[0]) << 24 | uint32_t(cuts[i].bytes[1]) << 16 |
                                 uint32_t(cuts[i].bytes[2]) << 8 | cuts[i].bytes[3]);
    }
    return true;
}

} // namespace

TEST(RtmpCaptured, StreamsCutAlikeAtEverySplit)
{
    const struct {
        const char* name;
        bool fromClient;
    } streams[] = {{"ffmpeg_publisher", true},     {"ffprobe_player", true},       {"nginx_relay_pull", true},
                   {"nginx_server_replies", false}, {"nginx_server_media", false}, {"ffmpeg_listener_replies", false}};
    for (const auto& s : streams) {
        Bytes data = capture(s.name);
        // The handshake takes 1537 + 1536 = 3073 bytes, so a longer recording is needed for any
        // message to follow.
        ASSERT_GT(data.size(), 3073u) << s.name;
        std::vector<Cut> whole;
        ASSERT_TRUE(cutAll(data, 0, whole)) << s.name;
        ASSERT_GE(whole.size(), 4u) << s.name;
        // Single bytes break every header of more than one byte; 3 and 97 put the breaks at
        // shifting places inside headers and bodies.
        for (size_t step : {size_t(1), size_t(3), size_t(97)}) {
            std::vector<Cut> split;
            ASSERT_TRUE(cutAll(data, step, split)) << s.name << " " << step;
            ASSERT_EQ(split.size(), whole.size()) << s.name << " " << step;
            for (size_t i = 0; i < split.size(); ++i)
                EXPECT_EQ(split[i].bytes, whole[i].bytes) << s.name << " " << step << " " << i;
        }
        // Every command and control message of the capture decodes.
        CRtmpRspParser server;
        CRtmpReqParser client;
        size_t commands = 0;
        for (const Cut& c : whole) {
            if (c.handshake || c.tag != -1 || c.head.messageType == 0)
                continue;
            Variant m;
            const uint8_t type = c.head.messageType;
            const uint32_t n = static_cast<uint32_t>(c.bytes.size());
            // The names follow the reader, not the sender: what a client sent is parsed as a
            // request by the server's parser.
            int r = s.fromClient ? server.parseRequest(type, c.bytes.data(), n, m)
                                 : client.parseResponse(type, c.bytes.data(), n, m);
            EXPECT_EQ(r, 0) << s.name << " type " << int(type);
            commands += type == RtmpMessageType::invoke;
        }
        EXPECT_GT(commands, 0u) << s.name;
    }
}
