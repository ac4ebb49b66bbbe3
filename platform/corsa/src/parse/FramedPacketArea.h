#pragma once

#include "Corsa/MediaFrame.h"
#include "Corsa/Rtp/RtpPacketizer.h"

#include <cstddef>
#include <cstdint>

namespace Corsa::Detail {

// What a frame's RTP packets take when built one behind the other, each
// behind framing bytes: a bound on the packet count and the bytes (the
// payload, every packet's headers and framing, one packet more and the
// packetizer's copy slack).
struct FramedPacketsSize {
    size_t packets;
    size_t bytes;
};
FramedPacketsSize framedPacketsSize(size_t payloadSize, size_t maxPacket, size_t framing);

// One output frame that RTP packets are built straight into, each behind
// the framing a stream socket needs: a 16-bit big-endian length, or the
// interleave header '$' channel length. The frame is sized once from the
// payload's size; a frame that packs into more than that (many tiny units)
// moves once into a frame twice as large.
class CFramedPacketArea : public IRtpPacketArea {
public:
    // recycle: storage that may serve (it is taken when it is about the size
    // needed and nothing else holds it); left alone otherwise.
    CFramedPacketArea(size_t payloadSize, size_t maxPacket, bool lengthPrefix, uint8_t channel,
                      CMediaFrame* recycle = nullptr);

    uint8_t* room(size_t size) override;
    void put(size_t size) override;

    // The packets so far; invalid when memory was short.
    CMediaFrame& frame() { return m_frame; }

private:
    size_t framing() const { return m_lengthPrefix ? 2 : 4; }

    CMediaFrame m_frame;
    bool m_lengthPrefix;
    uint8_t m_channel;
};

} // namespace Corsa::Detail
