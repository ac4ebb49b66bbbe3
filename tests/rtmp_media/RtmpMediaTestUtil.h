/*
 * Supplies the inputs and byte-level conversions for media tests: short SDP texts for three codec
 * pairs, and helpers that go between RTMP chunks, single FLV tags and whole FLV files. A tag is
 * one byte vector, the 11-byte header and then the body, so the output of either reader can go
 * straight into flvFile or tagTime. Both readers append to the caller's list without emptying it.
 */
#pragma once

#include "Corsa/MediaFrame.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "RtmpTestUtil.h"

#include <cstdint>
#include <string>
#include <vector>

namespace RtmpMediaTest {

using Bytes = std::vector<uint8_t>;

inline const char* h264AacSdp()
{
    return "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=clip\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\n";
}
inline const char* h265AacSdp()
{
    return "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=clip\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n"
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\n";
}
inline const char* h264PcmaSdp()
{
    return "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=clip\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
           "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// Cuts chunk bytes (after a dummy handshake) back into FLV tags with the
// landed separator, telling it the chunk size first.
inline bool separateTags(const Bytes& chunks, uint32_t chunkSize, std::vector<Bytes>& tags)
{
    Ostrel::Flumen::CRtmpSeparator sep;
    std::vector<RtmpTest::Cut> cuts;
    // The separator expects a peer's handshake first; without this filler it would take the first
    // chunk bytes for one.
    Bytes handshake(Ostrel::Flumen::CRtmpSeparator::firstBlockSize + Ostrel::Flumen::CRtmpSeparator::secondBlockSize,
                    3);
    if (!RtmpTest::feed(sep, handshake, 0, cuts))
        return false;
    // RTMP starts at 128 bytes per chunk, so only another size has to be announced.
    if (chunkSize != 128)
        sep.SetChunkSize(chunkSize);
    cuts.clear();
    if (!RtmpTest::feed(sep, chunks, 1000, cuts))
        return false;
    for (auto& c : cuts)
        if (c.tag != -1)
            tags.push_back(std::move(c.bytes));
    return true;
}

// An FLV file of the tags (each an 11-byte header and its body).
inline Bytes flvFile(const std::vector<Bytes>& tags, bool audio, bool video)
{
    // With audio and video the flags byte is 5. The 9 is the header's length, and the last four
    // zeros are the size of the tag before the first one.
    Bytes out = {'F', 'L', 'V', 1, static_cast<uint8_t>((audio ? 4 : 0) | (video ? 1 : 0)), 0, 0, 0, 9, 0, 0, 0, 0};
    for (const auto& t : tags) {
        out.insert(out.end(), t.begin(), t.end());
        const uint32_t n = static_cast<uint32_t>(t.size());
        const uint8_t prev[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        out.insert(out.end(), prev, prev + 4);
    }
    return out;
}

// The tags of an FLV file; false when it is cut short.
inline bool flvTags(const Bytes& file, std::vector<Bytes>& tags)
{
    if (file.size() < 13 || file[0] != 'F')
        return false;
    // The usual header length 9 plus the 4-byte size field puts the first tag at 13.
    size_t at = file[8] + 4u;
    while (at + 11 <= file.size()) {
        const size_t d = (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
        if (at + 11 + d > file.size())
            return false;
        tags.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 11 + d));
        at += 11 + d + 4;
    }
    return true;
}

// Byte 7 holds the top eight bits: bytes 4 to 7 of 00 00 01 01 give 0x01000001. The tag needs at
// least 8 bytes.
inline uint32_t tagTime(const Bytes& tag)
{
    return (uint32_t(tag[4]) << 16 | uint32_t(tag[5]) << 8 | tag[6]) | uint32_t(tag[7]) << 24;
}

} // namespace RtmpMediaTest
