#include "JTMediaCheck.h"

#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

IMediaCheck::~IMediaCheck() = default;

CJTMediaCheck::CJTMediaCheck() { FLUMEN_LOG(logInfo, "[%p], create CJTMediaCheck\n", static_cast<void*>(this)); }

CJTMediaCheck::~CJTMediaCheck() { FLUMEN_LOG(logInfo, "[%p], destroy CJTMediaCheck\n", static_cast<void*>(this)); }

int CJTMediaCheck::init(const void* config, int length)
{
    if (!config || length != relayPackConfigSize) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", static_cast<void*>(this));
        return -1;
    }
    JTPackConfig jt;
    std::memcpy(&jt, config, sizeof jt);
    m_channel = jt.logicChannel;
    FLUMEN_LOG(logInfo, "[%p], init success, channel: %d\n", static_cast<void*>(this), m_channel);
    return 0;
}

bool CJTMediaCheck::Check(int channelId)
{
    if (channelId == m_channel) return true;
    FLUMEN_LOG(logError, "[%p], check failed, channelId: %d, m_channel: %d\n", static_cast<void*>(this), channelId, m_channel);
    return false;
}

} // namespace Ostrel::Flumen
