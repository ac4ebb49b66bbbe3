/*
 * Manages the receive buffer and the frame list that a stream separator works on. getBuffer hands
 * out the free tail after the recvLen bytes already held, and consume drops bytes from the front
 * once they are used. The code relies on recvLen never exceeding bufLen. Buffer and list can grow
 * on demand, and releaseIdleState gives both back when nothing is held.
 */
#include "Corsa/IStreamSeparator.h"

#include "Corsa/PrintLog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Corsa {

IStreamSeparator::IStreamSeparator() : IStreamSeparator(defaultBufLen, defaultFrameCapacity) {}

IStreamSeparator::IStreamSeparator(uint32_t initialLen, int initialFrames)
    : bufLen(initialLen), m_recvBuf(initialLen), m_frames(static_cast<size_t>(initialFrames))
{
    // bufLen 0 marks a missing buffer, so getBuffer then reports no room.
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

// Refuses a size below recvLen, so no received byte is lost. The new buffer is allocated before
// the old one is replaced, so a failure leaves everything as it was. After success, pointers from
// getBuffer are out of date.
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
    // A partly built frame has bytes outside the receive buffer, and moving the buffer alone would
    // tear the stream apart.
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

bool IStreamSeparator::growBuffer(uint32_t startLen, uint32_t limit)
{
    if (bufLen >= limit)
        return false;
    // Doubles up to the limit: with startLen 4096 and limit 10000 the sizes run 4096, 8192, 10000,
    // then the call fails.
    const uint32_t next = bufLen < startLen ? startLen : std::min(limit, bufLen * 2);
    return IStreamSeparator::setMemSize(next) == 0;
}

bool IStreamSeparator::releaseIdleState()
{
    if (recvLen != 0 || m_partial.frame.valid())
        return false;
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<SeparatorFrame>().swap(m_frames);
    m_pkt_num = 0;
    releaseBuffer();
    return true;
}

bool IStreamSeparator::roomForFrame(int initialFrames)
{
    if (m_pkt_num < static_cast<int>(m_frames.size()))
        return true;
    if (m_pkt_num >= m_pkt_capacity)
        return false;
    // With initialFrames 4 and a capacity of 10 the list grows to 4, 8, then 10. initialFrames
    // must be above zero or an empty list gets no slot. Resizing can move the list, so pointers
    // from getFrames must be fetched again.
    const int next = std::min(m_pkt_capacity, std::max(initialFrames, 2 * m_pkt_num));
    m_frames.resize(static_cast<size_t>(next));
    return true;
}

size_t IStreamSeparator::heldMemory() const
{
    size_t n = bufLen + m_frames.capacity() * sizeof(SeparatorFrame);
    // Covers slots past m_pkt_num too, as they may still hold a frame's memory.
    for (const SeparatorFrame& f : m_frames)
        if (f.frame.valid())
            n += f.frame.capacity();
    return n;
}

void IStreamSeparator::consume(uint32_t n)
{
    if (n >= recvLen) {
        recvLen = 0;
        return;
    }
    // Source and target overlap, hence memmove.
    std::memmove(recvData(), recvData() + n, recvLen - n);
    recvLen -= n;
}

} // namespace Corsa
