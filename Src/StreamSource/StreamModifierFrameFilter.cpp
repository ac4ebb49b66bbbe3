#include "StreamSource/StreamModifierFrameFilter.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

bool isKeyVideoFrame(int t) { return t == 'I' || t == 'J' || t == 1 || t == 4; }

bool frameFilter(unsigned strategy, int t)
{
    switch (strategy) {
    case 0: return false;
    case 1: return isKeyVideoFrame(t);
    case 2: return isKeyVideoFrame(t) || t == 'A';
    case 3: return isKeyVideoFrame(t) || t == 'P' || t == 'B' || t == 2 || t == 'A';
    case 4: return t != 'P' && t != 'B' && t != 2;
    default:
        FLUMEN_LOG(logError, "User strategy Error, please check!\n");
        return false;
    }
}

} // namespace Ostrel::Flumen
