// setConfig: the option ids of the exported client class. Flag and integer
// options are rows of the settings reader here; record options are in
// RtspClientConfigRecords.cpp.
#include "Rtsp/Client/RtspClientConfig.h"

#include "Config/SettingRows.h"

#include "Flumen/RtspClientSession.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Util/SessionTracer.h"

#include "FlumenLog.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

using SettingRows::Row;
using Settings = CRtspClientSessionImpl::Settings;

// Ties the member name to Settings, so a row cannot point into another struct by mistake. A
// nullptr in place of the field marks an option that needs more than a plain store, and each such
// row must have its own case in applyFlags.
#define CLIENT_FIELD(member) SETTING_FIELD(Settings, member)

// The options of one byte or one int. A row with a place is stored there; the
// others are checked here and applied by applyFlags.
const Row optionRows[] = {
    // one byte
    SettingRows::recordRow(clientConfigStatisticsFlag, "StatisticsFlag", CLIENT_FIELD(statistics_flag), 1),
    SettingRows::flagRow(clientConfigRedirDisable, "RedirDisable", CLIENT_FIELD(redirect_notice)),
    SettingRows::recordRow(clientConfigSetRtpNonstandard, "SetRtpNonstandard", nullptr, 1),
    SettingRows::recordRow(clientConfigGetExtraError, "GetExtraError", nullptr, 1),
    SettingRows::flagRow(clientConfigChannelInfo, "ChannelInfo", CLIENT_FIELD(channel_info)),
    SettingRows::recordRow(clientConfigRecvFrameRateStat, "RecvFrameRateStat", CLIENT_FIELD(recv_frame_rate_stat), 1),
    SettingRows::flagRow(clientConfigSetupExtraMedia, "SetupExtraMedia", CLIENT_FIELD(setup_extra_media)),
    SettingRows::flagRow(clientConfigRealTimeRecv, "RealTimeRecv", CLIENT_FIELD(realtime_recv)),
    SettingRows::recordRow(clientConfigRtpStatEnable, "RtpStatEnable", nullptr, 1),
    SettingRows::recordRow(clientConfigRtspOverHttpBackStreamByGet, "RtspOverHttpBackStreamByGet", nullptr, 1),
    SettingRows::recordRow(clientConfigUdpConnect, "UdpConnect", nullptr, 1),
    SettingRows::flagRow(clientConfigCheckAliveInterval, "CheckAliveInterval", CLIENT_FIELD(limit_alive_interval)),
    SettingRows::recordRow(clientConfigGMDecrypt, "GMDecrypt", nullptr, 1),
    SettingRows::recordRow(clientConfigRtpStatEx, "RtpStatEx", nullptr, 1),
    SettingRows::flagRow(clientConfigRtpDiscardFrameIfLost, "RtpDiscardFrameIfLost", CLIENT_FIELD(discard_frame_if_lost)),
    SettingRows::recordRow(clientConfigSupRawTrans, "SupRawTrans", CLIENT_FIELD(raw_trans), 1),
    SettingRows::recordRow(clientConfigSessionTracerEnable, "SessionTracerEnable", nullptr, 1),
    SettingRows::flagRow(clientConfigFlowEnable, "FlowEnable", CLIENT_FIELD(flow_enable)),
    SettingRows::recordRow(clientConfigSessionWithPackType, "SessionWithPackType", CLIENT_FIELD(pack_type_flag), 1),
    SettingRows::recordRow(clientConfigStreamVerifyEnable, "StreamVerifyEnable", nullptr, 1),
    SettingRows::flagRow(clientConfigSdpCallbackEnable, "SdpCallbackEnable", CLIENT_FIELD(sdp_callback)),
    SettingRows::flagRow(clientConfigForcePVPackField, "ForcePVPackField", CLIENT_FIELD(force_pv_pack)),
    SettingRows::flagRow(clientConfigPeerMileStone, "PeerMileStone", CLIENT_FIELD(peer_milestone)),
    // one int
    SettingRows::int32Row(clientConfigKeepAliveMethod, "KeepAliveMethod", nullptr),
    SettingRows::int32Row(clientConfigKeepAliveInterval, "KeepAliveInterval", nullptr, 10000),
    SettingRows::int32Row(clientConfigWaitMessageTimeout, "WaitMessageTimeout", CLIENT_FIELD(message_timeout)),
    SettingRows::int32Row(clientConfigTOS, "TOS", CLIENT_FIELD(tos), 0, 255),
    SettingRows::int32Row(clientCloseAuthRetry, "CloseAuthRetry", nullptr),
    SettingRows::int32Row(clientConfigTraceLevel, "TraceLevel", nullptr),
    SettingRows::int32Row(clientConfigStreamTimeout, "StreamTimeout", nullptr),
    // a whole int (or byte) read from a value of at least that size
    SettingRows::int32Row(clientConfigSetOptimizingFlag, "SetOptimizingFlag", nullptr, SettingRows::int32Least,
                          SettingRows::int32Most, SettingRows::longer),
    SettingRows::int32Row(clientConfigSetPacketType, "SetPacketType", nullptr, 0, 98, SettingRows::longer),
    SettingRows::recordRow(clientConfigMulticastSrcFilter, "MulticastSrcFilter", nullptr, 1, SettingRows::longer),
    SettingRows::recordRow(clientConfigSetUtcByPts, "SetUtcByPts", nullptr, 1, SettingRows::longer),
};

#undef CLIENT_FIELD

// Copies the bytes instead of casting the pointer, because the caller's buffer need not be aligned
// for an int. At least four readable bytes are required; nothing is checked here.
int32_t readInt(const void* value)
{
    int32_t v;
    memcpy(&v, value, sizeof v);
    return v;
}

} // namespace

// Sorts an option into one of three ways: a row with a field is stored straight into m_settings, a
// row without one goes to applyFlags, and an id with no row goes to applyRecords. Table options
// have passed their row's check before either of the first two; record options have passed only
// the id test and must check their own value.
int CRtspClientConfig::apply(CRtspClientSession& handle, CRtspClientSessionImpl& engine, int option,
                             const void* value, int length)
{
    void* self = static_cast<void*>(&handle);
    // Besides ids outside 0 to clientConfigOptionCount - 1, one id inside that range is refused
    // too, the one left unassigned.
    if (option < 0 || option >= clientConfigOptionCount || option == clientConfigUnassigned) {
        FLUMEN_LOG(logError, "[%p], invalid config:%d\n", self, option);
        return -1;
    }
    if (const Row* row = SettingRows::find(optionRows, option)) {
        // This must stay ahead of both uses of the value below, since applyFlags reads it without
        // looking at the pointer or the length again.
        if (SettingRows::check({self, logError, false}, *row, value, length) != SettingRows::Verdict::stored)
            return -1;
        // A row without a field and without a case in applyFlags would fall through both switches
        // there and report success with nothing applied.
        if (row->field == nullptr)
            return applyFlags(engine, option, value, length);
        SettingRows::store(*row, &engine.m_settings, value);
        return 0;
    }
    return applyRecords(handle, engine, option, value, length);
}

// Handles the rows that have no field, in two passes: the first switch acts on the value's first
// byte, and what it does not know goes on to the second, which reads a whole int. The length is
// unnamed because apply has already had it checked.
int CRtspClientConfig::applyFlags(CRtspClientSessionImpl& engine, int option, const void* value, int)
{
    void* self = static_cast<void*>(&engine);
    CRtspClientSessionImpl::Settings& c = engine.m_settings;
    // Read for int options as well, where it is simply not used. For MulticastSrcFilter and
    // SetUtcByPts, whose values may be longer, only this first byte counts.
    uint8_t byte = *static_cast<const uint8_t*>(value);
    bool on = byte != 0;
    switch (option) {
    // ---- one byte
    case clientConfigSetRtpNonstandard:
        // Only 1 switches this on; a byte of 2 gives false here, while options that use "on" take
        // any nonzero byte as true.
        c.rtp_nonstandard = byte == 1;
        return 0;
    case clientConfigGetExtraError:
        c.extra_error = on;
        // The flag is set in either case, but the header field can be added only once the protocol
        // info exists. The list is changed under the request mutex.
        if (on && engine.m_rtsp_proto_Info.rtsp_info) {
            Fundus::CGuard guard(engine.m_request_mutex);
            engine.m_rtsp_proto_Info.rtsp_info->headFields.push_back(RtspHeaderField{"ExtraError", "support", 'r'});
        }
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
    case clientConfigGMDecrypt:
        // Switching off is accepted and does nothing. This modifier takes no record, hence the
        // null value and zero length.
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
    case clientConfigSessionTracerEnable:
        // A repeated switch-on keeps the existing tracer, and switching off does not remove it. If
        // the allocation fails, that is logged and the option still returns 0, so the session goes
        // on without tracing.
        if (on && !engine.m_tracer) {
            engine.m_tracer.reset(new (std::nothrow) CSessionTracer());
            if (!engine.m_tracer)
                FLUMEN_LOG(logError, "[%p], config client trace enable, but malloc SessionTracer failed.\n", self);
        }
        return 0;
    case clientConfigStreamVerifyEnable:
        // Same pattern as the tracer: created once, kept on later calls, and a failed allocation
        // is only a warning.
        if (on && !engine.m_stream_verify) {
            engine.m_stream_verify.reset(new (std::nothrow) StreamVerifyInfo{0, -1, 0, -1, 0});
            if (!engine.m_stream_verify)
                FLUMEN_LOG(logWarn, "[%p], create stream verify failed.\n", self);
        }
        return 0;
    case clientConfigMulticastSrcFilter:
        engine.m_media_transport.multicast_src_filter = on;
        return 0;
    case clientConfigSetUtcByPts:
        c.utc_by_pts = byte == 1;
        return 0;
    // Leaves the switch instead of returning, which is how int options reach the second one. A new
    // one-byte option without a field needs a case above this, or four bytes would be read from a
    // one-byte value.
    default:
        break;
    }

    int32_t number = readInt(value);
    switch (option) {
    case clientConfigKeepAliveMethod:
        // Any other method is refused before alive_method is touched, so the previous choice stays
        // in force.
        if (number != rtspOptions && number != rtspGetParameter && number != clientAliveMethodFromServer) {
            FLUMEN_LOG(logError, "[%p], rtsp client session support OPTION and GET_PARAMETER only!\n", self);
            return -1;
        }
        c.alive_method = number;
        return 0;
    case clientConfigKeepAliveInterval:
        // Divides by a million and rounds up, so a small interval does not become 0: 10000 gives
        // 1, 1000000 gives 1 and 1000001 gives 2. The sum is done in 64 bits because adding 999999
        // to a large int32 would overflow.
        c.alive_interval = static_cast<int>((static_cast<int64_t>(number) + 999999) / 1000000);
        return 0;
    case clientCloseAuthRetry:
        // Reduces the number to 0 or 1, so a value of 5 is stored as 1.
        c.auth_max_retry = number != 0 ? 1 : 0;
        return 0;
    case clientConfigTraceLevel:
        // An unknown level, or a call before the protocol info exists, is ignored and still
        // returns 0.
        if ((number == clientTraceNormal || number == clientTraceDebug) && engine.m_rtsp_proto_Info.rtsp_info) {
            c.trace_level = number;
            Fundus::CGuard guard(engine.m_request_mutex);
            engine.m_rtsp_proto_Info.rtsp_info->headFields.push_back(
                RtspHeaderField{"TraceLevel", number == clientTraceNormal ? "TraceNormal" : "TraceDebug", 'r'});
        }
        return 0;
    case clientConfigStreamTimeout:
        // The checker's own result becomes the option's result.
        return engine.createStreamChecker(number);
    case clientConfigSetOptimizingFlag:
        // Touches bit 0 alone: flags of 6 become 7 for a value of 1, and go back to 6 for any
        // other value.
        if (number == 1)
            c.optimizing_flags |= 1u;
        else
            c.optimizing_flags &= ~1u;
        return 0;
    case clientConfigSetPacketType:
        engine.packet_type = number;
        return 0;
    default:
        return 0;
    }
}

} // namespace Ostrel::Flumen
