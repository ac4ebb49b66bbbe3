#include "Corsa/IStreamSeparator.h"

#include "Corsa/PrintLog.h"

#include <cstdint>
#include <cstring>

namespace Corsa {

IStreamSeparator::IStreamSeparator() : IStreamSeparator(defaultBufLen, defaultFrameCapacity) {}

IStreamSeparator::IStreamSeparator(uint32_t initialLen, int initialFrames)
    : bufLen(initialLen), m_recvBuf(initialLen), m_frames(static_cast<size_t>(initialFrames))
{
    if (!m_recvBuf.valid())
        bufLen = 0;
    else
        m_recvBuf.resize(bufLen);
}

IStreamSeparator::~IStreamSeparator() = default;

uint8_t* IStreamSeparator::getBuffer(int& room)
{
    uint8_t* data = recvData();
    if (!data || recvLen >= bufLen) {
        room = 0;
        CORSA_LOG(logError, "[%p], StreamSeparator have not enough buffer(%u) to recv(%u)\n", static_cast<void*>(this),
                  recvLen, bufLen);
        return nullptr;
    }
    room = static_cast<int>(bufLen - recvLen);
    return data + recvLen;
}

IStreamSeparator::SeparatorFrame* IStreamSeparator::getFrames(int& count)
{
    count = m_pkt_num;
    return m_frames.data();
}

bool IStreamSeparator::isBufferEmpty() { return recvLen == 0; }

int IStreamSeparator::setDynMem(bool dynamic)
{
    m_dynMem = dynamic;
    return 0;
}

int IStreamSeparator::setMemSize(uint32_t size)
{
    // getBuffer reports the room as an int.
    if (size == 0 || size < recvLen || size > static_cast<uint32_t>(INT32_MAX))
        return -1;
    Memory::CPacket buffer(size);
    if (!buffer.valid())
        return -1;
    buffer.resize(size);
    if (recvLen > 0)
        std::memcpy(buffer.getBuffer(), recvData(), recvLen);
    m_recvBuf = buffer;
    bufLen = size;
    return 0;
}

int IStreamSeparator::setSeparateSize(uint32_t size)
{
    m_separateSize = size;
    return 0;
}

int IStreamSeparator::getStatisticalInfo(StatisticalInfo& info)
{
    info = m_statInfo.record();
    return 0;
}

bool IStreamSeparator::takeHeldBytes(IStreamSeparator& from)
{
    if (&from == this)
        return true;
    if (from.m_partial.frame.valid())
        return false;
    if (from.recvLen == 0)
        return true;
    // A separator that let its buffer go takes one the size of what it is given.
    if (bufLen == 0 && recvLen == 0 && IStreamSeparator::setMemSize(from.recvLen) < 0)
        return false;
    if (!recvData() || !from.recvData() || from.recvLen > bufLen - recvLen)
        return false;
    std::memcpy(recvData() + recvLen, from.recvData(), from.recvLen);
    recvLen += from.recvLen;
    from.recvLen = 0;
    return true;
}

void IStreamSeparator::releaseBuffer()
{
    m_recvBuf = Memory::CPacket();
    bufLen = 0;
    recvLen = 0;
}

void IStreamSeparator::consume(uint32_t n)
{
    if (n >= recvLen) {
        recvLen = 0;
        return;
    }
    std::memmove(recvData(), recvData() + n, recvLen - n);
    recvLen -= n;
}

} // namespace Corsa
