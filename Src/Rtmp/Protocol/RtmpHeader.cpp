/*
 * Converts RTMP chunk headers between wire bytes, fields and a Variant. Read starts after the
 * basic header, whose id and format the caller passes in, while Write emits the basic header too.
 * Shorter formats leave out fields, so Read must run on the same object for successive headers of
 * a chunk stream: whatever a format omits keeps its earlier value. Both advance the caller's
 * cursor and remaining count only on success.
 */
#include "Rtmp/Protocol/RtmpHeader.h"

#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpBytes.h"
#include "Rtmp/Utils/VariantLogText.h"

namespace Ostrel::Flumen {

namespace {

// A 24-bit timestamp field with this value says that the real timestamp follows in four more
// bytes.
constexpr uint32_t extendedMark = 0xFFFFFF;

// Message header size of each format, before any extended timestamp.
constexpr uint32_t messageHeaderSize[4] = {11, 7, 3, 0};

// Indexed by the header format, so Read uses it only after it has rejected formats above 3.
const char* const incompleteText[4] = {
    "[%p], HT_FULL unCompleted, len:%u \n",
    "[%p], HT_SAME_STREAM unCompleted, len:%u \n",
    "[%p], HT_SAME_LENGTH_AND_STREAM unCompleted, len:%u \n",
    "[%p], HT_CONTINUATION read unCompleted, len:%u \n",
};

} // namespace

// Returns 0 for a complete and for a split header alike, so the caller must look at readCompleted.
// In the split case cursor and remaining stay put, and the header is read again from its start
// once more bytes are there.
int CRtmpHeader::Read(uint32_t id, uint8_t fmt, const uint8_t*& cursor, uint32_t& remaining)
{
    chunkStreamId = id;
    format = fmt;
    if (fmt > RtmpHeaderFormat::HT_CONTINUATION) {
        FLUMEN_LOG(logError, "[%p], Invalid header format: %d \n", static_cast<void*>(this), fmt);
        return -1;
    }
    isAbsolute = fmt == RtmpHeaderFormat::HT_FULL;
    auto incomplete = [&]() {
        // A header split across reads, as TCP may deliver it: the rest comes with the next read.
        FLUMEN_LOG(logDebug, incompleteText[fmt], static_cast<void*>(this), remaining);
        readCompleted = false;
        return 0;
    };
    if (fmt == RtmpHeaderFormat::HT_CONTINUATION) {
        // A continuation carries no message header, but after an extended timestamp its four bytes
        // are repeated and have to be skipped, or they would be taken for payload.
        if (skip4bytes) {
            if (remaining < 4)
                return incomplete();
            cursor += 4;
            remaining -= 4;
        }
        readCompleted = true;
        return 0;
    }
    const uint32_t size = messageHeaderSize[fmt];
    if (remaining < size)
        return incomplete();
    uint32_t ts = readBe24(cursor);
    bool extended = ts == extendedMark;
    // Checked before the length, type, stream id and timestamp are stored, so a split header
    // leaves them as they were. An extended format-0 header needs 11 + 4 = 15 bytes.
    if (extended && remaining < size + 4)
        return incomplete();
    if (fmt <= RtmpHeaderFormat::HT_SAME_STREAM) {
        messageLength = readBe24(cursor + 3);
        messageType = cursor[6];
    }
    // The stream id is little-endian, unlike the other fields: bytes 01 00 00 00 mean 1.
    if (fmt == RtmpHeaderFormat::HT_FULL)
        messageStreamId = uint32_t(cursor[7]) | (uint32_t(cursor[8]) << 8) | (uint32_t(cursor[9]) << 16) |
                          (uint32_t(cursor[10]) << 24);
    // For formats 1 and 2 this is the delta as sent; isAbsolute is false then, and nothing is
    // added up here.
    timestamp = extended ? readBe32(cursor + size) : ts;
    skip4bytes = extended;
    const uint32_t used = size + (extended ? 4 : 0);
    cursor += used;
    remaining -= used;
    readCompleted = true;
    return 0;
}

int CRtmpHeader::Write(uint8_t*& cursor, uint32_t& remaining) const
{
    // 18 bytes cover the largest header, 3 of basic header, 11 of message header and 4 of extended
    // timestamp, so no later step checks for room.
    if (remaining < rtmpMaxHeaderSize) {
        FLUMEN_LOG(logError, "[%p], len is less than 3 Bytes \n", static_cast<const void*>(this));
        return -1;
    }
    if (format > RtmpHeaderFormat::HT_CONTINUATION) {
        FLUMEN_LOG(logError, "[%p], Invalid header size: %u \n", static_cast<const void*>(this), format);
        return -1;
    }
    // Works on a copy, so an id refused below leaves the caller's cursor where it was.
    uint8_t* p = cursor;
    const uint8_t top = static_cast<uint8_t>(format << 6);
    // The longer forms store the id less 64, and the three-byte form puts the low byte first. Id
    // 100 gives a second byte of 36; id 600 gives 536, written as 18 02 in hex.
    if (chunkStreamId < 64) {
        *p++ = static_cast<uint8_t>(top | chunkStreamId);
    } else if (chunkStreamId < 319) {
        *p++ = top;
        *p++ = static_cast<uint8_t>(chunkStreamId - 64);
    } else if (chunkStreamId < 65599) {
        *p++ = static_cast<uint8_t>(top | 1);
        *p++ = static_cast<uint8_t>((chunkStreamId - 64) & 0xFF);
        *p++ = static_cast<uint8_t>((chunkStreamId - 64) >> 8);
    } else {
        FLUMEN_LOG(logError, "[%p], Invalid channel index:%u \n", static_cast<const void*>(this), chunkStreamId);
        return -1;
    }
    // The mark itself counts as extended, since a plain 0xFFFFFF would be read as the announcement
    // of four more bytes.
    const bool extended = timestamp >= extendedMark;
    if (format != RtmpHeaderFormat::HT_CONTINUATION) {
        writeBe24(p, extended ? extendedMark : timestamp);
        if (format <= RtmpHeaderFormat::HT_SAME_STREAM) {
            writeBe24(p + 3, messageLength);
            p[6] = static_cast<uint8_t>(messageType);
        }
        if (format == RtmpHeaderFormat::HT_FULL) {
            for (int i = 0; i < 4; ++i)
                p[7 + i] = static_cast<uint8_t>(messageStreamId >> (8 * i));
        }
        p += messageHeaderSize[format];
    }
    // Also done for a continuation, matching the four bytes that Read skips. Timestamp 0x01000000
    // goes out as FF FF FF in the message header and 01 00 00 00 here; a continuation has only the
    // latter.
    if (extended) {
        writeBe32(p, timestamp);
        p += 4;
    }
    const uint32_t used = static_cast<uint32_t>(p - cursor);
    cursor = p;
    remaining -= used;
    return 0;
}

// Every key and its type is checked before the first field is assigned, so a refused variant
// leaves the header unchanged.
int CRtmpHeader::GetFromVariant(Variant& v)
{
    if (v != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "variant is not a map: %s \n", variantLogText(v).c_str());
        return -1;
    }
    static const char* const numeric[] = {"headerType", "channelId", "timestamp", "messageLength", "messageType",
                                          "streamId"};
    bool valid = v.HasKey("isAbsolute") && v["isAbsolute"] == VariantType::VT_BOOL;
    for (const char* key : numeric)
        valid = valid && v.HasKey(key) && v[key] == VariantType::VT_NUMERIC;
    if (!valid) {
        FLUMEN_LOG(logError, "variant is not a valid rtmp header: %s \n", variantLogText(v).c_str());
        return -1;
    }
    format = static_cast<uint8_t>(static_cast<unsigned int>(v["headerType"]));
    chunkStreamId = static_cast<unsigned int>(v["channelId"]);
    timestamp = static_cast<unsigned int>(v["timestamp"]);
    // Cut to the 24 bits the wire can carry: 0x1000005 becomes 5.
    messageLength = static_cast<unsigned int>(v["messageLength"]) & 0xFFFFFF;
    messageType = static_cast<uint8_t>(static_cast<unsigned int>(v["messageType"]));
    messageStreamId = static_cast<unsigned int>(v["streamId"]);
    readCompleted = true;
    isAbsolute = static_cast<bool>(v["isAbsolute"]);
    return 0;
}

// Writes the same seven keys that GetFromVariant demands. The parsing state, readCompleted and
// skip4bytes, is left out.
Variant CRtmpHeader::ToVariant() const
{
    Variant v;
    v["headerType"] = static_cast<uint8_t>(format);
    v["channelId"] = chunkStreamId;
    v["timestamp"] = timestamp;
    v["messageLength"] = static_cast<uint32_t>(messageLength);
    v["messageType"] = static_cast<uint8_t>(messageType);
    v["streamId"] = messageStreamId;
    v["isAbsolute"] = isAbsolute;
    return v;
}

void CRtmpHeader::Dump() const
{
    FLUMEN_LOG(logInfo,
               "[%p], chunkstreamid:   %u \nformat          :%u \nts              :%u \nmessagelen      :%u \n"
               "messagetype     :%u \nmessageid       :%u \nreadCompleted   :%d \nisAbsolute      :%d \n"
               "skip4bytes      :%d \n",
               static_cast<const void*>(this), chunkStreamId, format, timestamp,
               static_cast<unsigned>(messageLength), static_cast<unsigned>(messageType), messageStreamId,
               readCompleted, isAbsolute, skip4bytes);
}

} // namespace Ostrel::Flumen
