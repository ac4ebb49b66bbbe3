#include "InterleaveFraming.h"

#include "Corsa/MediaFrame.h"

#include <memory>

namespace Corsa::Detail {

int writeInterleaveHead(uint8_t* out, int ch, size_t size, bool privateHead)
{
    out[0] = '$';
    out[1] = static_cast<uint8_t>(ch);
    if (size <= 0xFFFF && !privateHead) {
        out[2] = static_cast<uint8_t>(size >> 8);
        out[3] = static_cast<uint8_t>(size);
        return 4;
    }
    // Too long for the 16-bit form: the private stream's 32-bit length.
    out[2] = static_cast<uint8_t>(size >> 24);
    out[3] = static_cast<uint8_t>(size >> 16);
    out[4] = static_cast<uint8_t>(size >> 8);
    out[5] = static_cast<uint8_t>(size);
    return 6;
}

SendUnit unitOfFrame(const CMediaFrame& frame, SendUnit::Kind kind)
{
    SendUnit u;
    u.kind = kind;
    u.keyFrame = FrameType::isKey(frame.getType());
    u.level = frame.getLevel();
    auto keep = std::make_shared<CMediaFrame>(frame);
    const Stream::CMediaFrame& head = keep->getExtHead();
    if (head.valid() && head.size() > 0) u.segments.push_back({head.getBuffer(), head.size()});
    if (keep->size() > 0) u.segments.push_back({keep->getBuffer(), keep->size()});
    u.keep = std::move(keep);
    return u;
}

} // namespace Corsa::Detail
