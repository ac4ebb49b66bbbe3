// The setConfig options both RTMP clients take in the same way.
#include "Rtmp/Client/RtmpClientImpl.h"

#include <cstring>

namespace Ostrel::Flumen {

static_assert(RtmpPullClientConfig::caFile == RtmpPushClientConfig::caFile);
static_assert(RtmpPullClientConfig::noVerify == RtmpPushClientConfig::noVerify);

int CRtmpClientImpl::applyOption(const SettingRows::Row* rows, size_t count, void* owner, int keepAliveId, int id,
                                 const void* value, int length)
{
    if (!value || length < 0) {
        FLUMEN_LOG(logError, "[%p], invalid args, opt:%p, optLen:%d \n", owner, value, length);
        return -1;
    }
    if (id == RtmpPullClientConfig::caFile) {
        // A text of its own length, cut at a NUL inside it.
        if (length == 0 || length > rtmpClientMaxCaFile) {
            FLUMEN_LOG(logError, "[%p], invalid optLen:%d, need 1 to %d bytes!\n", owner, length, rtmpClientMaxCaFile);
            return -1;
        }
        const char* text = static_cast<const char*>(value);
        setCaFile(std::string(text, strnlen(text, static_cast<size_t>(length))));
        return 0;
    }
    const SettingRows::Verdict verdict =
        SettingRows::take({owner, logError, false}, rows, count, id, owner, value, length);
    if (verdict != SettingRows::Verdict::toOwner)
        return verdict == SettingRows::Verdict::stored ? 0 : -1;
    if (id == keepAliveId) {
        int seconds = 0;
        std::memcpy(&seconds, value, sizeof seconds);
        setKeepAliveSeconds(seconds < 2 ? defaultKeepAliveSeconds : seconds);
        return 0;
    }
    if (id == RtmpPullClientConfig::noVerify) {
        setNoVerify(*static_cast<const uint8_t*>(value) != 0);
        if (m_noVerify)
            FLUMEN_LOG(logWarn, "[%p], rtmps certificate check off \n", owner);
        return 0;
    }
    return 1;
}

} // namespace Ostrel::Flumen
