#include "Pliant/Pliant.h"

#include "Stream/MediaFrameInfo.h"

namespace Pliant {

uint32_t g_configDefault[8] = {0, 2000, 0, 0, 0, 0, 0, 0};

int mediaInfoToLevel(const Stream::MediaFrameInfo& info)
{
    if (info.kind == 'A' || info.frameType == 'A') return levelAudio;
    switch (info.frameType) {
    case 'I':
    case 'J':
    case 1:
    case 4:
        return levelKey;
    case 'P':
    case 'B':
    case 2:
        return levelPredicted;
    default:
        return levelOther;
    }
}

} // namespace Pliant
