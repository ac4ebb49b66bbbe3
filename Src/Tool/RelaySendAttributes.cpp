#include "RelaySendAttributes.h"

#include "FlumenLog.h"
#include "Pliant/Pliant.h"
#include "Stream/MediaFrameInfo.h"

namespace Ostrel::Flumen {

Corsa::MediaFrameAttributes relaySendAttributes(const Corsa::CMediaFrame& frame, const void* owner)
{
    int level = frame.getLevel();
    if (level <= 0 && level != Corsa::levelKeep) {
        Stream::CMediaFrame under = frame.getPacket();
        const auto* info = static_cast<const Stream::MediaFrameInfo*>(under.getExtraData());
        if (info && under.getExtraSize() >= sizeof(Stream::MediaFrameInfo)) {
            level = Pliant::mediaInfoToLevel(*info);
        } else {
            FLUMEN_LOG(logWarn, "[%p], get frame info failed\n", owner);
            level = 0;
        }
    }
    Corsa::MediaFrameAttributes attr = frame.getAttributes();
    attr.level = level;
    return attr;
}

} // namespace Ostrel::Flumen
