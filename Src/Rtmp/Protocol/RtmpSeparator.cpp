#include "Rtmp/Protocol/RtmpSeparator.h"

#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpBytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

void writeFlvTimestamp(uint8_t* tag, uint32_t ts)
{
    writeBe24(tag + 4, ts & 0xFFFFFF);
    tag[7] = static_cast<uint8_t>(ts >> 24);
}

uint32_t readFlvTimestamp(const uint8_t* tag) { return readBe24(tag + 4) | (uint32_t(tag[7]) << 24); }

bool isMediaMessage(uint8_t type)
{
    return type == RtmpMessageType::audio || type == RtmpMessageType::video || type == RtmpMessageType::aggregate;
}

} // namespace

CRtmpSeparator::CRtmpSeparator() : IStreamSeparator(initialReceiveBuffer, initialFrames) {}

void CRtmpSeparator::releaseWhenIdle()
{
    // A publisher's buffer stays: its next read fills it again at once.
    if (!m_mediaSeen)
        releaseIdleState();
}

RtmpInChannel* CRtmpSeparator::inChannel(uint32_t id)
{
    if (id >= rtmpChannelCount)
        return nullptr;
    for (auto& c : m_channels)
        if (c->id == id)
            return c.get();
    std::unique_ptr<RtmpInChannel> made(new (std::nothrow) RtmpInChannel());
    if (!made)
        return nullptr;
    made->id = id;
    m_channels.push_back(std::move(made));
    return m_channels.back().get();
}

CRtmpSeparator::~CRtmpSeparator()
{
    if (m_shared) m_shared->give(m_assemblyBytes, m_streaming);
}

void CRtmpSeparator::setLimits(const RtmpMessageLimits& limits, std::shared_ptr<CRtmpHeldBytes> shared)
{
    m_limits = limits;
    // Bytes already held stay counted where they were taken.
    if (m_assemblyBytes == 0)
        m_shared = std::move(shared);
    else
        FLUMEN_LOG(logError, "[%p], %llu bytes held, the shared count stays \n", static_cast<void*>(this),
                   static_cast<unsigned long long>(m_assemblyBytes));
}

void CRtmpSeparator::streamStarted()
{
    if (m_streaming) return;
    m_streaming = true;
    if (m_shared) m_shared->promote(m_assemblyBytes);
}

uint32_t CRtmpSeparator::left(const uint8_t* cursor) const
{
    return static_cast<uint32_t>(recvData() + recvLen - cursor);
}

uint8_t* CRtmpSeparator::getBuffer(int& room)
{
    if (!recvData() || recvLen >= bufLen)
        growBuffer(initialReceiveBuffer, m_receiveLimit);
    uint8_t* data = recvData();
    if (!data || recvLen >= bufLen) {
        room = 0;
        FLUMEN_LOG(logError, "[%p], CRtmpSeparator have no enough buffer(%u) to recv(%u)\n",
                   static_cast<void*>(this), recvLen, bufLen);
        return nullptr;
    }
    uint32_t free = bufLen - recvLen;
    // Before media flows each read stays within one chunk, so the handshake
    // and the first commands are cut as they come.
    if (!m_mediaSeen)
        free = std::min(free, m_inboundChunkSize);
    room = static_cast<int>(free);
    return data + recvLen;
}

int CRtmpSeparator::separate(unsigned n)
{
    recvLen = std::min<uint32_t>(recvLen + n, bufLen);
    m_statInfo.recvBytes += n;
    if (!m_receivedProc.empty())
        m_receivedProc(n);
    for (int i = 0; i < m_pkt_num && i < static_cast<int>(m_frames.size()); ++i) {
        m_frames[static_cast<size_t>(i)].frame.reset();
        m_frames[static_cast<size_t>(i)].tag = 0;
        m_frames[static_cast<size_t>(i)].length = 0;
    }
    m_pkt_num = 0;
    const uint8_t* cursor = recvData();
    if (!cursor) {
        FLUMEN_LOG(logError, "[%p], recv_ptr invalid\n", static_cast<void*>(this));
        return -1;
    }
    int result = get_packet(cursor);
    if (result < 0)
        return result;
    consume(static_cast<uint32_t>(cursor - recvData()));
    m_statInfo.frames += static_cast<uint64_t>(m_pkt_num);
    return m_pkt_num;
}

bool CRtmpSeparator::emit(const Corsa::CMediaFrame& frame, int tag)
{
    if (m_pkt_num >= m_pkt_capacity && ExpandSeparatorFrame() != 0)
        return false;
    if (!roomForFrame(initialFrames))
        return false;
    auto& entry = m_frames[static_cast<size_t>(m_pkt_num)];
    entry.frame = frame;
    entry.tag = tag;
    entry.length = static_cast<int>(frame.size());
    ++m_pkt_num;
    return true;
}

int CRtmpSeparator::get_packet(const uint8_t*& cursor)
{
    while (m_pkt_num < m_pkt_capacity && left(cursor) > 0) {
        if (m_handsharkstatus == firstBlock || m_handsharkstatus == secondBlock) {
            const uint32_t size = m_handsharkstatus == firstBlock ? firstBlockSize : secondBlockSize;
            if (left(cursor) < size)
                break;
            Corsa::CMediaFrame block(size);
            if (!block.valid() || !block.append(cursor, size)) {
                FLUMEN_LOG(logError, "[%p], packet malloc failed \n", static_cast<void*>(this));
                return -1;
            }
            emit(block, RtmpFrameTag::other);
            cursor += size;
            ++m_handsharkstatus;
        } else if (m_handsharkstatus == chunks) {
            int r = ProcessBytes(cursor);
            if (r < 0) {
                FLUMEN_LOG(logError, "[%p], ProcessBytes error \n", static_cast<void*>(this));
                return -1;
            }
            if (r == 0)
                break;
        } else {
            FLUMEN_LOG(logError, "[%p], Invaild m_handsharkstatus:%d \n", static_cast<void*>(this),
                       m_handsharkstatus);
            return -1;
        }
    }
    return m_pkt_num;
}

int CRtmpSeparator::ParseBasicHead(const uint8_t*& cursor)
{
    if (!cursor) {
        FLUMEN_LOG(logError, "[%p], args invalid, buffer: %p \n", static_cast<void*>(this),
                   static_cast<const void*>(cursor));
        return headError;
    }
    const uint32_t avail = left(cursor);
    if (avail < 1) {
        FLUMEN_LOG(logError, "[%p], basic head not enough data \n", static_cast<void*>(this));
        return headMoreData;
    }
    const uint8_t low = cursor[0] & 0x3F;
    const uint8_t fmt = cursor[0] >> 6;
    uint32_t id = low;
    uint32_t used = 1;
    if (low == RtmpBasicHeader::twoByteForm) {
        if (avail < 2) {
            FLUMEN_LOG(logError, "[%p], basic head not enough data \n", static_cast<void*>(this));
            return headMoreData;
        }
        id = uint32_t(cursor[1]) + 64;
        used = 2;
    } else if (low == RtmpBasicHeader::threeByteForm) {
        FLUMEN_LOG(logError, "[%p], server doesn't support channel ids bigger than 319 \n", static_cast<void*>(this));
        return headError;
    }
    RtmpInChannel* channel = inChannel(id);
    if (!channel)
        return headError;
    cursor += used;
    channel->format = fmt;
    m_currentChannel = static_cast<int>(id);
    return headParsed;
}

int CRtmpSeparator::ParseMessageHead(const uint8_t*& cursor, RtmpInChannel& channel)
{
    uint32_t avail = left(cursor);
    if (channel.header.Read(channel.id, channel.format, cursor, avail) != 0) {
        FLUMEN_LOG(logError, "[%p], unable to read header", static_cast<void*>(this));
        return headError;
    }
    if (!channel.header.readCompleted)
        return headMoreData;
    channel.headerParsed = 1;
    if (channel.format != RtmpHeaderFormat::HT_CONTINUATION && channel.received != 0) {
        // A new message header before the last one was complete: that
        // message can never be finished, and its frame was sized for it.
        FLUMEN_LOG(logWarn, "[%p], chunk stream %u: new header with %u of %u bytes received, partial message dropped\n",
                   static_cast<void*>(this), channel.id, channel.received, static_cast<unsigned>(channel.header.messageLength));
        dropAssembly(channel);
        channel.received = 0;
    }
    // The announced length is judged before a byte of the message is kept.
    const uint8_t type = static_cast<uint8_t>(channel.header.messageType);
    const uint32_t cap = m_limits.capFor(isMediaMessage(type));
    if (channel.received == 0 && channel.header.messageLength > cap) {
        FLUMEN_LOG(logError, "[%p], chunk stream %u: message type %u of %u bytes, cap %u \n", static_cast<void*>(this),
                   channel.id, static_cast<unsigned>(type), static_cast<unsigned>(channel.header.messageLength), cap);
        return headError;
    }
    switch (channel.format) {
    case RtmpHeaderFormat::HT_FULL:
        channel.absoluteTimestamp = channel.header.timestamp;
        break;
    case RtmpHeaderFormat::HT_SAME_STREAM:
    case RtmpHeaderFormat::HT_SAME_LENGTH_AND_STREAM:
        channel.absoluteTimestamp += channel.header.timestamp;
        break;
    case RtmpHeaderFormat::HT_CONTINUATION:
        if (channel.received == 0)
            channel.absoluteTimestamp += channel.header.timestamp;
        break;
    default:
        FLUMEN_LOG(logError, "[%p], Invalid header format: %d \n", static_cast<void*>(this), channel.format);
        return headError;
    }
    return headParsed;
}

bool CRtmpSeparator::startAssembly(RtmpInChannel& channel, size_t capacity)
{
    const uint64_t mostHere = m_limits.perConnection();
    if (m_assemblyBytes + capacity > mostHere) {
        FLUMEN_LOG(logError, "[%p], unfinished messages would hold %llu bytes, limit %llu \n",
                   static_cast<void*>(this), static_cast<unsigned long long>(m_assemblyBytes + capacity),
                   static_cast<unsigned long long>(mostHere));
        return false;
    }
    if (m_shared && !m_shared->take(capacity, m_streaming)) {
        FLUMEN_LOG(logError, "[%p], the server's unfinished messages hold %llu of %llu bytes%s, %zu more refused \n",
                   static_cast<void*>(this), static_cast<unsigned long long>(m_shared->held()),
                   static_cast<unsigned long long>(m_shared->limit()),
                   m_streaming ? "" : " (half for connections not yet streaming)", capacity);
        return false;
    }
    if (!channel.frame.alloc(std::min(capacity, firstAssemblyBytes))) {
        channel.frame.reset();
        if (m_shared) m_shared->give(capacity, m_streaming);
        return false;
    }
    channel.reserved = capacity;
    m_assemblyBytes += capacity;
    return true;
}

// The frame leaves the channel (emitted or dropped): its bytes no longer
// count against the budget.
void CRtmpSeparator::dropAssembly(RtmpInChannel& channel)
{
    const uint64_t released = std::min<uint64_t>(m_assemblyBytes, channel.reserved);
    m_assemblyBytes -= released;
    if (m_shared) m_shared->give(released, m_streaming);
    channel.reserved = 0;
    channel.frame.reset();
}

// Appends within the message's length, growing its storage as needed.
bool CRtmpSeparator::appendToAssembly(RtmpInChannel& channel, const void* bytes, size_t n)
{
    Corsa::CMediaFrame& frame = channel.frame;
    const size_t needed = frame.size() + n;
    if (needed > channel.reserved)
        return false;
    if (needed > frame.capacity()) {
        Corsa::CMediaFrame larger;
        if (!larger.alloc(std::min(channel.reserved, std::max(needed, frame.capacity() * 2))) ||
            !larger.append(frame.getBuffer(), frame.size()))
            return false;
        frame = larger;
    }
    return frame.append(bytes, n);
}

size_t CRtmpSeparator::assemblyStorage() const
{
    size_t held = 0;
    for (const auto& channel : m_channels)
        if (channel->frame.valid())
            held += channel->frame.capacity();
    return held;
}

int CRtmpSeparator::ProcessBytes(const uint8_t*& cursor)
{
    if (m_currentChannel < 0) {
        if (left(cursor) < 1) {
            FLUMEN_LOG(logError, "[%p], chunk not enough data \n", static_cast<void*>(this));
            return 0;
        }
        int r = ParseBasicHead(cursor);
        if (r != headParsed)
            return r;
    }
    if (m_currentChannel >= static_cast<int>(rtmpChannelCount)) {
        FLUMEN_LOG(logError, "[%p], server doesn't support channel ids bigger than 319, head_chunkstreamid:%d \n",
                   static_cast<void*>(this), m_currentChannel);
        return -1;
    }
    RtmpInChannel* current = inChannel(static_cast<uint32_t>(m_currentChannel));
    if (!current)
        return -1;
    RtmpInChannel& channel = *current;
    if (!channel.headerParsed) {
        int r = ParseMessageHead(cursor, channel);
        if (r != headParsed)
            return r;
    }
    const uint32_t length = channel.header.messageLength;
    const uint32_t payload = std::min(length - std::min(length, channel.received), m_inboundChunkSize);
    if (left(cursor) < payload) {
        // What is left of the buffer after this call starts at the payload,
        // so a payload larger than the whole buffer can never arrive.
        if (payload > m_receiveLimit) {
            FLUMEN_LOG(logError, "[%p], chunk payload %u cannot fit the receive buffer %u \n",
                       static_cast<void*>(this), payload, m_receiveLimit);
            return -1;
        }
        return 0;
    }
    channel.headerParsed = 0;
    m_currentChannel = -1;
    const uint8_t type = static_cast<uint8_t>(channel.header.messageType);

    if (type == RtmpMessageType::aggregate) {
        if (ProcessAggregateMsg(channel, cursor, payload) != 0) {
            FLUMEN_LOG(logError, "[%p], ProcessAggregateMsg failed\n", static_cast<void*>(this));
            return -1;
        }
        return 1;
    }
    const bool media = type == RtmpMessageType::audio || type == RtmpMessageType::video;
    if (media) {
        m_mediaSeen = true;
        if (length == 0)
            return 1;
    }
    if (!channel.frame.valid()) {
        const size_t headSize = media ? flvTagHeaderSize : sizeof(RtmpFrameHead);
        if (!startAssembly(channel, size_t(length) + headSize)) {
            FLUMEN_LOG(logError, "[%p], packet malloc failed \n", static_cast<void*>(this));
            return -1;
        }
        if (media) {
            uint8_t tag[flvTagHeaderSize] = {};
            tag[0] = type;
            writeBe24(tag + 1, length);
            writeFlvTimestamp(tag, channel.absoluteTimestamp);
            appendToAssembly(channel, tag, sizeof tag);
        } else {
            RtmpFrameHead head{};
            head.format = channel.format;
            head.chunkStreamId = channel.id;
            head.timestamp = channel.header.timestamp;
            head.messageLength = length;
            head.messageType = type;
            head.messageStreamId = channel.header.messageStreamId;
            head.isAbsolute = channel.format == RtmpHeaderFormat::HT_FULL;
            appendToAssembly(channel, &head, sizeof head);
        }
    }
    if (!appendToAssembly(channel, cursor, payload)) {
        FLUMEN_LOG(logError, "[%p], stream error \n", static_cast<void*>(this));
        return -1;
    }
    cursor += payload;
    channel.received += payload;
    if (channel.received >= length) {
        channel.received = 0;
        Corsa::CMediaFrame done = channel.frame;
        dropAssembly(channel);
        int tag = type == RtmpMessageType::video ? RtmpFrameTag::video
                  : type == RtmpMessageType::audio ? RtmpFrameTag::audio
                                                   : RtmpFrameTag::other;
        if (!emit(done, tag))
            return -1;
    }
    return 1;
}

int CRtmpSeparator::ProcessAggregateMsg(RtmpInChannel& channel, const uint8_t*& cursor, uint32_t length)
{
    if (!cursor) {
        FLUMEN_LOG(logError, "[%p], args invalid, buffer: %p \n", static_cast<void*>(this),
                   static_cast<const void*>(cursor));
        return -1;
    }
    const uint32_t messageLength = channel.header.messageLength;
    const uint8_t* p = cursor;
    uint32_t rest = length;
    if (channel.received == 0) {
        if (messageLength < flvTagHeaderSize || rest < flvTagHeaderSize) {
            FLUMEN_LOG(logError, "[%p], error data size:%u \n", static_cast<void*>(this), messageLength);
            return -1;
        }
        channel.aggregateOffset = channel.absoluteTimestamp - readFlvTimestamp(p);
        dropAssembly(channel);
    }
    while (rest > 0) {
        Corsa::CMediaFrame& f = channel.frame;
        if (!f.valid() || f.size() < flvTagHeaderSize) {
            // Collect the sub-message's tag header first; its size decides
            // the frame.
            uint8_t head[flvTagHeaderSize];
            uint32_t have = f.valid() ? static_cast<uint32_t>(f.size()) : 0;
            if (have)
                std::memcpy(head, f.getBuffer(), have);
            uint32_t take = std::min(flvTagHeaderSize - have, rest);
            std::memcpy(head + have, p, take);
            p += take;
            rest -= take;
            have += take;
            dropAssembly(channel);
            const uint32_t full = have < flvTagHeaderSize ? flvTagHeaderSize : readBe24(head + 1) + 15;
            if (full > messageLength) {
                FLUMEN_LOG(logError, "[%p], error data size:%u \n", static_cast<void*>(this), messageLength);
                return -1;
            }
            if (!startAssembly(channel, full)) {
                FLUMEN_LOG(logError, "[%p], packet malloc failed, frameLen:%u\n", static_cast<void*>(this), full);
                return -1;
            }
            appendToAssembly(channel, head, have);
            if (have < flvTagHeaderSize)
                break;
        }
        const uint32_t full = readBe24(f.getBuffer() + 1) + 15;
        if (f.size() > full) {
            FLUMEN_LOG(logError, "[%p], stream error \n", static_cast<void*>(this));
            return -1;
        }
        const uint32_t take = std::min(full - static_cast<uint32_t>(f.size()), rest);
        if (!appendToAssembly(channel, p, take)) {
            FLUMEN_LOG(logError, "[%p], packet malloc failed, frameLen:%u\n", static_cast<void*>(this), full);
            return -1;
        }
        p += take;
        rest -= take;
        if (f.size() == full) {
            uint8_t* tag = f.getBuffer();
            if (tag[0] == RtmpMessageType::audio || tag[0] == RtmpMessageType::video) {
                if (channel.aggregateOffset != 0)
                    writeFlvTimestamp(tag, readFlvTimestamp(tag) + channel.aggregateOffset);
                Corsa::CMediaFrame done = f;
                done.setSize(full - 4);
                int mediaTag = tag[0] == RtmpMessageType::video ? RtmpFrameTag::video : RtmpFrameTag::audio;
                dropAssembly(channel);
                if (!emit(done, mediaTag)) {
                    FLUMEN_LOG(logError, "[%p], ExpandSeparatorFrame failed\n", static_cast<void*>(this));
                    return -1;
                }
            } else {
                FLUMEN_LOG(logWarn, "[%p], unsupport media type:%02x \n", static_cast<void*>(this), tag[0]);
                dropAssembly(channel);
            }
        }
    }
    cursor += length;
    channel.received += length;
    if (channel.received >= messageLength) {
        channel.received = 0;
        // A sub-message cut off by the end of the aggregate is never finished.
        dropAssembly(channel);
    }
    return 0;
}

int CRtmpSeparator::ExpandSeparatorFrame()
{
    const int capacity = m_pkt_capacity + 32;
    if (capacity <= 0) {
        FLUMEN_LOG(logError, "[%p], invalid packet_size:%d", static_cast<void*>(this), capacity);
        return -1;
    }
    if (m_pkt_num > m_pkt_capacity) {
        FLUMEN_LOG(logError, "[%p], Expand Separator Frame num:%d failed, m_pkt_num:%d\n", static_cast<void*>(this),
                   capacity, m_pkt_num);
        return -1;
    }
    m_frames.resize(static_cast<size_t>(capacity));
    m_pkt_capacity = capacity;
    FLUMEN_LOG(logInfo, "[%p], Expand Frame num to %d\n", static_cast<void*>(this), capacity);
    return 0;
}

void CRtmpSeparator::SetChunkSize(const uint32_t& size)
{
    m_inboundChunkSize = size;
    FLUMEN_LOG(logInfo, "[%p], inboundChunkSize:%u \n", static_cast<void*>(this), size);
    const uint32_t wanted = std::min<uint32_t>(size, 0x3FFFF);
    // The buffer grows to the limit as chunks fill it.
    if (wanted <= m_receiveLimit)
        return;
    const uint32_t capacity = ((wanted >> 15) + 1) << 15;
    m_receiveLimit = std::max(m_receiveLimit, capacity);
    if (recvLen > capacity) {
        FLUMEN_LOG(logError, "[%p], invalid recvd len:%u, recv buf:%u\n", static_cast<void*>(this), recvLen,
                   capacity);
        return;
    }
    if (setMemSize(capacity) != 0) {
        FLUMEN_LOG(logError, "[%p], Expand recvBuf:%u failed\n", static_cast<void*>(this), capacity);
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], Expand recvBuf to:%u , recv_len:%u\n", static_cast<void*>(this), capacity, recvLen);
}

} // namespace Ostrel::Flumen
