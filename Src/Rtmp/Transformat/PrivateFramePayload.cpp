/*
 * Finds the payload between a private frame's header and trailer by checking the head first and
 * then taking both sizes off the frame's length.
 */
#include "Rtmp/Transformat/PrivateFramePayload.h"

#include "Corsa/OXFrame.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

int privateFramePayload(const void* owner, const uint8_t* buf, uint32_t len, uint32_t& payloadLen)
{
    if (!buf) {
        FLUMEN_LOG(logError, "[%p], args invalid buf is NULL \n", owner);
        return -1;
    }
    if (Corsa::COXFrame::CheckFrameHeadFlag(buf, len, true) != 0) {
        FLUMEN_LOG(logError, "[%p], have no stream head, len: %d \n", owner, static_cast<int>(len));
        return 0;
    }
    // The extension's length is a single byte of the header, so it adds at most 255.
    const uint32_t head = static_cast<uint32_t>(Corsa::OXLayout::headerSize) + buf[Corsa::OXLayout::offExtLength];
    // The trailer must fit behind the header as well.
    if (head + Corsa::OXLayout::trailerSize > len) {
        FLUMEN_LOG(logError, "[%p],  head_len: %d ,len: %d \n", owner, static_cast<int>(head), static_cast<int>(len));
        return 0;
    }
    // Cannot wrap, since the check above turned shorter frames away; a frame that just fits gives
    // a payload length of 0.
    payloadLen = len - head - static_cast<uint32_t>(Corsa::OXLayout::trailerSize);
    return static_cast<int>(head);
}

} // namespace Ostrel::Flumen
