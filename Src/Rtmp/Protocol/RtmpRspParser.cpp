#include "Rtmp/Protocol/RtmpRspParser.h"

#include "Corsa/OXFrame.h"
#include "Corsa/Random.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Rtmp/Protocol/RtmpBytes.h"
#include "Rtmp/Protocol/RtmpHandshakeKeys.h"
#include "Rtmp/Utils/DHWrapper.h"
#include "Rtmp/Utils/VariantLogText.h"
#include "Rtsp/RtspDefs.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t answerSize = 1 + 2 * rtmpHandshakeBlockSize;
constexpr char serverMarker[] = "rtmpserver1.0";
constexpr uint32_t markerLength = sizeof serverMarker - 1;

bool allocAnswer(Corsa::CMediaFrame& out)
{
    return out.alloc(answerSize) && out.resize(answerSize);
}

void mediaHeader(Variant& header, uint32_t channelId, uint32_t streamId, double timestamp, uint8_t type,
                 uint32_t length)
{
    header["headerType"] = static_cast<uint8_t>(0);
    header["channelId"] = channelId;
    header["timestamp"] = timestamp;
    header["messageLength"] = length;
    header["messageType"] = type;
    header["streamId"] = streamId;
    header["isAbsolute"] = true;
}

} // namespace

CRtmpRspParser::CRtmpRspParser() = default;

CRtmpRspParser::~CRtmpRspParser() = default;

int CRtmpRspParser::performhandshake(const uint8_t* data, uint32_t length, Corsa::CMediaFrame& out)
{
    if (m_handshakeState == RtmpHandshakeState::answerSent) {
        if (length < rtmpHandshakeBlockSize) {
            FLUMEN_LOG(logError, "[%p], need more data, len:%u \n", static_cast<void*>(this), length);
            return -1;
        }
        m_handshakeState = RtmpHandshakeState::done;
        return 0;
    }
    if (m_handshakeState != RtmpHandshakeState::start) {
        FLUMEN_LOG(logError, "[%p], Invalid RTMP state: %d \n", static_cast<void*>(this),
                   static_cast<int>(m_handshakeState));
        return -1;
    }
    if (!data) {
        FLUMEN_LOG(logError, "[%p],  args invalid buffer is NULL \n", static_cast<void*>(this));
        return -1;
    }
    if (length < rtmpHandshakeBlockSize + 1) {
        FLUMEN_LOG(logError, "[%p], need more data, len:%u \n", static_cast<void*>(this), length);
        return -1;
    }
    m_peerHandshakeVersion = readBe32(data + 5);
    if (data[0] != rtmpVersion) {
        if (data[0] == rtmpEncryptedVersion)
            FLUMEN_LOG_LIMITED(logError, "[%p], unsupport encrypt handshark version 6 \n", static_cast<void*>(this));
        else
            FLUMEN_LOG_LIMITED(logError, "[%p], unknown handshake type : %u \n", static_cast<void*>(this), data[0]);
        return -1;
    }
    const uint8_t* c1 = data + 1;
    if (isclientcomplexhandshakevalid(c1, length - 1))
        return performcomplexhandshake(c1, length - 1, false, out);
    return performsimplehandshake(c1, length - 1, out);
}

bool CRtmpRspParser::isclientcomplexhandshakevalid(const uint8_t* c1, uint32_t length)
{
    if (m_peerHandshakeVersion == 0) {
        FLUMEN_LOG(logInfo, "[%p], this version of client doesn't support validation \n", static_cast<void*>(this));
        return false;
    }
    for (uint8_t scheme = 0; scheme < 2; ++scheme) {
        if (validateclientscheme(c1, length, scheme)) {
            m_digestScheme = scheme;
            return true;
        }
    }
    // A client whose digest does not check out still gets an answer.
    FLUMEN_LOG(logWarn, "[%p], client is invalid \n", static_cast<void*>(this));
    return false;
}

bool CRtmpRspParser::validateclientscheme(const uint8_t* c1, uint32_t /*length*/, uint8_t scheme)
{
    uint32_t offset = 0;
    if (getdigestoffset(c1, offset, scheme) != 0)
        return false;
    uint8_t digest[32];
    blockDigest(c1, offset, rtmpClientKey, rtmpClientKeyTextLength, digest);
    return std::memcmp(digest, c1 + offset, sizeof digest) == 0;
}

int CRtmpRspParser::performsimplehandshake(const uint8_t* c1, uint32_t length, Corsa::CMediaFrame& out)
{
    if (!c1 || length != rtmpHandshakeBlockSize) {
        FLUMEN_LOG(logError, "[%p], performsimplehandshake, len:%u or buffer: %p invalid \n", static_cast<void*>(this),
                   length, static_cast<const void*>(c1));
        return -1;
    }
    if (!allocAnswer(out)) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    uint8_t* p = out.getBuffer();
    p[0] = rtmpVersion;
    uint8_t* s1 = p + 1;
    Corsa::random_bytes(s1, rtmpHandshakeBlockSize);
    for (int i = 0; i < 10; ++i) {
        const uint32_t at = (Corsa::random_uint32() + 8u) % 1523u;
        std::memcpy(s1 + at, serverMarker, markerLength);
    }
    std::memset(s1 + 4, 0, 4);
    std::memcpy(s1 + rtmpHandshakeBlockSize, c1, rtmpHandshakeBlockSize);
    m_handshakeState = RtmpHandshakeState::answerSent;
    FLUMEN_LOG(logInfo, "[%p], performsimplehandshake complete \n", static_cast<void*>(this));
    return 0;
}

int CRtmpRspParser::performcomplexhandshake(const uint8_t* c1, uint32_t length, bool /*encrypted*/,
                                            Corsa::CMediaFrame& out)
{
    if (!c1 || length != rtmpHandshakeBlockSize) {
        FLUMEN_LOG(logError, "[%p], performcomplexhandshake, len:%u or buffer:%p invalid \n",
                   static_cast<void*>(this), length, static_cast<const void*>(c1));
        return -1;
    }
    if (!allocAnswer(out)) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    uint8_t* p = out.getBuffer();
    p[0] = rtmpVersion;
    uint8_t* s1 = p + 1;
    uint8_t* s2 = s1 + rtmpHandshakeBlockSize;
    writeBe32(s1, static_cast<uint32_t>(Fundus::CTime::getCurrentUTCtime()));
    std::memset(s1 + 4, 0, 4);
    Corsa::random_bytes(s1 + 8, 2 * rtmpHandshakeBlockSize - 8);
    const uint8_t scheme = m_digestScheme;
    uint32_t serverKeyOffset = 0;
    uint32_t clientKeyOffset = 0;
    getkeyoffset(s1, serverKeyOffset, scheme);
    getkeyoffset(c1, clientKeyOffset, scheme);
    DHWrapper dh(1024);
    if (!dh.Initialize()) {
        FLUMEN_LOG(logError, "[%p], unable to initialize wrapper", static_cast<void*>(this));
        return -1;
    }
    if (!dh.CreateSharedKey(c1 + clientKeyOffset, 128)) {
        FLUMEN_LOG(logError, "[%p], unable to create shared key", static_cast<void*>(this));
        return -1;
    }
    if (!dh.CopyPublicKey(s1 + serverKeyOffset, 128)) {
        FLUMEN_LOG(logError, "[%p], unable to write shared key", static_cast<void*>(this));
        return -1;
    }
    uint32_t serverDigestOffset = 0;
    int ret = getdigestoffset(s1, serverDigestOffset, scheme);
    if (ret != 0) {
        FLUMEN_LOG(logError, "[%p], getdigestoffset failed, ret:%d serverDigestOffset:%u \n",
                   static_cast<void*>(this), ret, serverDigestOffset);
        return -1;
    }
    blockDigest(s1, serverDigestOffset, rtmpServerKey, rtmpServerKeyTextLength, s1 + serverDigestOffset);
    uint32_t clientDigestOffset = 0;
    ret = getdigestoffset(c1, clientDigestOffset, scheme);
    if (ret != 0) {
        FLUMEN_LOG(logError, "[%p], getdigestoffset failed, ret:%d keyChallengeIndex:%u \n", static_cast<void*>(this),
                   ret, clientDigestOffset);
        return -1;
    }
    uint8_t challenge[32];
    HMACsha256(c1 + clientDigestOffset, 32, rtmpServerKey, rtmpServerKeyLength, challenge);
    HMACsha256(s2, rtmpHandshakeBlockSize - 32, challenge, sizeof challenge, s2 + rtmpHandshakeBlockSize - 32);
    m_handshakeState = RtmpHandshakeState::answerSent;
    return 0;
}

int CRtmpRspParser::parseRequest(uint8_t type, const uint8_t* payload, uint32_t length, Variant& message)
{
    return parseMessage(type, payload, length, message, false);
}

// --- control and media-header messages ---

int CRtmpRspParser::get_peerbw(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t windowSize,
                               uint8_t limitType)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild, rtmpchns:%p, size:%u \n", static_cast<void*>(this),
                   channels.address(), rtmpChannelCount);
        return -1;
    }
    Variant message;
    mediaHeader(message["header"], rtmpControlChannel, 0, 0.0, RtmpMessageType::setPeerBandwidth, 0);
    message["peerBw"]["value"] = windowSize;
    message["peerBw"]["kind"] = limitType;
    return buildMessage("get_peerbw", channels, frame, RtmpMessageType::setPeerBandwidth, message);
}

int CRtmpRspParser::userControl(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame,
                                uint16_t event, uint32_t streamId)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant message;
    mediaHeader(message["header"], rtmpControlChannel, 0, 0.0, RtmpMessageType::userControl, 0);
    Variant& body = message["usrCtrl"];
    body["type"] = event;
    body["typeString"] = get_userctrl_typestring(event);
    body["streamId"] = streamId;
    return buildMessage(builder, channels, frame, RtmpMessageType::userControl, message);
}

int CRtmpRspParser::get_usercontrolstreambegin(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                               uint32_t streamId)
{
    return userControl("get_usercontrolstreambegin", channels, frame, RtmpUserControl::streamBegin, streamId);
}

int CRtmpRspParser::get_usercontrolstreameof(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                             uint32_t streamId)
{
    return userControl("get_usercontrolstreameof", channels, frame, RtmpUserControl::streamEof, streamId);
}

int CRtmpRspParser::get_usercontrolstreamisrecorded(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                    uint32_t streamId)
{
    return userControl("get_usercontrolstreamisrecorded", channels, frame, RtmpUserControl::streamIsRecorded,
                       streamId);
}

int CRtmpRspParser::writeMedia(RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint32_t channelId,
                               uint32_t streamId, double timestamp, uint8_t type, const uint8_t* body, uint32_t length)
{
    if (!frame.getBuffer()) {
        FLUMEN_LOG(logError, "[%p], buf invalid\n", static_cast<void*>(this));
        return -1;
    }
    RtmpOutChannel* channel = channels ? channels.at(channelId) : nullptr;
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], invalid channelid:%u, size:%u \n", static_cast<void*>(this), channelId,
                   rtmpChannelCount);
        return -1;
    }
    Variant header;
    mediaHeader(header, channelId, streamId, timestamp, type, length);
    CRtmpHeader h;
    if (h.GetFromVariant(header) != 0) {
        FLUMEN_LOG(logError, "[%p], Unable to read RTMP header: %s", static_cast<void*>(this),
                   variantLogText(header).c_str());
        return -1;
    }
    const uint32_t capacity = static_cast<uint32_t>(frame.capacity());
    uint32_t room = capacity;
    if (writeChunks(*channel, h, body, length, frame.getBuffer(), room, m_outboundChunkSize) != 0)
        return -1;
    frame.resize(capacity - room);
    return 0;
}

int CRtmpRspParser::get_empty_audiopack(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                        uint32_t channelId, uint32_t streamId)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild, rtmpchns:%p, size:%u \n", static_cast<void*>(this),
                   channels.address(), rtmpChannelCount);
        return -1;
    }
    return writeMedia(channels, frame, channelId, streamId, 0.0, RtmpMessageType::audio, nullptr, 0);
}

int CRtmpRspParser::get_audio_metapack(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                       uint32_t streamId, double timestamp, uint32_t sampleRate)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild, rtmpchns:%p, size:%u\n", static_cast<void*>(this),
                   channels.address(), rtmpChannelCount);
        return -1;
    }
    uint8_t body[128] = {};
    uint32_t length = sizeof body;
    if (AudioFlvMeta(body, length, sampleRate) < 0) {
        FLUMEN_LOG(logError, "[%p], get AudioFlvMeta error , metasize:%u \n", static_cast<void*>(this), length);
        return -1;
    }
    return writeMedia(channels, frame, rtmpAudioChannel, streamId, timestamp, RtmpMessageType::audio, body, length);
}

int CRtmpRspParser::get_video_metapack(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                       uint32_t streamId, double timestamp, const H264ParameterSets& h264,
                                       const H265ParameterSets& h265, uint8_t encoding)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild, rtmpchns:%p, size:%u  \n", static_cast<void*>(this),
                   channels.address(), rtmpChannelCount);
        return -1;
    }
    uint8_t body[512] = {};
    uint32_t length = sizeof body;
    if (encoding == Corsa::OXVideoEncode::h265) {
        if (h265.pps_len < 0 || h265.sps_len < 0 || h265.vps_len < 0 || !h265.sps || !h265.pps || !h265.vps) {
            FLUMEN_LOG(logError,
                       "[%p], args invaild, h265Info.pps_len = %d h265Info.sps_len = %d  h265Info.vps_len = %d\n",
                       static_cast<void*>(this), h265.pps_len, h265.sps_len, h265.vps_len);
            return -1;
        }
        if (H265FlvMeta(body, length, h265, 0) != 0) {
            FLUMEN_LOG(logError, "[%p], get H265FlvMeta error , metasize:%u \n", static_cast<void*>(this), length);
            return -1;
        }
    } else {
        if (h264.pps_len < 0 || h264.sps_len < 0 || !h264.sps || !h264.pps) {
            FLUMEN_LOG(logError, "[%p], args invaild, h264Info.pps_len = %d h264Info.sps_len = %d \n",
                       static_cast<void*>(this), h264.pps_len, h264.sps_len);
            return -1;
        }
        if (H264FlvMeta(body, length, h264) != 0) {
            FLUMEN_LOG(logError, "[%p], get H264FlvMeta error , metasize:%u \n", static_cast<void*>(this), length);
            return -1;
        }
    }
    if (writeMedia(channels, frame, rtmpVideoChannel, streamId, timestamp, RtmpMessageType::video, body, length) !=
        0) {
        FLUMEN_LOG(logError, "[%p], get_video_metapack failed, len:%u, length:%u \n", static_cast<void*>(this), length,
                   static_cast<uint32_t>(frame.capacity()));
        return -1;
    }
    return 0;
}

// --- command replies ---

int CRtmpRspParser::reply(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, Variant& request,
                          Variant& args)
{
    const uint32_t channelId = static_cast<unsigned int>(request["header"]["channelId"]);
    const uint32_t streamId = static_cast<unsigned int>(request["header"]["streamId"]);
    const double id = static_cast<int>(request["invoke"]["id"]);
    Variant message;
    get_invoke(message, channelId, streamId, 0.0, false, id, "_result", args);
    return buildMessage(builder, channels, frame, RtmpMessageType::invoke, message);
}

int CRtmpRspParser::get_invokeconnect_result(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                             Variant& request)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant& command = request["invoke"]["parameters"][0u];
    double objectEncoding = 0.0;
    if (command.HasKey("objectEncoding"))
        objectEncoding = static_cast<double>(command["objectEncoding"]);
    Variant server;
    server["fmsVer"] = "FMS/3,0,1,123";
    server["capabilities"] = 31.0;
    Variant status;
    status["level"] = "status";
    status["code"] = "NetConnection.Connect.Success";
    status["description"] = "Connection succeeded";
    status["objectEncoding"] = objectEncoding;
    Variant args;
    args.PushToArray(server);
    args.PushToArray(status);
    return reply("get_invokeconnect_result", channels, frame, request, args);
}

int CRtmpRspParser::get_invoke_onbwdone(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                        double bandwidth)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant args;
    args.PushToArray(Variant());
    args.PushToArray(Variant(bandwidth));
    Variant message;
    get_invoke(message, 3, 0, 0.0, false, 0.0, "onBWDone", args);
    return buildMessage("get_invoke_onbwdone", channels, frame, RtmpMessageType::invoke, message);
}

int CRtmpRspParser::get_invoke_createstreamresult(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                  Variant& request, double streamId)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant args;
    args.PushToArray(Variant());
    args.PushToArray(streamId != 0.0 ? Variant(streamId) : Variant());
    return reply("get_invoke_createstreamresult", channels, frame, request, args);
}

int CRtmpRspParser::get_invoke_result(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, Variant& request,
                                      Variant& args)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    return reply("get_invoke_result", channels, frame, request, args);
}

int CRtmpRspParser::get_invoke_releaseStream_result(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                    Variant& request)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant args;
    args.PushToArray(Variant());
    args.PushToArray(Variant());
    return reply("get_invokereleaseStream_result", channels, frame, request, args);
}

int CRtmpRspParser::get_invoke_onFCPublish(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                           Variant& request)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant& nameArg = request["invoke"]["parameters"][1u];
    std::string name;
    if (nameArg == VariantType::VT_STR || nameArg == VariantType::VT_BOOL || nameArg == VariantType::VT_NUMERIC)
        name = nameArg.IsNumeric() ? formatString("%.3f", static_cast<double>(nameArg)) : static_cast<std::string>(nameArg);
    Variant status;
    status["code"] = "NetStream.Publish.Start";
    status["description"] = name;
    Variant args;
    args.PushToArray(Variant());
    args.PushToArray(status);
    return reply("get_invoke_onFCPublish", channels, frame, request, args);
}

// --- status and data messages ---

void CRtmpRspParser::get_invoke_onstatus(Variant& message, uint32_t channelId, uint32_t streamId, double timestamp,
                                         bool isAbsolute, double transactionId, Variant& status)
{
    Variant args;
    args.PushToArray(Variant());
    args.PushToArray(status);
    get_invoke(message, channelId, streamId, timestamp, isAbsolute, transactionId, "onStatus", args);
}

int CRtmpRspParser::status(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame,
                           uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                           double transactionId, const char* level, const char* code,
                           const std::string& description, const std::string* details, const std::string* clientid,
                           bool withReason)
{
    Variant info;
    info["level"] = level;
    info["code"] = code;
    info["description"] = description;
    if (details)
        info["details"] = *details;
    if (clientid)
        info["clientid"] = *clientid;
    if (withReason)
        info["reason"] = "";
    Variant message;
    get_invoke_onstatus(message, channelId, streamId, timestamp, isAbsolute, transactionId, info);
    return buildMessage(builder, channels, frame, RtmpMessageType::invoke, message);
}

#define FLUMEN_RTMP_STATUS(name, code, absolute, withDetails, withReason)                                            \
    int CRtmpRspParser::name(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t channelId,     \
                             uint32_t streamId, double timestamp, bool isAbsolute, double transactionId,            \
                             const std::string& description, const std::string& details,                          \
                             const std::string& clientid)                                                         \
    {                                                                                                              \
        (void)isAbsolute;                                                                                          \
        return status(#name, channels, frame, channelId, streamId, timestamp, absolute, transactionId,             \
                      RtmpStatusLevel::status, code, description, withDetails ? &details : nullptr, &clientid,    \
                      withReason);                                                                                 \
    }
FLUMEN_RTMP_STATUS(get_invoke_onstatus_streamplay_reset, "NetStream.Play.Reset", true, true, false)
FLUMEN_RTMP_STATUS(get_invoke_onstatus_streamplay_start, "NetStream.Play.Start", isAbsolute, true, false)
FLUMEN_RTMP_STATUS(get_invoke_onstatus_streamplay_stop, "NetStream.Play.Stop", false, true, true)
FLUMEN_RTMP_STATUS(get_invoke_onstatus_streampause_notify, "NetStream.Pause.Notify", true, true, false)
FLUMEN_RTMP_STATUS(get_invoke_onstatus_streamunpause_notify, "NetStream.Unpause.Notify", false, true, false)
FLUMEN_RTMP_STATUS(get_invoke_onstatus_streamseek_notify, "NetStream.Seek.Notify", true, true, false)
#undef FLUMEN_RTMP_STATUS

int CRtmpRspParser::get_invoke_onstatus_stream_publish(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                       uint32_t channelId, uint32_t streamId, double timestamp, bool,
                                                       double transactionId, const std::string& description,
                                                       const std::string&, const std::string& clientid)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    return status("get_invoke_onstatus_stream_publish", channels, frame, channelId, streamId, timestamp, true,
                  transactionId, RtmpStatusLevel::status, "NetStream.Publish.Start", description, nullptr, &clientid,
                  false);
}

int CRtmpRspParser::get_invoke_onstatus_error(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                              uint32_t channelId, uint32_t streamId, double transactionId,
                                              const char* code, const std::string& description)
{
    if (!channels || !code) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    return status("get_invoke_onstatus_error", channels, frame, channelId, streamId, 0.0, true, transactionId,
                  RtmpStatusLevel::error, code, description, nullptr, nullptr, false);
}

int CRtmpRspParser::data(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame, uint32_t channelId,
                         uint32_t streamId, double timestamp, bool isAbsolute, const char* handler, Variant& values)
{
    Variant message;
    get_notify(message, channelId, streamId, timestamp, isAbsolute, handler, values);
    return buildMessage(builder, channels, frame, RtmpMessageType::notify, message);
}

int CRtmpRspParser::get_notify_rtmpsample_access(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                 uint32_t channelId, uint32_t streamId, double timestamp,
                                                 bool isAbsolute)
{
    Variant values;
    Variant no;
    no = false;
    values.PushToArray(no);
    values.PushToArray(no);
    return data("get_notify_rtmpsample_access", channels, frame, channelId, streamId, timestamp, isAbsolute,
                "|RtmpSampleAccess", values);
}

int CRtmpRspParser::get_notify_onmetadata(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                          uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                                          Variant& metadata)
{
    metadata["Server"] = serverMarker;
    Variant values;
    values.PushToArray(metadata);
    return data("get_notify_onmetadata", channels, frame, channelId, streamId, timestamp, isAbsolute, "onMetaData",
                values);
}

int CRtmpRspParser::get_notify_onstatusdatastart(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                 uint32_t channelId, uint32_t streamId, double timestamp,
                                                 bool isAbsolute)
{
    Variant info;
    info["code"] = "NetStream.Data.Start";
    Variant values;
    values.PushToArray(info);
    return data("get_notify_onstatusdatastart", channels, frame, channelId, streamId, timestamp, isAbsolute,
                "onStatus", values);
}

int CRtmpRspParser::get_notify_onplaystatusplaycomplete(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                        uint32_t channelId, uint32_t streamId, double timestamp, bool,
                                                        double bytes, double duration)
{
    Variant info;
    info["level"] = "status";
    info["code"] = "NetStream.Play.Complete";
    info["duration"] = duration;
    info["bytes"] = bytes;
    Variant values;
    values.PushToArray(info);
    return data("get_notify_onplaystatusplaycomplete", channels, frame, channelId, streamId, timestamp, false,
                "onPlayStatus", values);
}

} // namespace Ostrel::Flumen
