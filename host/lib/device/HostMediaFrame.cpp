#include "device/HostMediaFrame.h"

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

} // namespace Host
