#include "Rtsp/Client/ClientPushFrameCheck.h"

#include "Corsa/OXFrame.h"

#include <cstdint>

namespace Ostrel::Flumen {

const char* hostFrameFault(const Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || !frame.getBuffer() || frame.size() == 0)
        return "empty frame";
    const uint8_t* buffer = frame.getBuffer();
    const size_t size = frame.size();
    if (size < Corsa::OXLayout::headerSize)
        return "shorter than a frame header";
    if (size > UINT32_MAX)
        return "frame too large";
    Corsa::OXFrameHeader header;
    if (Corsa::COXFrame::ReadHeader(buffer, size, header) != 0)
        return "unreadable frame header";
    if (header.headerLength() > size)
        return "header extension past the frame's end";
    if (Corsa::COXFrame::CheckFrameHeadFlag(buffer, static_cast<uint32_t>(size), true) != 0)
        return "bad frame header mark or checksum";
    if (header.totalLength > size || header.totalLength < header.headerLength() + Corsa::OXLayout::trailerSize)
        return "frame length field does not match the frame";
    return nullptr;
}

} // namespace Ostrel::Flumen
