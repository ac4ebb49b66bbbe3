#include "Rtmp/Protocol/RtmpReqParser.h"

#include "Corsa/Random.h"
#include "FlumenLog.h"
#include "Rtmp/Protocol/RtmpHandshakeKeys.h"
#include "Rtmp/Utils/DHWrapper.h"

#include <cstring>

namespace Ostrel::Flumen {

CRtmpReqParser::CRtmpReqParser() = default;

CRtmpReqParser::~CRtmpReqParser() = default;

int CRtmpReqParser::performhandshake(const uint8_t* data, uint32_t length, Corsa::CMediaFrame& out)
{
    if (m_handshakeState == RtmpHandshakeState::start)
        return handshakeC0C1(out);
    if (m_handshakeState == RtmpHandshakeState::firstBlockSent) {
        if (!data || length < rtmpHandshakeBlockSize + 1) {
            FLUMEN_LOG(logError, "[%p], need more data, len:%u \n", static_cast<void*>(this), length);
            return -1;
        }
        if (handshakeC2(data, length, out) != 0) {
            FLUMEN_LOG(logError, "[%p], handshakeC2 failed \n", static_cast<void*>(this));
            return -1;
        }
        m_handshakeState = RtmpHandshakeState::done;
        return 0;
    }
    return -1;
}

int CRtmpReqParser::handshakeC0C1(Corsa::CMediaFrame& out)
{
    if (!out.alloc(rtmpHandshakeBlockSize + 1) || !out.resize(rtmpHandshakeBlockSize + 1)) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    uint8_t* p = out.getBuffer();
    p[0] = rtmpVersion;
    uint8_t* block = p + 1;
    Corsa::random_bytes(block, rtmpHandshakeBlockSize);
    std::memset(block, 0, 4);
    std::memcpy(block + 4, rtmpClientVersion, 4);
    uint32_t keyOffset = 0;
    int ret = getkeyoffset(block, keyOffset, m_scheme);
    if (ret != 0) {
        FLUMEN_LOG(logError, "[%p], getkeyoffset failed, ret:%d, clientPrivateOffset:%u \n", static_cast<void*>(this),
                   ret, keyOffset);
        return -1;
    }
    if (!m_privateWrapper)
        m_privateWrapper = std::make_unique<DHWrapper>(1024);
    if (!m_privateWrapper->Initialize()) {
        FLUMEN_LOG(logError, "[%p], unable to initialize wrapper", static_cast<void*>(this));
        return -1;
    }
    if (!m_privateWrapper->CopyPublicKey(block + keyOffset, 128)) {
        FLUMEN_LOG(logError, "[%p], unable to write shared key", static_cast<void*>(this));
        return -1;
    }
    uint32_t digestOffset = 0;
    ret = getdigestoffset(block, digestOffset, m_scheme);
    if (ret != 0) {
        FLUMEN_LOG(logError, "[%p], getdigestoffset failed, ret:%d clientDigestOffset:%u \n", static_cast<void*>(this),
                   ret, digestOffset);
        return -1;
    }
    blockDigest(block, digestOffset, rtmpClientKey, rtmpClientKeyTextLength, block + digestOffset);
    m_handshakeState = RtmpHandshakeState::firstBlockSent;
    return 0;
}

int CRtmpReqParser::handshakeC2(const uint8_t* s0s1, uint32_t length, Corsa::CMediaFrame& out)
{
    if (!s0s1 || length < rtmpHandshakeBlockSize + 1) {
        FLUMEN_LOG(logError, "[%p], args invalid, buff:%p, len:%u \n", static_cast<void*>(this),
                   static_cast<const void*>(s0s1), length);
        return -1;
    }
    if (!out.alloc(rtmpHandshakeBlockSize) || !out.resize(rtmpHandshakeBlockSize)) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    const uint8_t* s1 = s0s1 + 1;
    uint8_t* c2 = out.getBuffer();
    if (!m_complexHandshake) {
        std::memcpy(c2, s1, rtmpHandshakeBlockSize);
        FLUMEN_LOG(logDebug, "[%p], easy handshake\n", static_cast<void*>(this));
        return 0;
    }
    if (!m_privateWrapper) {
        FLUMEN_LOG(logError, "[%p], m_privateWrapper not initialized \n", static_cast<void*>(this));
        return -1;
    }
    m_scheme = 0;
    uint32_t keyOffset = 0;
    int ret = getkeyoffset(s1, keyOffset, m_scheme);
    if (ret != 0) {
        FLUMEN_LOG(logError, "[%p], getkeyoffset failed, ret:%d, serverPrivateOffset:%u \n", static_cast<void*>(this),
                   ret, keyOffset);
        return -1;
    }
    if (!m_privateWrapper->CreateSharedKey(s1 + keyOffset, 128)) {
        FLUMEN_LOG(logError, "[%p], unable to create shared key \n", static_cast<void*>(this));
        return -1;
    }
    uint8_t secret[128];
    if (!m_privateWrapper->CopySharedKey(secret, sizeof secret)) {
        FLUMEN_LOG(logError, "[%p], unable to compute shared \n", static_cast<void*>(this));
        return -1;
    }
    uint32_t digestOffset = 0;
    ret = getdigestoffset(s1, digestOffset, m_scheme);
    if (ret != 0) {
        FLUMEN_LOG(logError, "[%p], getdigestoffset failed, ret: %d, serverPrivateOffset:%u invalid \n",
                   static_cast<void*>(this), ret, digestOffset);
        return -1;
    }
    Corsa::random_bytes(c2, rtmpHandshakeBlockSize);
    uint8_t challenge[32];
    HMACsha256(s1 + digestOffset, 32, rtmpClientKey, rtmpClientKeyLength, challenge);
    HMACsha256(c2, rtmpHandshakeBlockSize - 32, challenge, sizeof challenge, c2 + rtmpHandshakeBlockSize - 32);
    return 0;
}

int CRtmpReqParser::command(const char* builder, RtmpOutChannelsView channels, Corsa::CMediaFrame& frame,
                            uint32_t channelId, uint32_t streamId, double timestamp, bool isAbsolute,
                            double transactionId, const char* name, Variant& args)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant message;
    get_invoke(message, channelId, streamId, timestamp, isAbsolute, transactionId, name, args);
    return buildMessage(builder, channels, frame, RtmpMessageType::invoke, message);
}

int CRtmpReqParser::get_invokeconnect(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                      uint32_t, double timestamp, bool, double transactionId, Variant& args)
{
    return command("get_invokeconnect", channels, frame, rtmpCommandChannel, 0, timestamp, false, transactionId,
                   "connect", args);
}

int CRtmpReqParser::get_invoke_release_stream(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                              uint32_t, double timestamp, bool, double transactionId, Variant& args)
{
    return command("get_invoke_release_stream", channels, frame, rtmpCommandChannel, 0, timestamp, false, transactionId,
                   "releaseStream", args);
}

int CRtmpReqParser::get_invoke_FCPublish(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                         uint32_t, double timestamp, bool, double transactionId, Variant& args)
{
    return command("get_invoke_FCPublish", channels, frame, rtmpCommandChannel, 0, timestamp, false, transactionId,
                   "FCPublish", args);
}

int CRtmpReqParser::get_invoke_create_stream(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                             uint32_t, double timestamp, bool, double transactionId, Variant&)
{
    Variant none;
    none.PushToArray(Variant());
    return command("get_invoke_create_stream", channels, frame, rtmpCommandChannel, 0, timestamp, false, transactionId,
                   "createStream", none);
}

int CRtmpReqParser::get_invoke_checkbw(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                       uint32_t, double timestamp, bool, double transactionId, Variant&)
{
    Variant none;
    none.PushToArray(Variant());
    return command("get_invoke_checkbw", channels, frame, rtmpCommandChannel, 0, timestamp, false, transactionId,
                   "_checkbw", none);
}

int CRtmpReqParser::get_invoke_publish(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                       uint32_t streamId, double timestamp, bool, double transactionId, Variant& args)
{
    return command("get_invoke_publish", channels, frame, rtmpPublishChannel, streamId, timestamp, false, transactionId,
                   "publish", args);
}

int CRtmpReqParser::get_invoke_play(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                    uint32_t streamId, double timestamp, bool, double transactionId, Variant& args)
{
    return command("get_invoke_play", channels, frame, rtmpPlayChannel, streamId, timestamp, false, transactionId,
                   "play", args);
}

int CRtmpReqParser::get_invoke_delete_stream(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                             uint32_t, double timestamp, bool, double transactionId, Variant& args)
{
    return command("get_invoke_delete_stream", channels, frame, rtmpCommandChannel, 0, timestamp, false, transactionId,
                   "deleteStream", args);
}

int CRtmpReqParser::get_invoke_result(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                      uint32_t, double timestamp, bool, double transactionId, Variant& args)
{
    return command("get_invoke_result", channels, frame, rtmpCommandChannel, 0, timestamp, false, transactionId,
                   "_result", args);
}

int CRtmpReqParser::get_notify_onmetadata(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame, uint32_t,
                                          uint32_t streamId, double timestamp, bool, Variant& metadata)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant values;
    values.PushToArray(Variant(std::string("onMetaData")));
    values.PushToArray(metadata);
    Variant message;
    get_notify(message, 4, streamId, timestamp, false, "@setDataFrame", values);
    return buildMessage("get_notify_onmetadata", channels, frame, RtmpMessageType::notify, message);
}

int CRtmpReqParser::get_usercontrol_set_buf_len(RtmpOutChannelsView channels, uint32_t, Corsa::CMediaFrame& frame,
                                                uint32_t streamId, uint32_t bufferLength)
{
    if (!channels) {
        FLUMEN_LOG(logError, "[%p], args invaild \n", static_cast<void*>(this));
        return -1;
    }
    Variant message;
    Variant& header = message["header"];
    header["headerType"] = static_cast<uint8_t>(0);
    header["channelId"] = rtmpControlChannel;
    header["timestamp"] = 0.0;
    header["messageLength"] = static_cast<uint32_t>(0);
    header["messageType"] = RtmpMessageType::userControl;
    header["streamId"] = static_cast<uint32_t>(0);
    header["isAbsolute"] = true;
    Variant& body = message["usrCtrl"];
    body["type"] = RtmpUserControl::setBufferLength;
    body["typeString"] = get_userctrl_typestring(RtmpUserControl::setBufferLength);
    body["streamId"] = streamId;
    body["buffLen"] = bufferLength;
    return buildMessage("get_usercontrol_set_buf_len", channels, frame, RtmpMessageType::userControl, message);
}

int CRtmpReqParser::parseResponse(uint8_t type, const uint8_t* payload, uint32_t length, Variant& message)
{
    return parseMessage(type, payload, length, message, true);
}

int CRtmpReqParser::setOption(int /*option*/, const void* value, int /*length*/)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], invalid args, opt:%p, optLen:%d \n", static_cast<void*>(this), value, 1);
        return -1;
    }
    m_complexHandshake = *static_cast<const uint8_t*>(value);
    return 0;
}

} // namespace Ostrel::Flumen
