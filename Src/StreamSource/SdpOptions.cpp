#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"
#include "StreamSource/SdpImpl.h"

#include <cstring>
#include <mutex>

namespace Ostrel::Flumen {

namespace {

struct SdpOptionStore {
    std::mutex mutex;
    SdpOptionValues values;
};

SdpOptionStore& store()
{
    static SdpOptionStore s;
    return s;
}

// At most 7 characters of an 8-byte field, also when it lacks its zero.
std::string fieldText(const char (&field)[8]) { return std::string(field, strnlen(field, sizeof(field) - 1)); }

} // namespace

SdpOptionValues currentSdpOptions()
{
    std::lock_guard<std::mutex> lock(store().mutex);
    return store().values;
}

int CSdpMaker::setSdpOption(sdp_option option, void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "setSdpOption[%d] value is NULL\n", static_cast<int>(option));
        return -1;
    }
    std::lock_guard<std::mutex> lock(store().mutex);
    SdpOptionValues& v = store().values;
    switch (option) {
    case SdpOptionDewarp:
        v.dewarp = *static_cast<const uint8_t*>(value) != 0;
        return 0;
    case SdpOptionPayloadNames: {
        const auto* names = static_cast<const SdpPayloadNames*>(value);
        v.h264Payload = fieldText(names->names[0]);
        v.h265Payload = fieldText(names->names[1]);
        return 0;
    }
    case SdpOptionBackChannelAudio:
        v.backChannel = *static_cast<const SdpBackChannelAudio*>(value);
        return 0;
    case SdpOptionCustomEncrypt: {
        const auto* info = static_cast<const SdpSessionInfo*>(value);
        v.encryptAttrName = info->attrName;
        v.encryptAttrValue = info->attrValue;
        return 0;
    }
    }
    FLUMEN_LOG(logError, "option[%d] not supported!\n", static_cast<int>(option));
    return -1;
}

} // namespace Ostrel::Flumen
