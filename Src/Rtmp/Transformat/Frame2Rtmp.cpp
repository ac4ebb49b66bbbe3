#include "Rtmp/Transformat/Frame2Rtmp.h"

#include "Corsa/MediaFrame.h"
#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpBytes.h"
#include "Rtmp/Protocol/RtmpDefs.h"

#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr int audioSlot = 0;
constexpr int videoSlot = 1;
constexpr uint32_t extendedTimestamp = 0xFFFFFF;

uint32_t basicHeader(uint8_t* p, uint8_t format, int id)
{
    const uint8_t bits = static_cast<uint8_t>(format << 6);
    if (id < 64) {
        p[0] = static_cast<uint8_t>(bits | id);
        return 1;
    }
    if (id < 320) {
        p[0] = bits;
        p[1] = static_cast<uint8_t>(id - 64);
        return 2;
    }
    p[0] = static_cast<uint8_t>(bits | 1);
    p[1] = static_cast<uint8_t>((id - 64) & 0xFF);
    p[2] = static_cast<uint8_t>((id - 64) >> 8);
    return 3;
}

// Tag headers and length prefixes are a few bytes each: fixed-size moves
// instead of a library call per piece. n is at most 8.
inline void copySmall(uint8_t* p, const uint8_t* s, uint32_t n)
{
    if (n >= 4) {
        uint32_t head = 0;
        uint32_t tail = 0;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(p, &head, 4);
        std::memcpy(p + n - 4, &tail, 4);
    } else if (n) {
        p[0] = s[0];
        p[n / 2] = s[n / 2];
        p[n - 1] = s[n - 1];
    }
}

} // namespace

uint32_t RtmpChunkNode::size() const
{
    uint32_t total = headerLength + startLength + tagHeaderLength;
    for (uint32_t i = 0; i < pieceCount; ++i)
        total += pieces[i].length;
    return total;
}

int RtmpChunkNode::makebuf(uint8_t* out, uint32_t room, uint32_t& written) const
{
    if (!out)
        return -1;
    if (kind < RtmpChunkKind::sequenceHeader || kind > RtmpChunkKind::audio)
        return -5;
    if (headerLength + startLength + tagHeaderLength > room)
        return -2;
    uint8_t* p = out;
    // With room for the whole array the fixed-size copy is a few moves;
    // the bytes past the header are overwritten by the body.
    if (room >= sizeof header)
        std::memcpy(p, header, sizeof header);
    else
        std::memcpy(p, header, headerLength);
    p += headerLength;
    if (startLength)
        std::memcpy(p, start, startLength);
    p += startLength;
    if (tagHeaderLength <= 8)
        copySmall(p, tagHeader, tagHeaderLength);
    else
        std::memcpy(p, tagHeader, tagHeaderLength);
    p += tagHeaderLength;
    for (uint32_t i = 0; i < pieceCount; ++i) {
        const RtmpChunkPiece& piece = pieces[i];
        if (static_cast<uint32_t>(p - out) + piece.length > room)
            return -3;
        if (kind == RtmpChunkKind::video) {
            const auto* unit = static_cast<const FlvNalUnit*>(piece.data);
            if (!unit || !unit->data)
                return -4;
            uint32_t at = piece.offset;
            uint32_t left = piece.length;
            if (at < sizeof unit->length) {
                const uint32_t n = std::min<uint32_t>(sizeof unit->length - at, left);
                copySmall(p, unit->length + at, n);
                p += n;
                at += n;
                left -= n;
            }
            std::memcpy(p, unit->data + (at - sizeof unit->length), left);
            p += left;
        } else {
            std::memcpy(p, static_cast<const uint8_t*>(piece.data) + piece.offset, piece.length);
            p += piece.length;
        }
    }
    written = static_cast<uint32_t>(p - out);
    return 0;
}

CFrame2Rtmp::CFrame2Rtmp() : m_nodes(initialNodes) {}

void CFrame2Rtmp::SetAbsoluteTime(uint64_t time, bool absoluteMode)
{
    FLUMEN_LOG(logDebug, "[%p], CFrame2Rtmp SetAbsoluteTime :%llu, absoluteTsEnable:%d \n", static_cast<void*>(this),
               static_cast<unsigned long long>(time), absoluteMode ? 1 : 0);
    m_absoluteTime = time;
    m_absoluteMode = absoluteMode;
}

void CFrame2Rtmp::SetERtmp(bool enable)
{
    m_eRtmp = enable;
    FLUMEN_LOG(logInfo, "[%p], m_use_ertmp %d \n", static_cast<void*>(this), enable ? 1 : 0);
}

int CFrame2Rtmp::PutFrame(const uint8_t* payload, uint32_t len, uint64_t ts, int frameType, int start,
                          uint32_t sampleRate, uint32_t codec)
{
    m_packet = RtmpPacket{};
    m_audio = Flv_Audio_Packet{};
    m_video.clearFrame();
    clearList();
    if (!payload) {
        FLUMEN_LOG(logError, "[%p], args invalid, buf is null \n", static_cast<void*>(this));
        return -1;
    }
    m_packet.start = start ? 1 : 0;
    m_packet.timestamp = ts;
    // A frame that fails part-way leaves nothing to collect: a sequence
    // header alone, or the first chunks of a message, would corrupt the
    // peer's chunk stream.
    const int ret = packFrame(payload, len, frameType, sampleRate, codec);
    if (ret != 0)
        clearList();
    return ret;
}

void CFrame2Rtmp::clearList()
{
    m_readIndex = 0;
    m_count = 0;
    m_headerNodes = 0;
    m_groupBytes[0] = 0;
    m_groupBytes[1] = 0;
}

int CFrame2Rtmp::packFrame(const uint8_t* payload, uint32_t len, int frameType, uint32_t sampleRate, uint32_t codec)
{
    if (Corsa::FrameType::isVideo(frameType))
        return Process_Video2Rtmp(payload, len, frameType, codec);
    if (frameType == Corsa::FrameType::audio)
        return Process_Audio2Rtmp(payload, len, sampleRate, codec);
    FLUMEN_LOG(logError, "[%p], PutFrame failed \n", static_cast<void*>(this));
    return -1;
}

int CFrame2Rtmp::Process_Video2Rtmp(const uint8_t* payload, uint32_t len, int frameType, uint32_t codec)
{
    if (codec != FlvVideoCodec::h264 && codec != FlvVideoCodec::h265)
        return -1;
    if (Video2FlvStream(payload, len, &m_video, m_packet.start, frameType, codec, m_eRtmp ? 1 : 0) != 0) {
        FLUMEN_LOG(logError, "[%p], Video2FlvStream failed \n", static_cast<void*>(this));
        return -1;
    }
    m_packet.chunkStreamId = RtmpMediaChunk::videoChunkStream;
    m_packet.type = RtmpMessageType::video;
    if (FlvStream2Rtmp(true) != 0) {
        FLUMEN_LOG(logError, "[%p], FlvStream2Rtmp failed \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CFrame2Rtmp::Process_Audio2Rtmp(const uint8_t* payload, uint32_t len, uint32_t sampleRate, uint32_t codec)
{
    if (codec != FlvAudioCodec::pcma && codec != FlvAudioCodec::aac)
        return -1;
    if (Audio2FlvStream(payload, len, &m_audio, m_packet.start, sampleRate, codec) != 0) {
        FLUMEN_LOG(logError, "[%p], Audio2FlvStream failed !\n", static_cast<void*>(this));
        return -1;
    }
    m_packet.chunkStreamId = RtmpMediaChunk::audioChunkStream;
    m_packet.type = RtmpMessageType::audio;
    if (FlvStream2Rtmp(false) != 0) {
        FLUMEN_LOG(logError, "[%p], Process_Audio2Rtmp FlvStream2Rtmp failed !\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CFrame2Rtmp::FlvStream2Rtmp(bool video)
{
    if (video && !m_video.video_nal_unit) {
        FLUMEN_LOG(logError, "[%p], invalid flv_video:%p\n", static_cast<void*>(this), static_cast<void*>(&m_video));
        return -1;
    }
    const int m = video ? videoSlot : audioSlot;
    const uint64_t ts = m_packet.timestamp;
    const uint64_t last = m_last[m];
    const bool jumped = ts >= last + RtmpMediaChunk::jumpThresholdMs || ts + RtmpMediaChunk::jumpThresholdMs <= last;
    // A time stamp below the last one of its medium is a jump, never a
    // delta that wraps to nearly 2^32.
    const uint32_t delta = ts >= last ? static_cast<uint32_t>(ts - last) : 0;
    uint32_t t = 0;
    if (m_packet.start) {
        m_packet.format = RtmpHeaderFormat::HT_FULL;
        m_packet.streamId = RtmpMediaChunk::messageStreamId;
        t = last ? delta : 0;
        if (!m_first[m])
            m_first[m] = ts;
        if (m_jumpCheck[m] && jumped)
            m_jumpCheck[m] = false;
        if (m_absoluteTime != ~0ull)
            t = static_cast<uint32_t>(m_absoluteTime);
        const bool hasHeader = video ? m_video.metasize > 0 : m_audio.start[0] != 0;
        if (hasHeader && writeMessage(video, true, t) != 0)
            return -1;
    } else if (m_absoluteMode) {
        m_packet.format = RtmpHeaderFormat::HT_FULL;
        m_packet.streamId = RtmpMediaChunk::messageStreamId;
        const uint64_t base = m_absoluteTime != ~0ull ? m_absoluteTime : 0;
        t = static_cast<uint32_t>(base + (ts >= m_first[m] ? ts - m_first[m] : 0));
    } else {
        m_packet.format = RtmpHeaderFormat::HT_SAME_STREAM;
        t = delta;
        if (m_jumpCheck[m] && jumped) {
            m_jumpCheck[m] = false;
            t = RtmpMediaChunk::jumpDeltaMs;
        }
    }
    m_packet.bodyLength = video ? m_video.bodyLength() : m_audio.len + 2;
    if (writeMessage(video, false, t) != 0)
        return -1;
    m_last[m] = ts;
    return 0;
}

void CFrame2Rtmp::growNodes() { m_nodes.resize(m_nodes.size() + nodeStep); }

inline RtmpChunkNode* CFrame2Rtmp::nextNode()
{
    if (m_count >= m_nodes.size()) [[unlikely]]
        growNodes();
    RtmpChunkNode* node = &m_nodes[m_count++];
    node->start = nullptr;
    node->startLength = 0;
    node->tagHeader = nullptr;
    node->tagHeaderLength = 0;
    node->pieceCount = 0;
    return node;
}

int CFrame2Rtmp::writeMessage(bool video, bool sequenceHeader, uint32_t t)
{
    const uint32_t chunk = m_chunkSize;
    uint32_t body = 0;
    if (sequenceHeader)
        body = video ? m_video.metasize : sizeof m_audio.start;
    else
        body = m_packet.bodyLength;
    if (!chunk) {
        FLUMEN_LOG(logError, "[%p], args invalid, head:%p, headSize:%u, packet:%p, nChunkSize:%u \n",
                   static_cast<void*>(this), static_cast<void*>(nullptr), 0u, static_cast<void*>(&m_packet), chunk);
        return -1;
    }
    if (!body)
        return 0;

    uint8_t first[RtmpMediaChunk::maxHeaderSize] = {};
    uint32_t firstLen = basicHeader(first, m_packet.format, m_packet.chunkStreamId);
    writeBe24(first + firstLen, std::min(t, extendedTimestamp));
    writeBe24(first + firstLen + 3, body);
    first[firstLen + 6] = m_packet.type;
    firstLen += 7;
    if (m_packet.format == RtmpHeaderFormat::HT_FULL) {
        const uint32_t id = m_packet.streamId;
        const uint8_t le[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                               static_cast<uint8_t>(id >> 24)};
        std::memcpy(first + firstLen, le, 4);
        firstLen += 4;
    }
    uint8_t cont[RtmpMediaChunk::maxHeaderSize] = {};
    uint32_t contLen = basicHeader(cont, RtmpHeaderFormat::HT_CONTINUATION, m_packet.chunkStreamId);
    if (t >= extendedTimestamp) {
        writeBe32(first + firstLen, t);
        firstLen += 4;
        writeBe32(cont + contLen, t);
        contLen += 4;
    }

    const uint8_t kind = sequenceHeader ? RtmpChunkKind::sequenceHeader
                                        : (video ? RtmpChunkKind::video : RtmpChunkKind::audio);
    uint32_t done = 0;     // body bytes described
    uint32_t entry = 0;    // video media: the NAL entry and the offset in its output
    uint32_t entryAt = 0;
    uint32_t bytes = 0;    // of the group, headers included
    while (done < body) {
        const uint32_t c = std::min(body - done, chunk);
        RtmpChunkNode* node = nextNode();
        node->kind = kind;
        // Whole arrays: a fixed-size copy is a few moves, where the
        // header's own length would cost a call per chunk.
        if (done == 0) {
            std::memcpy(node->header, first, sizeof first);
            node->headerLength = firstLen;
        } else {
            std::memcpy(node->header, cont, sizeof cont);
            node->headerLength = contLen;
        }
        bytes += node->headerLength + c;
        uint32_t left = c;
        if (sequenceHeader) {
            if (video) {
                if (done == 0 && c < 5) {
                    FLUMEN_LOG(logError, "[%p], nChunkSize:%u invalid \n", static_cast<void*>(this), chunk);
                    return -1;
                }
                node->start = m_video.head + done;
                node->startLength = c;
            } else {
                if (c < body) {
                    FLUMEN_LOG(logError, "[%p], no data to pack \n", static_cast<void*>(this));
                    return -1;
                }
                node->start = m_audio.start;
                node->startLength = body;
            }
            done += c;
            continue;
        }
        if (done == 0) {
            const uint32_t tagLen = video ? sizeof m_video.tag : sizeof m_audio.tag;
            if (c < tagLen) {
                if (video)
                    FLUMEN_LOG(logError, "[%p], nChunkSize:%u invalid \n", static_cast<void*>(this), chunk);
                else
                    FLUMEN_LOG(logError, "[%p], payloadindex: %u is not enough \n", static_cast<void*>(this), 0u);
                return -1;
            }
            node->tagHeader = video ? m_video.tag : m_audio.tag;
            node->tagHeaderLength = tagLen;
            left -= tagLen;
        }
        if (video) {
            uint32_t piece = 0;
            while (left) {
                if (entry >= m_video.maxNum || !m_video.video_nal_unit[entry].size)
                    break;
                if (piece >= RtmpMediaChunk::maxPieces) {
                    FLUMEN_LOG(logError, "[%p], payloadindex: %u is not enough \n", static_cast<void*>(this), piece);
                    return -1;
                }
                const FlvNalUnit& unit = m_video.video_nal_unit[entry];
                const uint32_t take = std::min(left, unit.size - entryAt);
                node->pieces[piece++] = {&unit, take, entryAt};
                entryAt += take;
                left -= take;
                if (entryAt == unit.size) {
                    ++entry;
                    entryAt = 0;
                }
            }
            node->pieceCount = static_cast<uint8_t>(piece);
        } else if (left) {
            node->pieces[0] = {m_audio.data, left, c == left ? done - 2 : 0};
            node->pieceCount = 1;
        }
        done += c;
    }
    m_groupBytes[sequenceHeader ? 0 : 1] += bytes;
    if (sequenceHeader)
        m_headerNodes = m_count;
    return 0;
}

// The read index only ever stands at 0, behind the sequence-header nodes
// or at the end, so a group is known without walking its nodes.
size_t CFrame2Rtmp::groupEnd() const
{
    if (m_readIndex >= m_count)
        return m_readIndex;
    return m_readIndex < m_headerNodes ? m_headerNodes : m_count;
}

uint32_t CFrame2Rtmp::GetPendingSize() const
{
    if (m_readIndex >= m_count)
        return 0;
    return m_readIndex < m_headerNodes ? m_groupBytes[0] : m_groupBytes[1];
}

int CFrame2Rtmp::GetFrame(uint8_t* buf, uint32_t len, int& dataType)
{
    if (!buf) {
        FLUMEN_LOG(logError, "[%p], args invalid, buf:%p, datetype: %d \n", static_cast<void*>(this),
                   static_cast<void*>(buf), dataType);
        return -1;
    }
    const size_t end = groupEnd();
    const bool header = m_readIndex < m_headerNodes;
    dataType = header ? RtmpDataType::sequenceHeader : RtmpDataType::media;
    uint32_t at = 0;
    for (size_t i = m_readIndex; i < end; ++i) {
        const RtmpChunkNode& node = m_nodes[i];
        uint32_t written = 0;
        const int ret = node.makebuf(buf + at, len - at, written);
        if (ret != 0) {
            FLUMEN_LOG(logError,
                       header ? "[%p], makebuf start tag failed, ret:%d, len:%u, buflen:%u, rtmp_head_len:%u, "
                                "flv_start_len:%u, flv_tag_len:%u \n"
                              : "[%p], makebuf failed, ret:%d, len:%u, buflen:%u, rtmp_head_len:%u, "
                                "flv_start_len:%u, flv_tag_len:%u \n",
                       static_cast<void*>(this), ret, node.size(), len - at, node.headerLength, node.startLength,
                       node.tagHeaderLength);
            return -1;
        }
        at += written;
    }
    m_readIndex = static_cast<uint32_t>(end);
    return 0;
}

} // namespace Ostrel::Flumen
