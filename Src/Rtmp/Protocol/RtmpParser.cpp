/*
 * Turns RTMP control, command and data messages into chunked bytes and back, with a Variant map as
 * the form in between. On the way out, buildMessage finds the chunk stream's record, serialize
 * encodes the body from the filled map, and writeChunks cuts it into chunks. On the way in,
 * parseMessage picks the decoder for a payload already joined from its chunks. Frames must be sent
 * in the order they are built, since header compression and m_outboundChunkSize carry over from
 * one message to the next. The functions at the end find the digest and key in a handshake block
 * and compute the digest.
 */
#include "Rtmp/Protocol/RtmpParser.h"

#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpBytes.h"
#include "Rtmp/Utils/DHWrapper.h"
#include "Rtmp/Utils/VariantLogText.h"
#include "Rtsp/RtspDefs.h"

#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

namespace {

// The elements of a parameter list in the order they go on the wire:
// index keys 0, 1, 2 ... first (numeric order, so 10 follows 9), then any
// other keys in key order.
std::vector<const Variant*> orderedElements(const Variant& list)
{
    // The pointers refer into the list itself, so they hold only while it is neither changed nor
    // destroyed. A value that is not a map gives no elements, which the serializers treat as an
    // empty parameter list.
    std::vector<const Variant*> out;
    if (list.GetType() != VariantType::VT_MAP)
        return out;
    Variant& mutableList = const_cast<Variant&>(list);
    const uint32_t dense = list.MapDenseSize();
    for (uint32_t i = 0; i < dense; ++i)
        out.push_back(&mutableList[i]);
    // Adds what the dense index range did not cover. With keys 0, 1 and "name" and a dense size of
    // 2, the first loop takes 0 and 1, and only "name" differs from both index keys and is added
    // here.
    for (const auto& [key, value] : list) {
        bool indexed = false;
        for (uint32_t i = 0; i < dense && !indexed; ++i)
            indexed = key == Variant::IndexKey(i);
        if (!indexed)
            out.push_back(&value);
    }
    return out;
}

// The length is a placeholder that serialize replaces once the body is encoded. The header type
// does not decide the format on the wire either, since writeChunks picks one for each chunk.
void fillHeader(Variant& message, uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                uint8_t type)
{
    Variant& header = message["header"];
    header["headerType"] = static_cast<uint8_t>(0);
    header["channelId"] = channelId;
    header["timestamp"] = timestamp;
    header["messageLength"] = static_cast<uint32_t>(0);
    header["messageType"] = type;
    header["streamId"] = streamId;
    header["isAbsolute"] = isAbsolute;
}

} // namespace

CRtmpParser::CRtmpParser() = default;

CRtmpParser::~CRtmpParser() = default;

// Encodes the body first, because the header carries its length. The type argument picks the body
// encoder while the type in the header comes from message["header"], so both must name the same
// type. On success remaining is what is left of out, and buildMessage derives the encoded size
// from it.
int CRtmpParser::serialize(uint8_t type, RtmpOutChannel& channel, uint8_t* out, uint32_t& remaining,
                           Variant& message, uint32_t chunkSize)
{
    if (!out) {
        FLUMEN_LOG(logError, "[%p], args invaild, response is null \n", static_cast<void*>(this));
        return -1;
    }
    // On the stack while one message is built: a connection kept 4 kB for
    // the few commands it ever sends.
    uint8_t work[rtmpWorkBufferSize];
    uint32_t workRemaining = rtmpWorkBufferSize;
    // body advances as the encoders write, while work still points at the first byte for
    // writeChunks.
    uint8_t* body = work;
    int result = -1;
    switch (type) {
    case RtmpMessageType::setChunkSize:
        result = serialize_chunksize(body, workRemaining, message["chunkSize"]);
        break;
    case RtmpMessageType::acknowledgement:
        result = serialize_receivedack(body, workRemaining, message["AckBytes"]);
        break;
    case RtmpMessageType::userControl:
        result = serialize_usrctrl(body, workRemaining, message["usrCtrl"]);
        break;
    case RtmpMessageType::windowAckSize:
        result = serialize_winacksize(body, workRemaining, message["winAckSize"]);
        break;
    case RtmpMessageType::setPeerBandwidth:
        result = serialize_clientbw(body, workRemaining, message["peerBw"]);
        break;
    case RtmpMessageType::notify:
        result = serialize_notify(body, workRemaining, message["notify"]);
        break;
    case RtmpMessageType::invoke:
        result = serialize_invoke(body, workRemaining, message["invoke"]);
        break;
    default:
        FLUMEN_LOG(logError, "[%p], invalid message type:%u \n", static_cast<void*>(this),
                   static_cast<unsigned int>(message["header"]["messageType"]));
        return -1;
    }
    // An encoder that succeeds without writing a byte is refused too, as happens for a notify with
    // an empty parameter list.
    if (result < 0 || workRemaining >= rtmpWorkBufferSize) {
        FLUMEN_LOG(logError, "[%p], serialize message body failed, ret:%d, len:%u \n", static_cast<void*>(this), result,
                   workRemaining);
        return -1;
    }
    const uint32_t length = rtmpWorkBufferSize - workRemaining;
    message["header"]["messageLength"] = length;
    CRtmpHeader h;
    if (h.GetFromVariant(message["header"]) != 0) {
        FLUMEN_LOG(logError, "[%p], Unable to read RTMP header: %s \n", static_cast<void*>(this),
                   variantLogText(message).c_str());
        return -1;
    }
    if (writeChunks(channel, h, work, length, out, remaining, chunkSize) != 0)
        return -1;
    return result;
}

// Puts a header in front of each piece of the body. A 300-byte body with a chunk size of 128 goes
// out as 128, 128 and 44 bytes, the first behind the header chosen for the message, the other two
// behind continuation headers. Write demands its full room even for a short header, so a buffer of
// exactly the encoded size can be too small when the last piece is only a few bytes.
int CRtmpParser::writeChunks(RtmpOutChannel& channel, CRtmpHeader& h, const uint8_t* body, uint32_t length,
                             uint8_t* out, uint32_t& remaining, uint32_t chunkSize)
{
    // With a chunk size of 0 every piece would be empty, and the loop would add headers until the
    // room ran out.
    const uint32_t chunk = chunkSize ? chunkSize : rtmpDefaultChunkSize;
    uint32_t sent = 0;
    uint8_t* cursor = out;
    for (;;) {
        // Only a full header carries the message stream id, so a change of stream needs one; a
        // fresh record lands here as well. Forcing isAbsolute makes this timestamp the new base
        // and sends the message's later chunks to the next branch, where they become
        // continuations.
        if (channel.messageStreamId != h.messageStreamId) {
            h.format = RtmpHeaderFormat::HT_FULL;
            h.isAbsolute = true;
            channel.absoluteTimestamp = h.timestamp;
            channel.messageStreamId = h.messageStreamId;
        } else if (h.isAbsolute) {
            // bytesWritten is 0 only at the first chunk of a message, which is how its opening
            // header is told from the continuations.
            h.format = channel.bytesWritten == 0 ? RtmpHeaderFormat::HT_FULL : RtmpHeaderFormat::HT_CONTINUATION;
            if (channel.bytesWritten == 0)
                channel.absoluteTimestamp = h.timestamp;
        } else if (channel.bytesWritten == 0) {
            // A relative message takes the shortest header that still tells what changed. If type
            // and length equal those of the previous header, only the timestamp delta is sent, and
            // if that is equal too, not even the delta. After a delta of 20, another 20 gives a
            // continuation, while 40 gives a header with just the delta.
            h.format = RtmpHeaderFormat::HT_SAME_STREAM;
            if (h.messageType == channel.lastHeader.messageType &&
                h.messageLength == channel.lastHeader.messageLength) {
                h.format = h.timestamp == channel.lastHeader.timestamp ? RtmpHeaderFormat::HT_CONTINUATION
                                                                       : RtmpHeaderFormat::HT_SAME_LENGTH_AND_STREAM;
            }
            // The timestamp is a delta here, so it is added once per message, at the first chunk:
            // a base of 1000 and a delta of 40 give 1040.
            channel.absoluteTimestamp += h.timestamp;
        } else {
            h.format = RtmpHeaderFormat::HT_CONTINUATION;
        }
        channel.lastHeader = h;
        if (h.Write(cursor, remaining) != 0) {
            FLUMEN_LOG(logError, "[%p], Unable to serialize message header \n", static_cast<void*>(this));
            // Back to 0, so the next message on this chunk stream opens with a header of its own
            // and is not taken for the rest of this one.
            channel.bytesWritten = 0;
            return -1;
        }
        // For an empty body left is 0, so a single header goes out without payload and the loop
        // ends on its first pass.
        const uint32_t left = length - sent;
        const uint32_t piece = left < chunk ? left : chunk;
        if (remaining < piece) {
            if (left >= chunk)
                FLUMEN_LOG(logError, "[%p], buffer:%u is not enough, chunkSize:%u \n", static_cast<void*>(this),
                           remaining, chunk);
            else
                FLUMEN_LOG(logError, "[%p], buffer:%u is not enough, messagelen:%u \n", static_cast<void*>(this),
                           remaining, left);
            channel.bytesWritten = 0;
            return -1;
        }
        if (piece)
            std::memcpy(cursor, body + sent, piece);
        cursor += piece;
        remaining -= piece;
        sent += piece;
        channel.bytesWritten += piece;
        if (sent >= length) {
            channel.bytesWritten = 0;
            return 0;
        }
    }
}

// The chunk size, the acknowledgement and the window size share one layout, a single 32-bit
// number, which deserializeFixed reads on the way in.
int CRtmpParser::serialize_chunksize(uint8_t*& buf, uint32_t& remaining, Variant& value)
{
    if (!m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value))) {
        FLUMEN_LOG(logError, "[%p], serialize_chunksize error, value: %u", static_cast<void*>(this),
                   static_cast<unsigned int>(value));
        return -1;
    }
    return 0;
}

int CRtmpParser::serialize_receivedack(uint8_t*& buf, uint32_t& remaining, Variant& value)
{
    if (!m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value))) {
        FLUMEN_LOG(logError, "[%p], serialize_receivedack error, value: %u", static_cast<void*>(this),
                   static_cast<unsigned int>(value));
        return -1;
    }
    return 0;
}

// The 2-byte event type comes first and its fields follow: 6 bytes in all for the kinds with one
// field, 10 for setBufferLength with two. An unlisted kind is refused after its type has been
// written, but serialize drops the whole work buffer on failure, so none of it reaches the output.
int CRtmpParser::serialize_usrctrl(uint8_t*& buf, uint32_t& remaining, Variant& value)
{
    const uint16_t type = static_cast<unsigned short>(value["type"]);
    if (!m_amf0.WriteUInt16(buf, remaining, type)) {
        FLUMEN_LOG(logError, "[%p], serialize_usrctrl error, usrctrltype:%u \n", static_cast<void*>(this), type);
        return -1;
    }
    bool ok = true;
    switch (type) {
    case RtmpUserControl::streamBegin:
    case RtmpUserControl::streamEof:
    case RtmpUserControl::streamIsRecorded:
        ok = m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value["streamId"]));
        break;
    case RtmpUserControl::setBufferLength:
        ok = m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value["streamId"])) &&
             m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value["buffLen"]));
        break;
    case RtmpUserControl::pingResponse:
        ok = m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value["pong"]));
        break;
    default:
        FLUMEN_LOG(logError, "[%p], Invalid usrctrltype:%u \n", static_cast<void*>(this), type);
        return -1;
    }
    if (!ok) {
        // typeString serves only this log line, so a message without it still encodes.
        std::string name = value["typeString"] == VariantType::VT_STR ? static_cast<std::string>(value["typeString"])
                                                                       : std::string();
        FLUMEN_LOG(logError, "[%p], serialize_usrctrl error, usrctrltypestr:%s \n", static_cast<void*>(this),
                   name.c_str());
        return -1;
    }
    return 0;
}

int CRtmpParser::serialize_winacksize(uint8_t*& buf, uint32_t& remaining, Variant& value)
{
    if (!m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value))) {
        FLUMEN_LOG(logError, "[%p], serialize_winacksize error, value: %u", static_cast<void*>(this),
                   static_cast<unsigned int>(value));
        return -1;
    }
    return 0;
}

// Four bytes of value, then one of kind: the same five that deserialize_peerbandwidth expects.
int CRtmpParser::serialize_clientbw(uint8_t*& buf, uint32_t& remaining, Variant& value)
{
    if (!m_amf0.WriteUInt32(buf, remaining, static_cast<unsigned int>(value["value"]))) {
        FLUMEN_LOG(logError, "[%p], serialize_clientbw value error, value: %u \n", static_cast<void*>(this),
                   static_cast<unsigned int>(value["value"]));
        return -1;
    }
    if (!m_amf0.WriteUInt8(buf, remaining, static_cast<unsigned char>(value["kind"]))) {
        FLUMEN_LOG(logError, "[%p], serialize_clientbw type error, type: %u \n", static_cast<void*>(this),
                   static_cast<unsigned int>(value["kind"]));
        return -1;
    }
    return 0;
}

// The handler name has no field of its own. get_notify puts it at index 0 of params, so it goes
// out as the first element.
int CRtmpParser::serialize_notify(uint8_t*& buf, uint32_t& remaining, Variant& value)
{
    Variant& params = value["params"];
    uint32_t i = 0;
    for (const Variant* element : orderedElements(params)) {
        if (!m_amf0.Write(buf, remaining, *element)) {
            FLUMEN_LOG(logError, "[%p], serialize_notify error parameter %s: %s \n", static_cast<void*>(this),
                       Variant::IndexKey(i).c_str(), variantLogText(value).c_str());
            return -1;
        }
        ++i;
    }
    return 0;
}

// The command format fixes the order: function name, transaction id, then the parameters. The
// name's type is tested before the cast to a string.
int CRtmpParser::serialize_invoke(uint8_t*& buf, uint32_t& remaining, Variant& value)
{
    if (value["functionName"] != VariantType::VT_STR ||
        !m_amf0.WriteShortString(buf, remaining, static_cast<std::string>(value["functionName"]), true)) {
        FLUMEN_LOG(logError, "[%p], serialize_invoke error, function:%s \n", static_cast<void*>(this),
                   "functionName");
        return -1;
    }
    if (!m_amf0.WriteDouble(buf, remaining, static_cast<double>(value["id"]))) {
        FLUMEN_LOG(logError, "[%p], serialize_invoke error, invokeid:%s \n", static_cast<void*>(this), "id");
        return -1;
    }
    uint32_t i = 0;
    for (const Variant* element : orderedElements(value["parameters"])) {
        if (!m_amf0.Write(buf, remaining, *element)) {
            FLUMEN_LOG(logError, "[%p], serialize_invoke error parameter %s: %s \n", static_cast<void*>(this),
                       Variant::IndexKey(i).c_str(), variantLogText(value).c_str());
            return -1;
        }
        ++i;
    }
    return 0;
}

// Encodes from the start of the frame's buffer, then sets the frame's size to what was written: a
// capacity of 4096 with 4080 left gives 16 bytes. The frame must come with enough capacity, as
// nothing here enlarges it. On failure its size is not set, though its bytes and the channel's
// state may already have changed.
int CRtmpParser::buildMessage(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint8_t type,
                              Variant& message)
{
    const uint32_t channelId = static_cast<unsigned int>(message["header"]["channelId"]);
    // The pointer holds until a record for another chunk stream is made, and nothing up to the end
    // of serialize asks for one.
    RtmpOutChannel* channel = channels ? channels.at(channelId) : nullptr;
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], %s failed, channelid:%u, size:%u, rtmpchns:%p \n", static_cast<void*>(this),
                   builder, channelId, rtmpChannelCount, channels.address());
        return -1;
    }
    const uint32_t capacity = static_cast<uint32_t>(frame.capacity());
    uint32_t room = capacity;
    int result = frame.getBuffer()
                     ? serialize(type, *channel, frame.getBuffer(), room, message, m_outboundChunkSize)
                     : -1;
    if (result < 0 || room >= capacity) {
        FLUMEN_LOG(logError, "[%p], %s failed, ret:%d, len:%u, length:%u \n", static_cast<void*>(this), builder,
                   result, room, capacity);
        return -1;
    }
    frame.resize(capacity - room);
    return 0;
}

namespace {

// Control messages use message stream 0 and an absolute timestamp of 0. Being absolute, each opens
// with a full header and so does not depend on the message before it.
void controlMessage(Variant& message, uint8_t type)
{
    Variant& header = message["header"];
    header["headerType"] = static_cast<uint8_t>(0);
    header["channelId"] = rtmpControlChannel;
    header["timestamp"] = static_cast<uint32_t>(0);
    header["messageLength"] = static_cast<uint32_t>(0);
    header["messageType"] = type;
    header["streamId"] = static_cast<uint32_t>(0);
    header["isAbsolute"] = true;
}

} // namespace

int CRtmpParser::get_chunksize(RtmpOutChannelsView channels, uint32_t /*count*/, Corsa::CMediaFrame& frame, uint32_t size)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild, rtmpchns:%p, size:%u \n", static_cast<void*>(this),
                   channels.address(), rtmpChannelCount);
        return -1;
    }
    Variant message;
    controlMessage(message, RtmpMessageType::setChunkSize);
    message["chunkSize"] = size;
    // Built before m_outboundChunkSize changes, because the peer still joins this message by the
    // size it knows and applies the new one only after reading it.
    int result = buildMessage("get_chunksize", channels, frame, RtmpMessageType::setChunkSize, message);
    m_outboundChunkSize = size;
    return result;
}

int CRtmpParser::get_receivedack(RtmpOutChannelsView channels, uint32_t /*count*/, Corsa::CMediaFrame& frame,
                                 uint32_t bytes)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant message;
    controlMessage(message, RtmpMessageType::acknowledgement);
    // serialize reads this key, whereas parseMessage stores a received acknowledgement under
    // "ack".
    message["AckBytes"] = bytes;
    return buildMessage("get_receivedack", channels, frame, RtmpMessageType::acknowledgement, message);
}

// pingTime is the value the peer's ping carried, which deserialize_usrctrl leaves under "ping";
// the response has to echo it unchanged.
int CRtmpParser::get_pong(RtmpOutChannelsView channels, uint32_t /*count*/, Corsa::CMediaFrame& frame, uint32_t pingTime)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant message;
    controlMessage(message, RtmpMessageType::userControl);
    Variant& body = message["usrCtrl"];
    body["type"] = RtmpUserControl::pingResponse;
    body["typeString"] = get_userctrl_typestring(RtmpUserControl::pingResponse);
    body["pong"] = pingTime;
    return buildMessage("get_pong", channels, frame, RtmpMessageType::userControl, message);
}

int CRtmpParser::get_winnacksize(RtmpOutChannelsView channels, uint32_t /*count*/, Corsa::CMediaFrame& frame)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild, rtmpchns:%p, size:%u \n", static_cast<void*>(this),
                   channels.address(), rtmpChannelCount);
        return -1;
    }
    Variant message;
    controlMessage(message, RtmpMessageType::windowAckSize);
    message["winAckSize"] = rtmpDefaultWindowAckSize;
    return buildMessage("get_winnacksize", channels, frame, RtmpMessageType::windowAckSize, message);
}

// Only fills the map; the bytes are made when it is passed to buildMessage with the invoke type.
// The list is cleared first so that a reused message keeps no old parameters, which also means
// that parameters must not be that same list.
void CRtmpParser::get_invoke(Variant& message, uint32_t channelId, uint32_t streamId, double timestamp,
                             bool isAbsolute, double transactionId, const std::string& function, Variant& parameters)
{
    fillHeader(message, channelId, streamId, timestamp, isAbsolute, RtmpMessageType::invoke);
    Variant& invoke = message["invoke"];
    invoke["id"] = transactionId;
    invoke["functionName"] = function;
    Variant& list = invoke["parameters"];
    list.Clear();
    list.SetIsArray(true);
    uint32_t i = 0;
    // The copies get fresh indexes from 0 whatever their old keys were, so named elements lose
    // their names and follow the indexed ones.
    for (const Variant* element : orderedElements(parameters))
        list[i++] = *element;
}

void CRtmpParser::get_notify(Variant& message, uint32_t channelId, uint32_t streamId, double timestamp,
                             bool isAbsolute, const std::string& handler, Variant& parameters)
{
    fillHeader(message, channelId, streamId, timestamp, isAbsolute, RtmpMessageType::notify);
    Variant& list = message["notify"]["params"];
    list.Clear();
    list.SetIsArray(true);
    list[0u] = handler;
    // The handler takes index 0, so the parameters move up by one: those at 0 and 1 land at 1 and
    // 2.
    uint32_t i = 1;
    for (const Variant* element : orderedElements(parameters))
        list[i++] = *element;
}

// Reads one big-endian number, so the bytes 00 00 10 00 give 4096. need must be at least 4, since
// four bytes are read whatever it says, and bytes after them are ignored. A failure leaves target
// as it was.
int CRtmpParser::deserializeFixed(const uint8_t* p, uint32_t length, uint32_t need, Variant& target)
{
    if (!p || length < need) {
        FLUMEN_LOG(logError, "[%p], buffer len:%u is not enough \n", static_cast<void*>(this), length);
        return -1;
    }
    target = readBe32(p);
    return 0;
}

int CRtmpParser::deserialize_chunksize(const uint8_t* p, uint32_t length, Variant& target)
{
    return deserializeFixed(p, length, 4, target);
}

int CRtmpParser::deserialize_ack(const uint8_t* p, uint32_t length, Variant& target)
{
    return deserializeFixed(p, length, 4, target);
}

int CRtmpParser::deserialize_wininacksize(const uint8_t* p, uint32_t length, Variant& target)
{
    return deserializeFixed(p, length, 4, target);
}

int CRtmpParser::deserialize_peerbandwidth(const uint8_t* p, uint32_t length, Variant& target)
{
    if (!p || length < 5) {
        FLUMEN_LOG(logError, "[%p], buffer len:%u is not enough \n", static_cast<void*>(this), length);
        return -1;
    }
    target["value"] = readBe32(p);
    target["kind"] = p[4];
    return 0;
}

// type and typeString are stored before the fields are checked, so target holds them even when the
// rest is refused.
int CRtmpParser::deserialize_usrctrl(const uint8_t* p, uint32_t length, Variant& target)
{
    if (!p || length < 2) {
        FLUMEN_LOG(logError, "[%p], buffer len:%u is not enough \n", static_cast<void*>(this), length);
        return -1;
    }
    const uint16_t type = readBe16(p);
    target["type"] = type;
    target["typeString"] = get_userctrl_typestring(type);
    // Cannot wrap, as payloads shorter than 2 have already returned. It counts the bytes after the
    // type, so setBufferLength asks for 8 and reads its two numbers at offsets 2 and 6.
    const uint32_t rest = length - 2;
    switch (type) {
    case RtmpUserControl::streamBegin:
    case RtmpUserControl::streamEof:
    case RtmpUserControl::streamDry:
    case RtmpUserControl::streamIsRecorded:
    case RtmpUserControl::bufferEmpty:
    case RtmpUserControl::bufferReady:
        // Leaving the switch leads to the shared too-short error below it, not to success.
        if (rest < 4)
            break;
        target["streamId"] = readBe32(p + 2);
        return 0;
    case RtmpUserControl::setBufferLength:
        if (rest < 8)
            break;
        target["streamId"] = readBe32(p + 2);
        target["buffLen"] = readBe32(p + 6);
        return 0;
    case RtmpUserControl::pingRequest:
        if (rest < 4) {
            FLUMEN_LOG(logError, "[%p], pingtime len:%u is not enough \n", static_cast<void*>(this), rest);
            return -1;
        }
        target["ping"] = readBe32(p + 2);
        return 0;
    default:
        FLUMEN_LOG(logError, "[%p], invalid user control message type: %u \n", static_cast<void*>(this), type);
        return -1;
    }
    FLUMEN_LOG(logError, "[%p], buffer len:%u is not enough \n", static_cast<void*>(this), rest);
    return -1;
}

int CRtmpParser::deserialize_notify(const uint8_t* p, uint32_t length, Variant& target)
{
    if (!p) {
        FLUMEN_LOG(logError, "[%p], buffer is NULL\n", static_cast<void*>(this));
        return -1;
    }
    const uint8_t* cursor = p;
    uint32_t remaining = length;
    // Runs until the payload is used up, which relies on each successful Read taking at least one
    // byte. An empty payload succeeds and adds no params. A bad value fails the call, but the
    // values before it stay in target.
    for (uint32_t i = 0; remaining > 0; ++i) {
        Variant value;
        if (!m_amf0.Read(cursor, remaining, value)) {
            FLUMEN_LOG(logError, "[%p], Unable to de-serialize notify parameter %u \n", static_cast<void*>(this), i);
            return -1;
        }
        Variant& params = target["params"];
        params.SetIsArray(true);
        params[i] = value;
    }
    return 0;
}

// The name and the transaction id are required, the parameters are not: a body that ends after the
// id succeeds and adds no "parameters" key.
int CRtmpParser::deserialize_invoke(const uint8_t* p, uint32_t length, Variant& target)
{
    const uint8_t* cursor = p;
    // A null payload counts as zero bytes, which also keeps the flex step below from advancing a
    // null cursor.
    uint32_t remaining = p ? length : 0;
    if (target.HasKey("isFlex") && static_cast<bool>(target["isFlex"])) {
        FLUMEN_LOG(logInfo, "[%p], RM_INVOKE_IS_FLEX is true \n", static_cast<void*>(this));
        // A flex message has one extra byte in front of the usual AMF0 body, which must go before
        // the name can be read.
        if (remaining > 0) {
            ++cursor;
            --remaining;
        }
    }
    if (!m_amf0.ReadShortString(cursor, remaining, target["functionName"], true)) {
        FLUMEN_LOG(logError, "[%p], Unable to read %s \n", static_cast<void*>(this), "functionName");
        return -1;
    }
    if (!m_amf0.ReadDouble(cursor, remaining, target["id"])) {
        FLUMEN_LOG(logError, "[%p], Unable to read %s \n", static_cast<void*>(this), "id");
        return -1;
    }
    for (uint32_t i = 0; remaining > 0; ++i) {
        Variant value;
        if (!m_amf0.Read(cursor, remaining, value)) {
            FLUMEN_LOG(logError, "[%p], Unable to de-serialize invoke parameter %u \n", static_cast<void*>(this), i);
            return -1;
        }
        Variant& params = target["parameters"];
        params.SetIsArray(true);
        params[i] = value;
    }
    return 0;
}

// The payload must be a whole message body with the chunk headers already taken out. The result
// goes under a key that depends on the type, with flex and plain commands sharing "invoke".
int CRtmpParser::parseMessage(uint8_t type, const uint8_t* payload, uint32_t length, Variant& message,
                              bool acceptPeerBandwidth)
{
    switch (type) {
    case RtmpMessageType::setChunkSize:
        return deserialize_chunksize(payload, length, message["chunkSize"]);
    case RtmpMessageType::acknowledgement:
        return deserialize_ack(payload, length, message["ack"]);
    case RtmpMessageType::userControl:
        return deserialize_usrctrl(payload, length, message["usrCtrl"]);
    case RtmpMessageType::windowAckSize:
        return deserialize_wininacksize(payload, length, message["winAckSize"]);
    case RtmpMessageType::setPeerBandwidth:
        // Without the flag this type ends in the same invalid-type error as an unknown one.
        if (!acceptPeerBandwidth)
            break;
        return deserialize_peerbandwidth(payload, length, message["peerBw"]);
    case RtmpMessageType::flexStreamSend:
        FLUMEN_LOG(logError, "[%p], unsupport MESSAGETYPE_FLEXSTREAMSEND \n", static_cast<void*>(this));
        return -1;
    case RtmpMessageType::flexMessage:
    case RtmpMessageType::invoke: {
        Variant& invoke = message["invoke"];
        // Entries of an existing map stay unless they are overwritten, so pass a fresh message for
        // each command.
        if (invoke != VariantType::VT_MAP)
            invoke.Clear();
        // Must be set before the call, as deserialize_invoke reads it to decide whether to skip
        // the leading byte.
        invoke["isFlex"] = type == RtmpMessageType::flexMessage;
        return deserialize_invoke(payload, length, invoke);
    }
    case RtmpMessageType::notify:
        return deserialize_notify(payload, length, message["notify"]);
    default:
        break;
    }
    FLUMEN_LOG(logError, "[%p], invalid message type: %u \n", static_cast<void*>(this), type);
    return -1;
}

// The text is descriptive only; encoding and decoding go by the number. streamDry gets the unknown
// form too, but without the error line that unlisted types cause.
std::string CRtmpParser::get_userctrl_typestring(uint16_t type)
{
    switch (type) {
    case RtmpUserControl::streamBegin:
        return "RM_USRCTRL_TYPE_STREAM_BEGIN";
    case RtmpUserControl::streamEof:
        return "RM_USRCTRL_TYPE_STREAM_EOF";
    case RtmpUserControl::streamDry:
        return formatString("#unknownUCT(%hu)", type);
    case RtmpUserControl::setBufferLength:
        return "RM_USRCTRL_TYPE_STREAM_SET_BUFFER_LENGTH";
    case RtmpUserControl::streamIsRecorded:
        return "RM_USRCTRL_TYPE_STREAM_IS_RECORDED";
    case RtmpUserControl::pingRequest:
        return "RM_USRCTRL_TYPE_PING_REQUEST";
    case RtmpUserControl::pingResponse:
        return "RM_USRCTRL_TYPE_PING_RESPONSE";
    case RtmpUserControl::bufferEmpty:
        return "RM_USRCTRL_TYPE_BUFFER_EMPTY";
    case RtmpUserControl::bufferReady:
        return "RM_USRCTRL_TYPE_BUFFER_READY";
    default:
        FLUMEN_LOG(logError, "[%p], invalid type:%u \n", static_cast<void*>(this), type);
        return formatString("#unknownUCT(%hu)", type);
    }
}

// The offset comes from the sum of four bytes, not from one 32-bit number: four bytes of 255 give
// 1020 % 728 + 12 = 304. It lies between 12 and 739, so the last byte of a 32-byte digest is at
// 770 at most, before the key half that starts at 772.
uint32_t CRtmpParser::getdigestoffset_digest2key(const uint8_t* b)
{
    return (uint32_t(b[8]) + b[9] + b[10] + b[11]) % 728 + 12;
}

// Four bytes of 255 give 1020 % 632 + 772 = 1160. The range is 772 to 1403, so a 128-byte key ends
// at byte 1530 at most and stays clear of the offset bytes at 1532.
uint32_t CRtmpParser::getkeyoffset_digest2key(const uint8_t* b)
{
    return (uint32_t(b[1532]) + b[1533] + b[1534] + b[1535]) % 632 + 772;
}

// With the halves swapped, the digest's offset bytes sit at 772 and the digest starts between 776
// and 1503. Its last byte is then at 1534 at most, within a 1536-byte block.
uint32_t CRtmpParser::getdigestoffset_key2digest(const uint8_t* b)
{
    return (uint32_t(b[772]) + b[773] + b[774] + b[775]) % 728 + 776;
}

// The key starts between 8 and 639, so its 128 bytes end at 766 at most, before the offset bytes
// at 768.
uint32_t CRtmpParser::getkeyoffset_key2digest(const uint8_t* b)
{
    return (uint32_t(b[768]) + b[769] + b[770] + b[771]) % 632 + 8;
}

// Scheme 0 has the digest half first, scheme 1 the key half. A higher number is logged and handled
// as 0, and the call still succeeds, so the return value does not show it. offset is written only
// on success.
int CRtmpParser::getkeyoffset(const uint8_t* block, uint32_t& offset, uint8_t scheme)
{
    if (!block) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (scheme > 1) {
        FLUMEN_LOG(logError, "[%p], invalid scheme number: %d, Defaulting to digestkey \n", static_cast<void*>(this),
                   scheme);
        scheme = 0;
    }
    offset = scheme == 0 ? getkeyoffset_digest2key(block) : getkeyoffset_key2digest(block);
    return 0;
}

// Use the same scheme here as for getkeyoffset on one block; offsets from different layouts can
// make digest and key overlap.
int CRtmpParser::getdigestoffset(const uint8_t* block, uint32_t& offset, uint8_t scheme)
{
    if (!block) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (scheme > 1) {
        FLUMEN_LOG(logError, "[%p], invalid scheme number: %d, Defaulting to digestkey \n", static_cast<void*>(this),
                   scheme);
        scheme = 0;
    }
    offset = scheme == 0 ? getdigestoffset_digest2key(block) : getdigestoffset_key2digest(block);
    return 0;
}

// Computes HMAC-SHA256 over the block with its 32 digest bytes left out, so the result is the same
// before and after the digest is stored there. out needs room for 32 bytes. digestOffset may be at
// most rtmpHandshakeBlockSize - 32, or the second copy's length wraps; the offsets from
// getdigestoffset stay below that.
void CRtmpParser::blockDigest(const uint8_t* block, uint32_t digestOffset, const uint8_t* key, uint32_t keyLength,
                              uint8_t* out)
{
    uint8_t joined[rtmpHandshakeBlockSize - 32];
    std::memcpy(joined, block, digestOffset);
    // Closes the gap: in a 1536-byte block with the digest at 304, 304 bytes come from before it
    // and 1200 from after it, which fill the 1504 bytes of joined.
    std::memcpy(joined + digestOffset, block + digestOffset + 32, rtmpHandshakeBlockSize - digestOffset - 32);
    HMACsha256(joined, sizeof joined, key, keyLength, out);
}

} // namespace Ostrel::Flumen
