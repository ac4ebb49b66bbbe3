/*
 * Packs elementary frames into private frames and can stamp a finished one anew. prepare() fills
 * the builder and works out the lengths, the payload is copied to its place behind the header, and
 * COXFrame::Make then writes what surrounds it. restamp() takes the same path without the copy.
 * Make has to return the header length prepare() reported; any other result is a failure, since
 * the payload would not sit where the header says.
 */
#include "media/PrivateFrameMaker.h"

#include <cstring>

namespace Host {

int privateEncodeType(MediaCodec codec)
{
    switch (codec) {
    case MediaCodec::h264: return Corsa::OXVideoEncode::h264;
    case MediaCodec::h265: return Corsa::OXVideoEncode::h265;
    case MediaCodec::aac: return Corsa::OXAudioEncode::aac;
    case MediaCodec::g711a: return Corsa::OXAudioEncode::g711a;
    case MediaCodec::g711u: return Corsa::OXAudioEncode::g711u;
    default: return -1;
    }
}

// Two private types lead to H.264, so reading accepts one that privateEncodeType() does not write.
MediaCodec codecOfPrivateEncodeType(int encodeType)
{
    switch (encodeType) {
    case Corsa::OXVideoEncode::h264:
    case Corsa::OXVideoEncode::h264Alt: return MediaCodec::h264;
    case Corsa::OXVideoEncode::h265: return MediaCodec::h265;
    case Corsa::OXAudioEncode::aac: return MediaCodec::aac;
    case Corsa::OXAudioEncode::g711a: return MediaCodec::g711a;
    case Corsa::OXAudioEncode::g711u: return MediaCodec::g711u;
    default: return MediaCodec::unknown;
    }
}

bool CPrivateFrameMaker::prepare(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs,
                                 uint64_t utcSeconds, Corsa::COXFrame& builder, int& headerLength,
                                 int& total) const
{
    int encodeType = privateEncodeType(frame.codec);
    // The frame length is a 32-bit field and the builder counts in int.
    if (encodeType < 0 || frame.data.empty() || frame.data.size() > (1u << 30))
        return false;
    if (frame.isVideo()) {
        // The key mark alone decides: a B picture goes out as 'P' as well.
        builder.SetFrameType(frame.key ? 'I' : 'P');
        builder.SetFrameRate(m_video.frameRate);
        builder.SetFrameGop(m_video.gop);
        builder.SetFrameRes(m_video.width, m_video.height);
    } else {
        builder.SetFrameType('A');
        builder.SetAudioParams(m_audio.channels, Corsa::freq2freqcode(m_audio.sampleRate));
    }
    builder.SetOXType(encodeType);
    builder.SetFrameSeq(sequence);
    builder.SetFramePts(ptsMs);
    builder.SetFrameUtc(utcSeconds);
    // headerLength comes back as the offset of the payload, total as the size of the whole frame.
    total = builder.SetLength(static_cast<int>(frame.data.size()), headerLength);
    return total > 0;
}

bool CPrivateFrameMaker::make(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs, uint64_t utcSeconds,
                              std::vector<uint8_t>& out) const
{
    Corsa::COXFrame builder;
    int headerLength = 0, total = 0;
    if (!prepare(frame, sequence, ptsMs, utcSeconds, builder, headerLength, total))
        return false;
    // The buffer gets its full size first, as the payload lands in the middle. When Make fails,
    // `out` has already been overwritten.
    out.assign(static_cast<size_t>(total), 0);
    std::memcpy(out.data() + headerLength, frame.data.data(), frame.data.size());
    return builder.Make(out.data(), total) == headerLength;
}

Memory::CPacket CPrivateFrameMaker::makePacket(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs,
                                               uint64_t utcSeconds, size_t extraSize) const
{
    Corsa::COXFrame builder;
    int headerLength = 0, total = 0;
    if (!prepare(frame, sequence, ptsMs, utcSeconds, builder, headerLength, total))
        return Memory::CPacket();
    Memory::CPacket packet(static_cast<size_t>(total), extraSize);
    // The packet's size must be exactly the total, because restamp() compares the two later.
    if (!packet.valid() || !packet.resize(static_cast<size_t>(total)))
        return Memory::CPacket();
    std::memcpy(packet.getBuffer() + headerLength, frame.data.data(), frame.data.size());
    if (builder.Make(packet.getBuffer(), total) != headerLength)
        return Memory::CPacket();
    return packet;
}

bool CPrivateFrameMaker::restamp(const ElementaryFrame& frame, uint32_t sequence, uint64_t ptsMs,
                                 uint64_t utcSeconds, Memory::CPacket& packet) const
{
    Corsa::COXFrame builder;
    int headerLength = 0, total = 0;
    // prepare() writes to the builder alone, so a refusal here leaves the packet as it was. The
    // size is all that is compared: the caller must pass the very frame the packet was made of.
    if (!packet.valid() || !prepare(frame, sequence, ptsMs, utcSeconds, builder, headerLength, total) ||
        static_cast<size_t>(total) != packet.size())
        return false;
    return builder.Make(packet.getBuffer(), total) == headerLength;
}

} // namespace Host
