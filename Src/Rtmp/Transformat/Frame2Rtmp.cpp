/*
 * Packs one encoded frame at a time into RTMP chunk-stream messages, in two phases. PutFrame has
 * the FLV headers built, picks the time stamp and queues up to two messages, a sequence header
 * before the media. The output bytes appear only when GetFrame walks that queue and copies the
 * payload through a chunk cursor. Between the phases the packer holds just a pointer to the
 * payload, and another PutFrame discards whatever was not collected. Time stamps are remembered
 * per medium across frames, because a message without a full header carries a delta from the
 * previous one.
 */
#include "Rtmp/Transformat/Frame2Rtmp.h"

#include "Corsa/Codec/StartCode.h"
#include "Corsa/MediaFrame.h"
#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpBytes.h"
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Transformat/RtmpChunkCursor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

using Corsa::nextZeroPair;

namespace {

// Indexes into m_last, m_first and m_jumpCheck. Continue and EnableJumpCheck in the header use the
// bare numbers 0 and 1, so these values must stay in step with them.
constexpr int audioSlot = 0;
constexpr int videoSlot = 1;
// All ones in the 24-bit time field announces a 4-byte time behind the header, so a time of
// exactly 0xFFFFFF needs the long form too.
constexpr uint32_t extendedTimestamp = 0xFFFFFF;

// Returns the bytes written, 1 to 3. Ids below 64 sit in the low six bits; 0 and 1 there announce
// one or two further bytes holding id - 64, low byte first, so those two cannot be passed as ids.
// With format 0, id 21 gives the single byte 21, id 319 gives 0, 255 and id 320 gives 1, 0, 1.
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

} // namespace

// A time of ~0 means none is set. Any other value replaces the computed time of every start frame,
// even with absoluteMode off; the mode decides only how the frames after the start are stamped.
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
    // The per-frame state is reset before the null check, so a refused call also leaves
    // GetPendingSize at 0 instead of offering messages of the previous frame.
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
    m_payload = payload;
    m_payloadLength = len;
    // A frame that fails part-way leaves nothing to collect: a sequence
    // header alone, or the first chunks of a message, would corrupt the
    // peer's chunk stream.
    const int ret = packFrame(payload, len, frameType, sampleRate, codec);
    if (ret != 0)
        clearList();
    return ret;
}

// The entries themselves stay: writeMessage fills every field of a slot before it counts it.
void CFrame2Rtmp::clearList()
{
    m_readIndex = 0;
    m_count = 0;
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
    if (Video2FlvHead(payload, len, &m_video, m_packet.start, frameType, codec, m_eRtmp ? 1 : 0) != 0) {
        FLUMEN_LOG(logError, "[%p], Video2FlvStream failed \n", static_cast<void*>(this));
        return -1;
    }
    // Chunk stream and type must be set before FlvStream2Rtmp, which builds the chunk headers from
    // them; writeBody reads the type again to pick the right sequence header.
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

// Chooses header format and time for the frame, then queues its messages. A start frame gets full
// headers, absolute mode gives full headers with the time since the medium's first frame, and
// otherwise a short header carries the delta. m_last moves on only after success, so the next
// delta after a failed frame still spans from the last one packed.
int CFrame2Rtmp::FlvStream2Rtmp(bool video)
{
    const int m = video ? videoSlot : audioSlot;
    const uint64_t ts = m_packet.timestamp;
    const uint64_t last = m_last[m];
    // True for a distance of 1200 ms or more either way: with last at 5000, both 6200 and 3800
    // count. Adding on each side instead of subtracting keeps the unsigned values from wrapping
    // below zero.
    const bool jumped = ts >= last + RtmpMediaChunk::jumpThresholdMs || ts + RtmpMediaChunk::jumpThresholdMs <= last;
    // A time stamp below the last one of its medium is a jump, never a
    // delta that wraps to nearly 2^32.
    const uint32_t delta = ts >= last ? static_cast<uint32_t>(ts - last) : 0;
    uint32_t t = 0;
    if (m_packet.start) {
        m_packet.format = RtmpHeaderFormat::HT_FULL;
        m_packet.streamId = RtmpMediaChunk::messageStreamId;
        // With no earlier frame there is nothing to measure from, so the stream starts at 0 and
        // not at the raw time stamp.
        t = last ? delta : 0;
        // Kept from the first start on, as the origin for absolute mode; a later start does not
        // move it.
        if (!m_first[m])
            m_first[m] = ts;
        // The check is used up by the first jump. A start frame spends it without changing its own
        // time.
        if (m_jumpCheck[m] && jumped)
            m_jumpCheck[m] = false;
        if (m_absoluteTime != ~0ull)
            t = static_cast<uint32_t>(m_absoluteTime);
        // PutFrame zeroed m_audio, so a nonzero first byte shows that the writer produced an audio
        // sequence header for this frame.
        const bool hasHeader = video ? m_video.metasize > 0 : m_audio.start[0] != 0;
        if (hasHeader && writeMessage(video, true, t) != 0)
            return -1;
    } else if (m_absoluteMode) {
        m_packet.format = RtmpHeaderFormat::HT_FULL;
        m_packet.streamId = RtmpMediaChunk::messageStreamId;
        const uint64_t base = m_absoluteTime != ~0ull ? m_absoluteTime : 0;
        // With a base of 0 and a first frame at 90000, a frame at 90040 is stamped 40. One older
        // than the first is held at the base.
        t = static_cast<uint32_t>(base + (ts >= m_first[m] ? ts - m_first[m] : 0));
    } else {
        m_packet.format = RtmpHeaderFormat::HT_SAME_STREAM;
        t = delta;
        // While armed, the first jump goes out as a fixed 40 ms step: from 5000 to 9000 the peer
        // sees 40, not 4000. Later jumps pass as their real delta, or as 0 when they go backwards.
        if (m_jumpCheck[m] && jumped) {
            m_jumpCheck[m] = false;
            t = RtmpMediaChunk::jumpDeltaMs;
        }
    }
    // A video body is counted as it is written.
    m_packet.bodyLength = video ? 0 : m_audio.len + 2;
    if (writeMessage(video, false, t) != 0)
        return -1;
    m_last[m] = ts;
    return 0;
}

// Prepares the chunk headers and the size bound of one message and queues it; no body byte is
// written here. The slot is counted in the last step, so a failure leaves nothing half-built in
// the queue.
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
    const bool videoMedia = video && !sequenceHeader;
    // An empty body queues nothing and still succeeds. Video media is exempt, since its 0 only
    // means that the length is not known yet.
    if (!body && !videoMedia)
        return 0;
    // The first chunk must hold what cannot be cut: the start of a video
    // sequence header or the video tag header, the audio tag header, the
    // whole AAC sequence header.
    if (video && chunk < sizeof m_video.tag) {
        FLUMEN_LOG(logError, "[%p], nChunkSize:%u invalid \n", static_cast<void*>(this), chunk);
        return -1;
    }
    if (!video && sequenceHeader && body > chunk) {
        FLUMEN_LOG(logError, "[%p], no data to pack \n", static_cast<void*>(this));
        return -1;
    }
    if (!video && chunk < sizeof m_audio.tag) {
        FLUMEN_LOG(logError, "[%p], payloadindex: %u is not enough \n", static_cast<void*>(this), 0u);
        return -1;
    }

    // Two slots are enough: PutFrame empties the queue and FlvStream2Rtmp calls here at most twice
    // per frame.
    RtmpMessageOut& m = m_messages[m_count];
    uint32_t firstLen = basicHeader(m.first, m_packet.format, m_packet.chunkStreamId);
    writeBe24(m.first + firstLen, std::min(t, extendedTimestamp));
    // Remembered so that writeBody can overwrite the length once a video body has been counted.
    // With a one-byte basic header it is 4.
    m.lengthAt = firstLen + 3;
    writeBe24(m.first + m.lengthAt, body);
    m.first[firstLen + 6] = m_packet.type;
    firstLen += 7;
    if (m_packet.format == RtmpHeaderFormat::HT_FULL) {
        const uint32_t id = m_packet.streamId;
        // The message stream id is little-endian in RTMP, unlike the other header fields: id 1
        // becomes 01 00 00 00.
        const uint8_t le[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                               static_cast<uint8_t>(id >> 24)};
        std::memcpy(m.first + firstLen, le, 4);
        firstLen += 4;
    }
    uint32_t contLen = basicHeader(m.continuation, RtmpHeaderFormat::HT_CONTINUATION, m_packet.chunkStreamId);
    // The long time is repeated behind every continuation header as well. At the largest, 3 basic
    // bytes, 11 message header bytes and these 4 make 18, which is maxHeaderSize.
    if (t >= extendedTimestamp) {
        writeBe32(m.first + firstLen, t);
        firstLen += 4;
        writeBe32(m.continuation + contLen, t);
        contLen += 4;
    }
    m.firstLength = firstLen;
    m.continuationLength = contLen;
    m.chunkSize = chunk;
    m.kind = sequenceHeader ? RtmpChunkKind::sequenceHeader : (video ? RtmpChunkKind::video : RtmpChunkKind::audio);
    // Every NAL unit sits behind a start code of at least 3 bytes and takes
    // 4 length bytes in the body: the body is at most 5 + len + len / 3.
    const uint64_t most = videoMedia ? sizeof m_video.tag + uint64_t(m_payloadLength) + m_payloadLength / 3 : body;
    const uint64_t size = CRtmpChunkCursor::outputSize(most, firstLen, contLen, chunk);
    if (size > UINT32_MAX) {
        FLUMEN_LOG(logError, "[%p], frame too large to pack, len:%u \n", static_cast<void*>(this), m_payloadLength);
        return -1;
    }
    m.outputBound = static_cast<uint32_t>(size);
    ++m_count;
    return 0;
}

uint32_t CFrame2Rtmp::GetPendingSize() const
{
    return m_readIndex < m_count ? m_messages[m_readIndex].outputBound : 0;
}

int CFrame2Rtmp::GetFrame(uint8_t* buf, uint32_t len, int& dataType, uint32_t& written)
{
    written = 0;
    if (!buf) {
        FLUMEN_LOG(logError, "[%p], args invalid, buf:%p, datetype: %d \n", static_cast<void*>(this),
                   static_cast<void*>(buf), dataType);
        return -1;
    }
    // An empty queue is no error: the result is 0 with written at 0.
    if (m_readIndex >= m_count)
        return 0;
    const RtmpMessageOut& m = m_messages[m_readIndex];
    dataType = m.kind == RtmpChunkKind::sequenceHeader ? RtmpDataType::sequenceHeader : RtmpDataType::media;
    // The read index has not moved, so the same message can be asked for again with a larger
    // buffer.
    if (len < m.outputBound) {
        FLUMEN_LOG(logError, "[%p], buffer too small, buflen:%u, need:%u \n", static_cast<void*>(this), len,
                   m.outputBound);
        return -1;
    }
    written = writeBody(m, buf);
    ++m_readIndex;
    return 0;
}

uint32_t CFrame2Rtmp::writeBody(const RtmpMessageOut& m, uint8_t* out) const
{
    CRtmpChunkCursor cursor(out, m.first, m.firstLength, m.continuation, m.continuationLength, m.chunkSize);
    switch (m.kind) {
    case RtmpChunkKind::sequenceHeader:
        if (m_packet.type == RtmpMessageType::video)
            cursor.put(m_video.head, m_video.metasize);
        else
            cursor.put(m_audio.start, sizeof m_audio.start);
        break;
    case RtmpChunkKind::audio:
        cursor.put(m_audio.tag, sizeof m_audio.tag);
        cursor.put(m_audio.data, m_audio.len);
        break;
    default:
        cursor.put(m_video.tag, sizeof m_video.tag);
        writeVideoUnits(cursor);
        // Must come after the units, as only now is the body length known; it replaces the 0 that
        // writeMessage put there.
        writeBe24(out + m.lengthAt, cursor.bodyLength());
        break;
    }
    return cursor.written();
}

// The NAL units of an Annex-B payload, each as its 4-byte length and its
// bytes, found while they are copied. A unit runs from behind a 00 00 01 to
// the next 00 00 01 or 00 00 00; bytes outside units (before the first
// start code, between a 00 00 00 and the next start code) are left out.
void CFrame2Rtmp::writeVideoUnits(CRtmpChunkCursor& cursor) const
{
    const uint8_t* p = m_payload;
    const uint32_t n = m_payloadLength;
    // Behind the next 00 00 01 at or after `from`; n when there is none.
    const auto nextUnit = [p, n](uint32_t from) {
        // After a pair not followed by 1 the search moves on by one byte only, because the pair
        // may overlap the real start code: in 00 00 00 01 the pair at 0 fails, the one at 1
        // matches, and 4 is returned.
        for (uint32_t k = from; k + 2 < n; k += 1) {
            k = nextZeroPair(p, k, n);
            if (k + 2 >= n)
                break;
            if (p[k + 2] == 1)
                return k + 3;
        }
        return n;
    };
    // Nearly every frame opens with its start code: no search for it.
    uint32_t start = 0;
    if (n > 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
        start = 3;
    else if (n > 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)
        start = 4;
    else
        start = nextUnit(0);
    while (start < n) {
        // The length goes in front of the unit but is known only at its end, so its room is
        // reserved and patched later.
        const uint32_t lengthAt = cursor.reserve(4);
        uint32_t at = start;
        uint32_t end = n;
        uint32_t next = n;
        for (;;) {
            const uint32_t k = cursor.copyToZeroPair(p, at, n);
            // A pair in the last two bytes ends nothing: they are the unit's.
            if (k + 2 >= n) {
                cursor.put(p + k, n - k);
                break;
            }
            if (p[k + 2] <= 1) {
                end = k;
                // Searching from k + 1 matters, since the last two zeros of 00 00 00 may open the
                // next start code. In 00 00 00 01 67 AA 00 00 00 01 68 the first unit runs from 4
                // to 6, gets length 2, and the next one starts at 10.
                next = p[k + 2] == 1 ? k + 3 : nextUnit(k + 1);
                break;
            }
            // 00 00 and a byte above 1 (an emulation escape): the unit goes on.
            cursor.put(p + k, 2);
            // No pair can begin at k + 1, as the byte at k + 2 is above 1, so skipping both zeros
            // misses nothing.
            at = k + 2;
        }
        uint8_t length[4];
        writeBe32(length, end - start);
        cursor.patch(lengthAt, length, sizeof length);
        start = next;
    }
}

} // namespace Ostrel::Flumen
