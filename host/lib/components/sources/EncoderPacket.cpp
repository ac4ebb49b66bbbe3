#include "components/sources/EncoderPacket.h"

#include <Stream/MediaFrameInfo.h>

#include <cstring>

namespace Host {

Memory::CPacket makeEncoderPacket(const HostFrame& frame)
{
    const Memory::CPacket& in = frame.packet;
    if (!in.valid() || in.getExtraSize() >= sizeof(Stream::MediaFrameInfo))
        return in;
    Memory::CPacket out(in.size(), sizeof(Stream::MediaFrameInfo));
    if (!out.valid() || !out.append(in.getBuffer(), in.size()))
        return in;
    auto* info = static_cast<Stream::MediaFrameInfo*>(out.getExtraData());
    info->kind = frame.type == 'A' ? 'A' : 'V';
    info->firstPiece = 1;
    info->lastPiece = 1;
    info->streamType = frame.stream;
    info->frameType = frame.type;
    info->sequence = frame.sequence;
    info->channel = static_cast<int16_t>(frame.channel);
    info->frameLength = static_cast<uint32_t>(in.size());
    info->timeStamps[0] = frame.ptsMs;
    return out;
}

} // namespace Host
