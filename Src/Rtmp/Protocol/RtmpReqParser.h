#pragma once

#include "Rtmp/Protocol/RtmpParser.h"
#include "Rtmp/Utils/DHWrapper.h"

#include <memory>

namespace Ostrel::Flumen {

// The client side of the RTMP codec: its half of the handshake, the
// commands a pulling or pushing client sends, and the decoding of what the
// server sends. Each builder takes the chunk stream and isAbsolute of its
// command whatever the caller passes.
class FLUMEN_INTERNAL CRtmpReqParser : public CRtmpParser {
public:
    CRtmpReqParser();
    ~CRtmpReqParser() override;

    // State 0: builds C0+C1. State 1: needs S0+S1 (1537 bytes), builds C2.
    int performhandshake(const uint8_t* data, uint32_t length, Corsa::CMediaFrame& out) override;
    int handshakeC0C1(Corsa::CMediaFrame& out);
    int handshakeC2(const uint8_t* s0s1, uint32_t length, Corsa::CMediaFrame& out);

    int get_invokeconnect(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                          uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, Variant& args);
    int get_invoke_release_stream(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                  uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                                  double transactionId, Variant& args);
    int get_invoke_FCPublish(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                             uint32_t streamId, double timestamp, bool isAbsolute, double transactionId,
                             Variant& args);
    int get_invoke_create_stream(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                 uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                                 double transactionId, Variant& args);
    int get_invoke_checkbw(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                           uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, Variant& args);
    int get_invoke_publish(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                           uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, Variant& args);
    int get_invoke_play(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                        uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, Variant& args);
    int get_invoke_delete_stream(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                 uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                                 double transactionId, Variant& args);
    int get_invoke_result(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                          uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, Variant& args);
    int get_notify_onmetadata(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                              uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                              Variant& metadata);
    int get_usercontrol_set_buf_len(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                    uint32_t streamId, uint32_t bufferLength);

    int parseResponse(uint8_t type, const uint8_t* payload, uint32_t length, Variant& message);
    // The first byte of the value is the digest-handshake switch.
    int setOption(int option, const void* value, int length);

    bool complexHandshake() const { return m_complexHandshake != 0; }

private:
    int command(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint32_t channelId,
                uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, const char* name,
                Variant& args);

    uint8_t m_scheme = 0;
    std::unique_ptr<DHWrapper> m_privateWrapper;
    uint8_t m_complexHandshake = 1;
};

} // namespace Ostrel::Flumen
