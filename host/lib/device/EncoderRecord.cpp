/*
 * Stamps a frame's attributes into the extra data of its packet, in place, after checking that the
 * room asked for through encoderRecordSize() is there.
 */
#include "device/EncoderRecord.h"

#include <Stream/MediaFrameInfo.h>

namespace Host {

size_t encoderRecordSize() { return sizeof(Stream::MediaFrameInfo); }

bool writeEncoderRecord(const HostFrame& frame, Memory::CPacket& packet)
{
    if (!packet.valid() || !packet.getExtraData() || packet.getExtraSize() < sizeof(Stream::MediaFrameInfo))
        return false;
    auto* info = static_cast<Stream::MediaFrameInfo*>(packet.getExtraData());
    // Both 'I' and 'P' become kind 'V'; the exact letter stays in frameType.
    info->kind = frame.type == 'A' ? 'A' : 'V';
    info->firstPiece = 1;
    info->lastPiece = 1;
    info->streamType = frame.stream;
    info->frameType = frame.type;
    info->sequence = frame.sequence;
    info->channel = static_cast<int16_t>(frame.channel);
    info->frameLength = static_cast<uint32_t>(packet.size());
    info->timeStamps[0] = frame.ptsMs;
    return true;
}

} // namespace Host
