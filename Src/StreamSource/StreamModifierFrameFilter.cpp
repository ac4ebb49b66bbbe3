#include "StreamSource/StreamModifierFrameFilter.h"

#include "Corsa/Crypto/AesEncrypt.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

bool isKeyVideoFrame(int t) { return Corsa::FrameType::isKey(t); }

bool frameFilter(unsigned strategy, int t)
{
    if (strategy > Corsa::selectAllButInterFrames) {
        FLUMEN_LOG(logError, "User strategy Error, please check!\n");
        return false;
    }
    return Corsa::CAESEncrypt::frameSelected(strategy, t);
}

} // namespace Ostrel::Flumen
