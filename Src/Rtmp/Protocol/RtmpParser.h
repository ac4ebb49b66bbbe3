#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Rtmp/Protocol/RtmpDefs.h"
#include "Rtmp/Protocol/RtmpHeader.h"
#include "Rtmp/Protocol/RtmpOutChannels.h"
#include "Rtmp/Utils/AMF0Serializer.h"
#include "Rtmp/Utils/Variant.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// The RTMP message codec both ends share: a message is a Variant tree
// ("header" plus one body key); serialize cuts it into chunks with header
// compression against the chunk stream's RtmpOutChannel, the deserialize_
// family decodes received bodies. Builders write the whole chunked message
// from the frame's first byte and resize the frame; 0 or -1 after one error
// line. One connection, one thread, no locks.
class FLUMEN_INTERNAL CRtmpParser {
public:
    CRtmpParser();
    virtual ~CRtmpParser();
    CRtmpParser(const CRtmpParser&) = delete;
    CRtmpParser& operator=(const CRtmpParser&) = delete;

    virtual int performhandshake(const uint8_t* data, uint32_t length, Corsa::CMediaFrame& out) = 0;

    int serialize(uint8_t type, RtmpOutChannel& channel, uint8_t* out, uint32_t& remaining, Variant& message,
                  uint32_t chunkSize);

    int serialize_chunksize(uint8_t*& buf, uint32_t& remaining, Variant& value);
    int serialize_receivedack(uint8_t*& buf, uint32_t& remaining, Variant& value);
    int serialize_usrctrl(uint8_t*& buf, uint32_t& remaining, Variant& value);
    int serialize_winacksize(uint8_t*& buf, uint32_t& remaining, Variant& value);
    int serialize_clientbw(uint8_t*& buf, uint32_t& remaining, Variant& value);
    int serialize_notify(uint8_t*& buf, uint32_t& remaining, Variant& value);
    int serialize_invoke(uint8_t*& buf, uint32_t& remaining, Variant& value);

    // Protocol control on chunk stream 2. The chunk-size message is cut with
    // the old size; the new one applies from the next message on.
    int get_chunksize(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t size);
    int get_receivedack(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t bytes);
    // Answers a ping request with the 4 bytes it carried.
    int get_pong(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t pingTime);
    int get_winnacksize(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame);

    // A type-20 command; parameters (map or array) are copied in index
    // order, then any other keys in key order.
    static void get_invoke(Variant& message, uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                           double transactionId, const std::string& function, Variant& parameters);
    // A type-18 data message: the handler name, then the given elements.
    static void get_notify(Variant& message, uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                           const std::string& handler, Variant& parameters);

    int deserialize_chunksize(const uint8_t* p, uint32_t length, Variant& target);
    int deserialize_ack(const uint8_t* p, uint32_t length, Variant& target);
    int deserialize_usrctrl(const uint8_t* p, uint32_t length, Variant& target);
    int deserialize_wininacksize(const uint8_t* p, uint32_t length, Variant& target);
    int deserialize_peerbandwidth(const uint8_t* p, uint32_t length, Variant& target);
    int deserialize_notify(const uint8_t* p, uint32_t length, Variant& target);
    int deserialize_invoke(const uint8_t* p, uint32_t length, Variant& target);

    std::string get_userctrl_typestring(uint16_t type);

    // Digest-handshake positions inside a 1536-byte block (scheme 0 or 1).
    int getkeyoffset(const uint8_t* block, uint32_t& offset, uint8_t scheme);
    int getdigestoffset(const uint8_t* block, uint32_t& offset, uint8_t scheme);
    static uint32_t getkeyoffset_digest2key(const uint8_t* block);
    static uint32_t getdigestoffset_digest2key(const uint8_t* block);
    static uint32_t getkeyoffset_key2digest(const uint8_t* block);
    static uint32_t getdigestoffset_key2digest(const uint8_t* block);
    // HMAC-SHA256 of the block without its 32 digest bytes.
    static void blockDigest(const uint8_t* block, uint32_t digestOffset, const uint8_t* key, uint32_t keyLength,
                            uint8_t* out);

    uint32_t handshakeState() const { return m_handshakeState; }
    uint32_t peerHandshakeVersion() const { return m_peerHandshakeVersion; }
    uint8_t digestScheme() const { return m_digestScheme; }
    uint32_t outboundChunkSize() const { return m_outboundChunkSize; }

protected:
    // Steps 3 to 5 of every builder: checks the chunk stream read back from
    // the header, serialises into the frame, resizes it.
    int buildMessage(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint8_t type,
                     Variant& message);
    // Cuts one message body into chunks behind headers chosen against the
    // chunk stream's sending state (full, same stream, same length, or
    // continuation).
    int writeChunks(RtmpOutChannel& channel, CRtmpHeader& header, const uint8_t* body, uint32_t length, uint8_t* out,
                    uint32_t& remaining, uint32_t chunkSize);
    // The decoding both ends share; only the client takes Set Peer Bandwidth.
    int parseMessage(uint8_t type, const uint8_t* payload, uint32_t length, Variant& message,
                     bool acceptPeerBandwidth);
    int deserializeFixed(const uint8_t* p, uint32_t length, uint32_t need, Variant& target);

    uint32_t m_handshakeState = RtmpHandshakeState::start;
    uint32_t m_peerHandshakeVersion = 0;
    uint8_t m_digestScheme = 0;
    CAMF0Serializer m_amf0;
    uint32_t m_outboundChunkSize = rtmpDefaultChunkSize;
};

} // namespace Ostrel::Flumen
