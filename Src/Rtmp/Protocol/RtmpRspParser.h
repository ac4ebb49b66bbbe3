#pragma once

#include "Flv/FlvMeta.h"
#include "Rtmp/Protocol/RtmpParser.h"

#include <string>

namespace Ostrel::Flumen {

// The "level" of a status object.
namespace RtmpStatusLevel {
inline constexpr const char* status = "status";
inline constexpr const char* error = "error";
} // namespace RtmpStatusLevel

// The codes of the server's refusals: players and publishers show them, and
// the description beside them, before the connection ends.
namespace RtmpRefusal {
inline constexpr const char* playNotFound = "NetStream.Play.StreamNotFound";
inline constexpr const char* playFailed = "NetStream.Play.Failed";
inline constexpr const char* publishBadName = "NetStream.Publish.BadName";
inline constexpr const char* publishFailed = "NetStream.Publish.Failed";
} // namespace RtmpRefusal

// The server side of the RTMP codec: its half of the handshake, the
// decoding of what a client sends, and every message the server builds
// (control, sequence headers, command replies, status and data messages).
class FLUMEN_INTERNAL CRtmpRspParser : public CRtmpParser {
public:
    CRtmpRspParser();
    ~CRtmpRspParser() override;

    // State 0: C0+C1 (exactly 1537 bytes) in, S0+S1+S2 out. State 2: any
    // 1536 bytes of C2, nothing out.
    int performhandshake(const uint8_t* data, uint32_t length, Corsa::CMediaFrame& out) override;
    bool isclientcomplexhandshakevalid(const uint8_t* c1, uint32_t length);
    bool validateclientscheme(const uint8_t* c1, uint32_t length, uint8_t scheme);
    int performsimplehandshake(const uint8_t* c1, uint32_t length, Corsa::CMediaFrame& out);
    int performcomplexhandshake(const uint8_t* c1, uint32_t length, bool encrypted, Corsa::CMediaFrame& out);

    int parseRequest(uint8_t type, const uint8_t* payload, uint32_t length, Variant& message);

    // Control and media-header messages.
    int get_peerbw(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t windowSize,
                   uint8_t limitType);
    int get_usercontrolstreambegin(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                   uint32_t streamId);
    int get_usercontrolstreameof(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                 uint32_t streamId);
    int get_usercontrolstreamisrecorded(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                        uint32_t streamId);
    int get_empty_audiopack(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                            uint32_t streamId);
    int get_audio_metapack(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                           uint32_t streamId, double timestamp, uint32_t sampleRate);
    int get_video_metapack(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                           uint32_t streamId, double timestamp, const H264ParameterSets& h264,
                           const H265ParameterSets& h265, uint8_t encoding);

    // Command replies.
    int get_invokeconnect_result(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                 Variant& request);
    int get_invoke_onbwdone(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, double bandwidth);
    int get_invoke_createstreamresult(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                      Variant& request, double streamId);
    int get_invoke_result(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, Variant& request,
                          Variant& args);
    int get_invoke_releaseStream_result(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                        Variant& request);
    int get_invoke_onFCPublish(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                               Variant& request);

    // Status commands and data messages.
    static void get_invoke_onstatus(Variant& message, uint32_t channelId, uint32_t streamId, double timestamp,
                                    bool isAbsolute, double transactionId, Variant& status);
#define FLUMEN_RTMP_STATUS_BUILDER(name)                                                                           \
    int name(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,              \
             uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, const std::string& description, \
             const std::string& details, const std::string& clientid)
    FLUMEN_RTMP_STATUS_BUILDER(get_invoke_onstatus_streamplay_reset);
    FLUMEN_RTMP_STATUS_BUILDER(get_invoke_onstatus_streamplay_start);
    FLUMEN_RTMP_STATUS_BUILDER(get_invoke_onstatus_streamplay_stop);
    FLUMEN_RTMP_STATUS_BUILDER(get_invoke_onstatus_streampause_notify);
    FLUMEN_RTMP_STATUS_BUILDER(get_invoke_onstatus_streamunpause_notify);
    FLUMEN_RTMP_STATUS_BUILDER(get_invoke_onstatus_streamseek_notify);
    FLUMEN_RTMP_STATUS_BUILDER(get_invoke_onstatus_stream_publish);
#undef FLUMEN_RTMP_STATUS_BUILDER
    // A refusal of a play or publish ("level" "error"): the code and a
    // description for the peer to show; no details, no peer text.
    int get_invoke_onstatus_error(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                  uint32_t channelId, uint32_t streamId, double transactionId, const char* code,
                                  const std::string& description);
    int get_notify_rtmpsample_access(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                     uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute);
    int get_notify_onmetadata(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame, uint32_t channelId,
                              uint32_t streamId, double timestamp, bool isAbsolute, Variant& metadata);
    int get_notify_onstatusdatastart(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                     uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute);
    int get_notify_onplaystatusplaycomplete(RtmpOutChannelsView channels, uint32_t count, Corsa::CMediaFrame& frame,
                                            uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                                            double bytes, double duration);

private:
    int userControl(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint16_t event,
                    uint32_t streamId);
    int reply(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, Variant& request,
              Variant& args);
    int status(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint32_t channelId,
               uint32_t streamId, double timestamp, bool isAbsolute, double transactionId, const char* level,
               const char* code, const std::string& description, const std::string* details,
               const std::string* clientid, bool withReason);
    int data(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint32_t channelId,
             uint32_t streamId, double timestamp, bool isAbsolute, const char* handler, Variant& values);
    // Writes a media message with the chunk headers of serialize.
    int writeMedia(RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint32_t channelId, uint32_t streamId,
                   double timestamp, uint8_t type, const uint8_t* body, uint32_t length);
};

} // namespace Ostrel::Flumen
