/*
 * Builds media frames over a packet's bytes, stamped either from a HostFrame or from the record
 * that writeEncoderRecord() left in the packet's extra data.
 */
#include "device/HostMediaFrame.h"

#include "device/EncoderRecord.h"

#include <Stream/MediaFrameInfo.h>

namespace Host {

Corsa::CMediaFrame toMediaFrame(const HostFrame& frame)
{
    Corsa::CMediaFrame media(frame.packet);
    media.setType(frame.type);
    media.setPts(frame.ptsMs, 0);
    media.setUtc(frame.utc);
    media.setSequence(static_cast<int32_t>(frame.sequence));
    return media;
}

bool toMediaFrame(const Memory::CPacket& packet, Corsa::CMediaFrame& out)
{
    if (!packet.valid() || !packet.getExtraData() || packet.getExtraSize() < encoderRecordSize()) return false;
    const auto* info = static_cast<const Stream::MediaFrameInfo*>(packet.getExtraData());
    // Assigned only after the check, so a refused packet leaves out untouched; UTC is not set on
    // this path.
    out = Corsa::CMediaFrame(packet);
    out.setType(info->frameType);
    out.setPts(info->timeStamps[Stream::timeStampPts], 0);
    out.setSequence(static_cast<int32_t>(info->sequence));
    return true;
}

} // namespace Host
