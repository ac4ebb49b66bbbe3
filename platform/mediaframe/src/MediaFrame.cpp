#include "Stream/MediaFrame.h"

namespace Stream {

CMediaFrame::CMediaFrame(size_t capacity) : Memory::CPacket(capacity, sizeof(MediaFrameInfo))
{
    if (MediaFrameInfo* info = getInfo()) {
        info->firstPiece = 1;
        info->lastPiece = 1;
    }
}

bool CMediaFrame::setStreamType(int type)
{
    MediaFrameInfo* info = getInfo();
    if (!info)
        return false;
    info->streamType = type;
    return true;
}

bool CMediaFrame::setType(int type)
{
    MediaFrameInfo* info = getInfo();
    if (!info)
        return false;
    info->frameType = type;
    return true;
}

bool CMediaFrame::setSequence(uint32_t seq)
{
    MediaFrameInfo* info = getInfo();
    if (!info)
        return false;
    info->sequence = seq;
    return true;
}

bool CMediaFrame::setChannel(int channel)
{
    MediaFrameInfo* info = getInfo();
    if (!info)
        return false;
    info->channel = static_cast<int16_t>(channel);
    return true;
}

uint64_t CMediaFrame::getPts(int kind) const
{
    const MediaFrameInfo* info = getInfo();
    if (!info || kind < 0 || kind >= timeStampKinds)
        return 0;
    return info->timeStamps[kind];
}

bool CMediaFrame::setPts(uint64_t value, int kind)
{
    MediaFrameInfo* info = getInfo();
    if (!info || kind < 0 || kind >= timeStampKinds)
        return false;
    info->timeStamps[kind] = value;
    return true;
}

} // namespace Stream
