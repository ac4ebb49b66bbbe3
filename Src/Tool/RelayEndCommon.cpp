#include "RelayEndCommon.h"

#include "Corsa/MediaFrame.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

bool relayAddRef(std::atomic<int64_t>& ref, const void* owner)
{
    int64_t before = ref.load();
    do {
        if (before == 0) {
            FLUMEN_LOG(logError, "[%p], AddRef fail, m_ref is already 0 \n", owner);
            return false;
        }
    } while (!ref.compare_exchange_weak(before, before + 1));
    return true;
}

int64_t relayDelRef(std::atomic<int64_t>& ref, const void* owner)
{
    int64_t before = ref.load();
    do {
        if (before == 0) {
            FLUMEN_LOG(logError, "[%p], DelRef fail, m_ref is already 0 \n", owner);
            return 0;
        }
    } while (!ref.compare_exchange_weak(before, before - 1));
    return before;
}

int relayVrqLimit(int configured)
{
    if (configured < 0)
        return configured;
    if (configured < 1024 || configured > 16384)
        return 8192;
    return configured;
}

int relayChannelOfFrameType(int type)
{
    if (Corsa::FrameType::isVideo(type))
        return RelayChannel::video;
    if (type == Corsa::FrameType::audio)
        return RelayChannel::audio;
    if (type == Corsa::FrameType::secondChannel)
        return RelayChannel::second;
    return -1;
}

} // namespace Ostrel::Flumen
