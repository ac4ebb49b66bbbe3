/*
 * Turns media packets into WebSocket frames on their way from the sender to the connection. Both
 * adapters work in two steps: put stores a packet under its index and get wraps it and hands it
 * out. The plain one keeps a single packet per index, while the fMP4 one keeps queues and can run
 * frames through a transformat first. A packet is removed only after it has been wrapped, so a
 * failed get leaves it in place.
 */
#include "Rtsp/Server/WebSocket/WebSocketMediaAdapter.h"

#include "FlumenLog.h"
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"

namespace Ostrel::Flumen {

int wrapInWebSocketFrame(const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out, const void* owner)
{
    // The old ext head goes on the wire before the payload, so it counts in the frame length. A
    // 4-byte head with 1000 payload bytes gives length 1004, header 82 7E 03 EC and a new ext head
    // of 8 bytes.
    const Stream::CMediaFrame& oldHead = in.getExtHead();
    const size_t oldLength = oldHead.valid() ? oldHead.size() : 0;
    const size_t room = oldLength + webSocketMaxServerHeader;
    Stream::CMediaFrame head(room);
    if (!head.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed, alloc size:%u \n", owner, static_cast<unsigned>(room));
        return -1;
    }
    uint8_t header[webSocketMaxServerHeader];
    head.append(header, writeServerFrameHeader(header, oldLength + in.size()));
    if (oldLength > 0) {
        head.append(oldHead.getBuffer(), oldLength);
    }
    // The copy comes first, as it brings the old ext head along and would overwrite the new one.
    out = in;
    out.setExtHead(head);
    return 0;
}

CWebSocketMediaAdapter::CWebSocketMediaAdapter()
{
    FLUMEN_LOG(logDebug, "[%p], CWebSocketMediaAdapter create ! \n", static_cast<void*>(this));
}

CWebSocketMediaAdapter::~CWebSocketMediaAdapter()
{
    FLUMEN_LOG(logInfo, "[%p], CWebSocketMediaAdapter destroy ! \n", static_cast<void*>(this));
}

int CWebSocketMediaAdapter::setParameter(Corsa::IMediaAdapterParameter*) { return 0; }

int CWebSocketMediaAdapter::put(int index, Corsa::CMediaFrame& frame)
{
    if (index < 0 || index > 0xFF) {
        FLUMEN_LOG(logError, "[%p], mediaIndex:%d invalid \n", static_cast<void*>(this), index);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    // A second put on the same index before a get replaces the waiting packet.
    m_slots[index] = frame;
    return 1;
}

int CWebSocketMediaAdapter::get(int index, Corsa::CMediaFrame& out)
{
    if (index < 0 || index > 0xFF) {
        FLUMEN_LOG(logError, "[%p], mediaIndex:%d invalid \n", static_cast<void*>(this), index);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    auto slot = m_slots.find(index);
    if (slot == m_slots.end()) {
        return -1;
    }
    if (wrapInWebSocketFrame(slot->second, out, this) < 0) {
        return -1;
    }
    m_slots.erase(slot);
    return 1;
}

CFmp4WebSocketMediaAdapter::CFmp4WebSocketMediaAdapter()
{
    FLUMEN_LOG(logInfo, "[%p], CFmp4WebSocketMediaAdapter create ! \n", static_cast<void*>(this));
}

CFmp4WebSocketMediaAdapter::~CFmp4WebSocketMediaAdapter()
{
    FLUMEN_LOG(logInfo, "[%p], CFmp4WebSocketMediaAdapter destroy ! \n", static_cast<void*>(this));
}

int CFmp4WebSocketMediaAdapter::setParameter(Corsa::IMediaAdapterParameter* param)
{
    // The cast gives null both for a null parameter and for one of another class, and either is
    // refused.
    auto* mine = dynamic_cast<CWebSocketAdapterParameter*>(param);
    if (mine == nullptr) {
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    switch (mine->getType()) {
    case CWebSocketAdapterParameter::typeFrameLevel:
        // get stamps this level on outgoing frames from now on; the initial -1 makes it leave the
        // level alone.
        m_frameLevel = 1;
        FLUMEN_LOG(logInfo, "[%p], setFrameLevel frameLevel[%d] \n", static_cast<void*>(this), m_frameLevel);
        return 0;
    case CWebSocketAdapterParameter::typeTransformat:
        // The adapter takes the transformat over with this address, since destroy() ends it.
        m_transformat = reinterpret_cast<Corsa::ITransformat*>(static_cast<uintptr_t>(mine->value()));
        FLUMEN_LOG(logInfo, "[%p], set fmp4Transformat [%p] \n", static_cast<void*>(this),
                   static_cast<void*>(m_transformat));
        return 0;
    default: return -1;
    }
}

int CFmp4WebSocketMediaAdapter::put(int index, Corsa::CMediaFrame& frame)
{
    if (index < 0 || index >= mediaSlots) {
        FLUMEN_LOG(logError, "[%p], mediaIndex:%d invalid \n", static_cast<void*>(this), index);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    const int type = frame.getType();
    // One flag serves all indexes: until a key frame arrives on some index, frames on every index
    // are refused, audio included.
    if (!m_started) {
        if (type != Corsa::FrameType::videoI && type != Corsa::FrameType::videoJ &&
            type != Corsa::FrameType::keyAlt1 && type != Corsa::FrameType::keyAlt4) {
            return -1;
        }
        m_started = true;
    }
    if (m_sliceMarking && Corsa::FrameType::isVideo(type)) {
        const uint64_t pts = frame.getPts(0);
        // With the interval at 200, a slice marked at pts 1000 leaves 1200 unmarked and marks
        // 1201. The last pts is shared by all indexes.
        if (m_lastSlicePts == 0 || pts > m_lastSlicePts + m_sliceInterval) {
            frame.setSlice(Corsa::sliceFirst, nullptr);
            m_lastSlicePts = pts;
        }
    }
    std::deque<Corsa::CMediaFrame>& queue = m_queues[index];
    if (m_transformat == nullptr) {
        queue.push_back(frame);
        return 1;
    }
    // A frame that yields no output yet still returns 1; the queue then stays as it was and get
    // may find it empty.
    if (m_transformat->putPacket(index, frame) == Corsa::ITransformat::putOutputPending) {
        // Bounded: a faulty transformat must not hold the sending thread.
        Corsa::CMediaFrame packet;
        for (int n = 0; n < maxPacketsPerPut && m_transformat->getPacket(index, packet) == 0; ++n) {
            // This writes to the caller's own frame, so its data type changes with each packet
            // fetched.
            frame.setDataType(packet.getDataType());
            m_transformat->setFrameInfo(frame, packet);
            queue.push_back(packet);
            // A fresh frame keeps the next getPacket from being given the one just queued.
            packet = Corsa::CMediaFrame();
        }
    }
    return 1;
}

int CFmp4WebSocketMediaAdapter::get(int index, Corsa::CMediaFrame& out)
{
    if (index < 0 || index >= mediaSlots) {
        FLUMEN_LOG(logError, "[%p], mediaIndex:%d invalid \n", static_cast<void*>(this), index);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    std::deque<Corsa::CMediaFrame>& queue = m_queues[index];
    if (queue.empty()) {
        return -1;
    }
    if (wrapInWebSocketFrame(queue.front(), out, this) < 0) {
        return -1;
    }
    if (m_frameLevel >= 0) {
        out.setLevel(m_frameLevel);
    }
    queue.pop_front();
    return 1;
}

void CFmp4WebSocketMediaAdapter::destroy()
{
    Corsa::ITransformat* transformat = nullptr;
    {
        // The pointer is taken out under the lock but the transformat is ended outside it. The
        // guard must also be gone before the delete, as the mutex is a member.
        Fundus::CGuard guard(m_mutex);
        transformat = m_transformat;
        m_transformat = nullptr;
    }
    if (transformat != nullptr) {
        transformat->destroy();
    }
    delete this;
}

} // namespace Ostrel::Flumen
