// setConfig: the option ids of the exported client class. Flag and integer
// options live here; record options in RtspClientConfigRecords.cpp.
#include "Rtsp/Client/RtspClientConfig.h"

#include "Flumen/RtspClientSession.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Util/SessionTracer.h"

#include "FlumenLog.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// How a refusal text takes its arguments after the session's address.
enum RefusalArgs { argLen, argLenNeed, argLenEngine, argLenValue, argValueLen };

struct ByteOption {
    int option;
    const char* refusal;
    RefusalArgs args;
};

// Options whose value is exactly one byte.
constexpr ByteOption byteOptions[] = {
    {clientConfigStatisticsFlag, "[%p], invalid optLen:%d, need %d bytes!\n", argLenNeed},
    {clientConfigRedirDisable, "[%p], invalid clientConfigRedirDisable: len = %d \n", argLen},
    {clientConfigSetRtpNonstandard, "[%p], invalid clientConfigSetRtpNonstandard len:%d, m_impl:%p \n", argLenEngine},
    {clientConfigGetExtraError, "[%p], invalid clientConfigGetExtraError: len = %d \n", argLen},
    {clientConfigChannelInfo, "[%p], invalid optLen:%d, need %d bytes!\n", argLenNeed},
    {clientConfigRecvFrameRateStat, "[%p], invalid clientConfigRecvFrameRateStat len:%d, m_impl:%p \n", argLenEngine},
    {clientConfigSetupExtraMedia, "[%p], invalid clientConfigSetupExtraMedia len:%d, m_impl:%p \n", argLenEngine},
    {clientConfigRealTimeRecv, "[%p], invalid clientConfigRealTimeRecv: len = %d \n", argLen},
    {clientConfigRtpStatEnable, "[%p], invalid clientConfigRtpStatEnable len:%d  or invalid opt:%p\n", argLenValue},
    {clientConfigRtspOverHttpBackStreamByGet, "[%p], invalid clientConfigRtspOverHttpBackStreamByGet: len = %d \n",
     argLen},
    {clientConfigUdpConnect, "[%p], invalid clientConfigUdpConnect: len = %d \n", argLen},
    {clientConfigCheckAliveInterval, "[%p], invalid clientConfigCheckAliveInterval: len = %d \n", argLen},
    {clientConfigGMDecrypt, "[%p], invalid clientConfigGMDecrypt: len = %d \n", argLen},
    {clientConfigRtpStatEx, "[%p], invalid clientConfigRtpStatEx: len = %d \n", argLen},
    {clientConfigRtpDiscardFrameIfLost, "[%p], invalid clientConfigRtpDiscardFrameIfLost: len = %d \n", argLen},
    {clientConfigSupRawTrans, "[%p], invalid clientConfigSupRawTrans: len = %d \n", argLen},
    {clientConfigSessionTracerEnable, "[%p], invalid clientConfigSessionTracerEnable: len = %d \n", argLen},
    {clientConfigFlowEnable, "[%p], invalid clientConfigFlowEnable: len = %d \n", argLen},
    {clientConfigSessionWithPackType, "[%p], invalid clientConfigSessionWithPackType: len = %d \n", argLen},
    {clientConfigStreamVerifyEnable, "[%p], invalid clientConfigStreamVerifyEnable: len = %d \n", argLen},
    {clientConfigSdpCallbackEnable, "[%p], invalid clientConfigSdpCallbackEnable: len = %d \n", argLen},
    {clientConfigForcePVPackField, "[%p], invalid clientConfigForcePVPackField: len = %d \n", argLen},
    {clientConfigPeerMileStone, "[%p], invalid clientConfigPeerMileStone: len = %d \n", argLen},
};

// Options whose value is exactly one 32-bit int, with their length refusal.
constexpr ByteOption intOptions[] = {
    {clientConfigKeepAliveMethod, "[%p], invalid optLen:%d, need %d bytes!\n", argLenNeed},
    {clientConfigKeepAliveInterval, "[%p], invalid optLen:%d, KeepAliveInterval need %d bytes!\n", argLenNeed},
    {clientConfigWaitMessageTimeout, "[%p], invalid parameter: len = %d\n", argLen},
    {clientConfigTOS, "[%p], invalid parameter(%p, %d) for clientConfigTOS\n", argValueLen},
    {clientCloseAuthRetry, "[%p], invalid clientCloseAuthRetry: len = %d \n", argLen},
    {clientConfigTraceLevel, "[%p], invalid len:%d, need:%u bytes!\n", argLenNeed},
    {clientConfigStreamTimeout, "[%p], invalid clientConfigStreamTimeout opt:%p, opt len:%d\n", argValueLen},
};

// Options that read a whole int (or byte) from a value of at least that size.
constexpr ByteOption atLeastOptions[] = {
    {clientConfigSetOptimizingFlag, "[%p], invalid parameter(%p, %d) for clientConfigSetOptimizingFlag\n",
     argValueLen},
    {clientConfigSetPacketType, "[%p], input para(%p, %d) is invlid for setPacketType\n", argValueLen},
    {clientConfigMulticastSrcFilter, "[%p], invalid parameter(%p, %d) for clientConfigMulticastSrcFilter\n",
     argValueLen},
    {clientConfigSetUtcByPts, "[%p], invalid parameter(%p, %d) for clientConfigSetUtcByPts\n", argValueLen},
};

template <size_t N>
const ByteOption* findOption(const ByteOption (&table)[N], int option)
{
    for (const auto& entry : table)
        if (entry.option == option)
            return &entry;
    return nullptr;
}

void logRefusal(void* self, const ByteOption& entry, const void* value, int length, int need, void* engine)
{
    switch (entry.args) {
    case argLen:
        FLUMEN_LOG(logError, entry.refusal, self, length);
        break;
    case argLenNeed:
        FLUMEN_LOG(logError, entry.refusal, self, length, need);
        break;
    case argLenEngine:
        FLUMEN_LOG(logError, entry.refusal, self, length, engine);
        break;
    case argLenValue:
        FLUMEN_LOG(logError, entry.refusal, self, length, value);
        break;
    case argValueLen:
        FLUMEN_LOG(logError, entry.refusal, self, value, length);
        break;
    }
}

int32_t readInt(const void* value)
{
    int32_t v;
    memcpy(&v, value, sizeof v);
    return v;
}

} // namespace

int CRtspClientConfig::apply(CRtspClientSession& handle, CRtspClientSessionImpl& engine, int option,
                             const void* value, int length)
{
    void* self = static_cast<void*>(&handle);
    if (option < 0 || option >= clientConfigOptionCount || option == clientConfigUnassigned) {
        FLUMEN_LOG(logError, "[%p], invalid config:%d\n", self, option);
        return -1;
    }
    if (const ByteOption* entry = findOption(byteOptions, option)) {
        if (!value || length != 1) {
            logRefusal(self, *entry, value, length, 1, &engine);
            return -1;
        }
        return applyFlags(engine, option, value, length) < 0 ? -1 : 0;
    }
    if (const ByteOption* entry = findOption(intOptions, option)) {
        if (!value || length != 4) {
            logRefusal(self, *entry, value, length, 4, &engine);
            return -1;
        }
        return applyFlags(engine, option, value, length);
    }
    if (const ByteOption* entry = findOption(atLeastOptions, option)) {
        // A whole int is read where the option takes one; a shorter value
        // would be read past its end.
        int need = option == clientConfigSetOptimizingFlag || option == clientConfigSetPacketType ? 4 : 1;
        if (!value || length < need) {
            logRefusal(self, *entry, value, length, need, &engine);
            return -1;
        }
        return applyFlags(engine, option, value, length);
    }
    return applyRecords(handle, engine, option, value, length);
}

int CRtspClientConfig::applyFlags(CRtspClientSessionImpl& engine, int option, const void* value, int)
{
    void* self = static_cast<void*>(&engine);
    CRtspClientSessionImpl::Settings& c = engine.m_settings;
    uint8_t byte = *static_cast<const uint8_t*>(value);
    bool on = byte != 0;
    switch (option) {
    // ---- one byte
    case clientConfigStatisticsFlag:
        c.statistics_flag = byte;
        return 0;
    case clientConfigRedirDisable:
        c.redirect_notice = on;
        return 0;
    case clientConfigSetRtpNonstandard:
        c.rtp_nonstandard = byte == 1;
        return 0;
    case clientConfigGetExtraError:
        c.extra_error = on;
        if (on && engine.m_rtsp_proto_Info.rtsp_info) {
            Fundus::CGuard guard(engine.m_request_mutex);
            engine.m_rtsp_proto_Info.rtsp_info->headFields.push_back(RtspHeaderField{"ExtraError", "support", 'r'});
        }
        return 0;
    case clientConfigChannelInfo:
        c.channel_info = on;
        return 0;
    case clientConfigRecvFrameRateStat:
        c.recv_frame_rate_stat = byte;
        return 0;
    case clientConfigSetupExtraMedia:
        c.setup_extra_media = on;
        return 0;
    case clientConfigRealTimeRecv:
        c.realtime_recv = on;
        return 0;
    case clientConfigRtpStatEnable:
        c.rtp_stat_enable = byte == 1;
        return 0;
    case clientConfigRtspOverHttpBackStreamByGet:
        engine.m_back_stream_by_get = on;
        return 0;
    case clientConfigUdpConnect:
        engine.m_media_transport.udp_connect = on;
        return 0;
    case clientConfigCheckAliveInterval:
        c.limit_alive_interval = on;
        return 0;
    case clientConfigGMDecrypt:
        if (on)
            engine.initStreamModifier(clientConfigGMDecrypt, nullptr, 0);
        return 0;
    case clientConfigRtpStatEx:
        if (engine.setRtpStatEx(on) < 0) {
            FLUMEN_LOG(logError, "[%p], setRtpConfig failed. \n", self);
            return -1;
        }
        FLUMEN_LOG(logInfo, "[%p], clientConfigRtpStatEx set to:%d\n", self, on ? 1 : 0);
        return 0;
    case clientConfigRtpDiscardFrameIfLost:
        c.discard_frame_if_lost = on;
        return 0;
    case clientConfigSupRawTrans:
        c.raw_trans = byte;
        return 0;
    case clientConfigSessionTracerEnable:
        if (on && !engine.m_tracer) {
            engine.m_tracer.reset(new (std::nothrow) CSessionTracer());
            if (!engine.m_tracer)
                FLUMEN_LOG(logError, "[%p], config client trace enable, but malloc SessionTracer failed.\n", self);
        }
        return 0;
    case clientConfigFlowEnable:
        c.flow_enable = on;
        return 0;
    case clientConfigSessionWithPackType:
        c.pack_type_flag = byte;
        return 0;
    case clientConfigStreamVerifyEnable:
        if (on && !engine.m_stream_verify) {
            engine.m_stream_verify.reset(new (std::nothrow) StreamVerifyInfo{0, -1, 0, -1, 0});
            if (!engine.m_stream_verify)
                FLUMEN_LOG(logWarn, "[%p], create stream verify failed.\n", self);
        }
        return 0;
    case clientConfigSdpCallbackEnable:
        c.sdp_callback = on;
        return 0;
    case clientConfigForcePVPackField:
        c.force_pv_pack = on;
        return 0;
    case clientConfigPeerMileStone:
        c.peer_milestone = on;
        return 0;
    case clientConfigMulticastSrcFilter:
        engine.m_media_transport.multicast_src_filter = on;
        return 0;
    case clientConfigSetUtcByPts:
        c.utc_by_pts = byte == 1;
        return 0;
    default:
        break;
    }

    int32_t number = readInt(value);
    switch (option) {
    case clientConfigKeepAliveMethod:
        if (number != rtspOptions && number != rtspGetParameter && number != clientAliveMethodFromServer) {
            FLUMEN_LOG(logError, "[%p], rtsp client session support OPTION and GET_PARAMETER only!\n", self);
            return -1;
        }
        c.alive_method = number;
        return 0;
    case clientConfigKeepAliveInterval:
        if (number < 10000) {
            FLUMEN_LOG(logError, "[%p], invalid KeepAliveInterval %d !\n", self, number);
            return -1;
        }
        c.alive_interval = static_cast<int>((static_cast<int64_t>(number) + 999999) / 1000000);
        return 0;
    case clientConfigWaitMessageTimeout:
        c.message_timeout = number;
        return 0;
    case clientConfigTOS:
        if (number < 0 || number > 255) {
            FLUMEN_LOG(logError, "[%p], invalid tos:%d \n", self, number);
            return -1;
        }
        c.tos = number;
        return 0;
    case clientCloseAuthRetry:
        c.auth_max_retry = number != 0 ? 1 : 0;
        return 0;
    case clientConfigTraceLevel:
        if ((number == clientTraceNormal || number == clientTraceDebug) && engine.m_rtsp_proto_Info.rtsp_info) {
            c.trace_level = number;
            Fundus::CGuard guard(engine.m_request_mutex);
            engine.m_rtsp_proto_Info.rtsp_info->headFields.push_back(
                RtspHeaderField{"TraceLevel", number == clientTraceNormal ? "TraceNormal" : "TraceDebug", 'r'});
        }
        return 0;
    case clientConfigStreamTimeout:
        return engine.createStreamChecker(number);
    case clientConfigSetOptimizingFlag:
        if (number == 1)
            c.optimizing_flags |= 1u;
        else
            c.optimizing_flags &= ~1u;
        return 0;
    case clientConfigSetPacketType:
        if (number < 0 || number > 98) {
            FLUMEN_LOG(logError, "[%p], invalid packet type %d\n", self, number);
            return -1;
        }
        engine.packet_type = number;
        return 0;
    default:
        return 0;
    }
}

} // namespace Ostrel::Flumen
