// setConfig options whose value is a record: each demands its record's
// exact size before a byte of it is read.
#include "Rtsp/Client/RtspClientConfig.h"

#include "Flumen/RtspClientSession.h"
#include "Flumen/StreamEncryptConfig.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// connect_converted also stops at two paths and sizes its array for two, so raising this number
// alone would let a path in that is not used there.
constexpr int maxMultiPaths = 2;

// Exact sizes of the records that only pass through.
constexpr int disorderWindowSize = 88;
// This constant, not the destination's size, sets how many bytes are copied, so the recv_policy
// array must be at least this long. The same holds for the disorder window and transformat sizes.
constexpr int recvPolicySize = 56;
constexpr int transformatSize = 56;
// The encryption sizes from here on are only compared with the given length; the record itself
// goes on to initStreamModifier untouched.
constexpr int oxEncrypt3Size = 340;
constexpr int oxEncrypt4Size = 80;
constexpr int zlvEncryptSize = 312;
constexpr int pvEncrypt5Size = 324;

} // namespace

// Receives each option that has no row in the table, so no check of pointer or length has been
// made yet and each case does its own. A case validates first and stores afterwards, which keeps
// the earlier settings when a value is refused. The handle is needed for the options that also add
// a request header.
int CRtspClientConfig::applyRecords(CRtspClientSession& handle, CRtspClientSessionImpl& engine, int option,
                                    const void* value, int length)
{
    void* self = static_cast<void*>(&handle);
    CRtspClientSessionImpl::Settings& c = engine.m_settings;
    // A null value fails even when the length is right, so a case that has passed this test may
    // read the full record.
    auto exact = [&](int size) { return value && length == size; };
    // exact(size), or false after the option's refusal (taking the session and the length).
    auto exactOr = [&](int size, const char* refusal) {
        if (exact(size))
            return true;
        // The refusal text is used as the format itself, so it has to take exactly a pointer and
        // an int, in that order.
        FLUMEN_LOG(logError, refusal, self, length);
        return false;
    };
    // The same for refusals that also show the value's address.
    auto exactOrShowing = [&](int size, const char* refusal) {
        if (exact(size))
            return true;
        // Here the format must take a pointer, an int and a second pointer; a text written for
        // exactOr does not match this one.
        FLUMEN_LOG(logError, refusal, self, length, value);
        return false;
    };
    switch (option) {
    case clientConfigOnvifBackChannel:
        // Neither value nor length is looked at: giving the option at all switches the back
        // channel on, and no value switches it off.
        c.backchannel = true;
        // The field belongs to DESCRIBE, so the option has to be given before that request goes
        // out.
        handle.setRtspMsgHeadField(rtspDescribe, "Require", "www.onvif.org/ver20/backchannel", 'r');
        return 0;
    case clientConfigEncrypt: {
        if (!exact(static_cast<int>(sizeof(PWQTEncryptConfig)))) {
            FLUMEN_LOG(logError, "[%p], Invalid parameter, optLen=%d, need %d bytes \n", self, length,
                       static_cast<int>(sizeof(PWQTEncryptConfig)));
            return -1;
        }
        // Tests the transport as it is now, so the transport has to be chosen before this option
        // is given.
        if (engine.trans_type != rtspTransTcp) {
            FLUMEN_LOG(logError, "[%p], encrpt support tcp only! now transtye is %d\n", self, engine.trans_type);
            return -1;
        }
        PWQTEncryptConfig config;
        // Works on a local copy because the caller's buffer need not be aligned for the struct.
        memcpy(&config, value, sizeof config);
        FLUMEN_LOG(logInfo, "[%p], encryptLevel=%d, EncryptAlg=%d, keyExchangeType=%d, pskLen=%d, dataUnvarnished=%d \n",
                   self, config.Level, config.Alg, config.keyType, config.psklen, config.dataUnvarnished);
        engine.setSessionEncrypt(config);
        memset(&config, 0, sizeof config);
        return 0;
    }
    case clientConfigRecvBuf:
    // Both options carry a pair of ints and differ only in where it goes. The first int is the UDP
    // buffer size kept by the media transport, the second is the size kept in the settings. For
    // the receive option, {65536, 32768} sets udp_recv_buf to 65536 and recv_buf_size to 32768.
    case clientConfigSendBuf: {
        const char* refusal = option == clientConfigRecvBuf ? "[%p], invalid recv buf parameter: len = %d\n"
                                                            : "[%p], invalid send buf parameter: len = %d\n";
        if (!exactOr(static_cast<int>(sizeof(RtspClientIntPair)), refusal))
            return -1;
        RtspClientIntPair pair;
        memcpy(&pair, value, sizeof pair);
        if (option == clientConfigRecvBuf) {
            engine.m_media_transport.udp_recv_buf = pair.first;
            c.recv_buf_size = pair.second;
        } else {
            engine.m_media_transport.udp_send_buf = pair.first;
            c.send_buf_size = pair.second;
        }
        return 0;
    }
    case clientConfigFirstRequest: {
        if (!exact(static_cast<int>(sizeof(RtspClientFirstRequest)))) {
            FLUMEN_LOG(logError, "[%p], invalid optLen:%d, len:%d \n", self, length,
                       static_cast<int>(sizeof(RtspClientFirstRequest)));
            return -1;
        }
        memcpy(&engine.m_first_request, value, sizeof engine.m_first_request);
        // The record is kept in any case, but the start number can be put to use here only if the
        // protocol info already exists.
        if (engine.m_rtsp_proto_Info.rtsp_info)
            engine.setWireCseq(static_cast<uint32_t>(engine.m_first_request.startCseq));
        return 0;
    }
    case clientConfigMediaNotify: {
        if (!exact(static_cast<int>(sizeof(RtspClientMediaNotify)))) {
            FLUMEN_LOG(logError, "[%p], invalid optLen:%d, len:%d \n", self, length,
                       static_cast<int>(sizeof(RtspClientMediaNotify)));
            return -1;
        }
        const auto* record = static_cast<const RtspClientMediaNotify*>(value);
        // The switch and its callback change together under the sink's mutex, so code holding that
        // mutex does not see a new callback with an old switch.
        Fundus::CGuard guard(engine.m_client_sink.mutex);
        // Only bit 0 counts: an enable of 3 is on, an enable of 2 is off.
        c.media_notify = (record->enable & 1) != 0;
        c.media_notify_proc = record->proc;
        return 0;
    }
    case clientConfigVrqStrategy:
        // The engine checks the value itself.
        engine.sendSetParameterRequest(option, value, length);
        return 0;
    case clientConfigDisorderWindow:
        if (!exactOr(disorderWindowSize, "[%p], invalid DisorderWindow parameter: len = %d\n"))
            return -1;
        memcpy(engine.m_media_transport.disorder_window, value, disorderWindowSize);
        return 0;
    case clientConfigStreamInfo:
        return applyStreamInfo(handle, engine, value, length);
    case clientConfigSetInitFrameUtc:
        // The size is exact, so a caller passing a four-byte time is refused rather than having
        // eight bytes read from it.
        if (!exactOr(8, "[%p], invalid clientConfigSetInitFrameUtc: len = %d \n"))
            return -1;
        memcpy(&c.init_frame_utc, value, 8);
        return 0;
    case clientConfigOXEncrypt3:
    case clientConfigOXEncrypt4:
    case clientConfigZLVEncrypt: {
        // The last branch stands for whatever is left, so another case label added to this group
        // would be held to the ZLV size unless it gets a branch of its own.
        int need = option == clientConfigOXEncrypt3 ? oxEncrypt3Size
                   : option == clientConfigOXEncrypt4 ? oxEncrypt4Size
                                                      : zlvEncryptSize;
        if (!exact(need)) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need:%u bytes!\n", self, length, static_cast<unsigned>(need));
            return -1;
        }
        engine.initStreamModifier(option, value, length);
        return 0;
    }
    case clientConfigPVEncrypt5:
        if (!exactOr(pvEncrypt5Size, "[%p], invalid clientConfigPVEncrypt5: len = %d \n"))
            return -1;
        engine.initStreamModifier(option, value, length);
        return 0;
    case clientConfigSetRemoteTimeInfo:
        return applyRemoteTime(engine, value, length);
    case clientConfigRecvPolicy:
        if (!exact(recvPolicySize)) {
            FLUMEN_LOG(logError, "[%p], invalid clientConfigRecvPolicy len:%d, m_impl:%p \n", self, length,
                       static_cast<void*>(&engine));
            return -1;
        }
        memcpy(engine.m_media_transport.recv_policy, value, recvPolicySize);
        return 0;
    case clientConfigGBRequire: {
        // The whole record is checked before the first assignment, so the media fields below are
        // replaced together or not at all.
        if (!exactOrShowing(static_cast<int>(sizeof(RtspClientGBRequire)),
                            "[%p], invalid clientConfigGBRequire len:%d  or invalid opt:%p\n"))
            return -1;
        const auto* record = static_cast<const RtspClientGBRequire*>(value);
        c.gb_require = true;
        engine.m_media_transport.gb_media_mode = record->mediaMode;
        engine.m_media_transport.gb_media_ip = record->mediaIp;
        engine.m_media_transport.gb_media_port = record->mediaPort;
        engine.m_media_transport.gb_tcp_mode = record->tcpMode;
        // Also a DESCRIBE field, so like the back channel option this one has to come before the
        // request.
        handle.setRtspMsgHeadField(rtspDescribe, "Require", "GB28181_Cascade", 'r');
        return 0;
    }
    case clientConfigMultiPath:
        return applyMultiPath(engine, value, length);
    case clientConfigUdpPortRange: {
        if (!exactOrShowing(static_cast<int>(sizeof(RtspClientIntPair)),
                            "[%p], invalid clientConfigUdpPortRange len:%d or invalid opt:%p\n"))
            return -1;
        RtspClientIntPair range;
        memcpy(&range, value, sizeof range);
        // Three conditions in one: the minimum is at least 1025, it is below the maximum, and the
        // maximum fits a port number. 1024 to 2000 is refused, so is 5000 to 5000, while 65534 to
        // 65535 passes.
        if (range.first < 1025 || range.first >= range.second || range.second > 65535) {
            FLUMEN_LOG(logError, "[%p], invalid port range! min: %d, max : %d \n", self, range.first, range.second);
            return -1;
        }
        // Reached only with a valid pair, so a refused range leaves the earlier one in place.
        engine.m_media_transport.udp_port_min = range.first;
        engine.m_media_transport.udp_port_max = range.second;
        return 0;
    }
    case clientConfigTransformat:
        if (!exactOr(transformatSize, "[%p], invalid clientConfigTransformat: len = %d \n"))
            return -1;
        memcpy(c.transformat, value, transformatSize);
        return 0;
    case clientConfigNackSender: {
        if (!exactOrShowing(static_cast<int>(sizeof(RtspClientNackSender)),
                            "[%p], invalid clientConfigNackSender len:%d or invalid opt:%p\n"))
            return -1;
        RtspClientNackSender record;
        memcpy(&record, value, sizeof record);
        // Any nonzero enable counts as on; the other two numbers are stored as given, even when
        // the option is off.
        c.nack_enable = record.enable != 0;
        c.nack_value = record.value;
        c.nack_flag = record.flag;
        return 0;
    }
    case clientConfigSetupMedia: {
        // The mask is a 16-bit value, so a caller passing an int (length 4) is refused.
        if (!exactOr(2, "[%p], invalid clientConfigSetupMedia: len = %d \n"))
            return -1;
        uint16_t mask;
        memcpy(&mask, value, 2);
        c.setup_media_mask = mask;
        return 0;
    }
    default:
        // An id ends up here when it lies in apply's valid range but has neither a table row nor a
        // case above.
        FLUMEN_LOG(logError, "[%p], invalid config:%d\n", self, option);
        return -1;
    }
}

// Makes both checks before changing anything, then fills the engine's stream info and finally sets
// the request headers. Unlike the other records this one may be longer than the struct; the extra
// bytes are not read.
int CRtspClientConfig::applyStreamInfo(CRtspClientSession& handle, CRtspClientSessionImpl& engine,
                                       const void* value, int length)
{
    void* self = static_cast<void*>(&handle);
    // The whole record is read, so a shorter one is refused.
    if (!value || length < static_cast<int>(sizeof(RtspClientStreamInfo))) {
        FLUMEN_LOG(logError, "[%p], invalid parameter(%p, %d) for clientConfigStreamInfo\n", self, value, length);
        return -1;
    }
    const auto* record = static_cast<const RtspClientStreamInfo*>(value);
    // The duration matters only when the lost-frame event (value 8, bit 4) is asked for: a mask of
    // 8 with a duration of 0 is refused, a mask of 1 with the same duration is accepted.
    if ((record->eventmask & 8) && record->lostDuration <= 0) {
        FLUMEN_LOG(logError, "[%p], invalid lostduration %d \n", self, record->lostDuration);
        return -1;
    }
    CRtspClientSessionImpl::StreamInfo& info = engine.m_stream_info;
    info.report_proc = record->reportProc;
    info.request_info = record->requestInfo;
    info.lost_duration = record->lostDuration;
    // The destination's size decides the length, so the array in the record must not become
    // shorter than the one in the engine.
    memcpy(info.values, record->values, sizeof info.values);
    // A null id is stored as an empty string, because a std::string must not be assigned from a
    // null pointer.
    info.stream_id = record->streamId ? record->streamId : "";
    engine.m_settings.eventmask = record->eventmask;
    FLUMEN_LOG(logDebug,
               "[%p], streamInfo eventmask :%#x (bit1-startsuccess, bit2-disconnect, bit3-startfail, bit4-lostframe, "
               "bit5-framedelay)\n",
               self, record->eventmask);
    if (!info.request_info.empty())
        handle.setRtspMsgHeadField(rtspNoMethod, "x-pcs-request-id", info.request_info.c_str(), 'r');
    // Tests the pointer and not the text, so a non-null but empty stream id still sets its field,
    // while an empty request id above is skipped.
    if (record->streamId)
        handle.setRtspMsgHeadField(rtspNoMethod, "x-pcs-stream-id", record->streamId, 'r');
    return 0;
}

// Adds one alternative path to the list that connect_converted copies when it makes a UDT
// connection; a path has to be added before that to take part.
int CRtspClientConfig::applyMultiPath(CRtspClientSessionImpl& engine, const void* value, int length)
{
    void* self = static_cast<void*>(&engine);
    if (!value || length != static_cast<int>(sizeof(RtspClientMultiPath))) {
        FLUMEN_LOG(logError, "[%p], invalid clientConfigMultiPath len:%d, opt:%p, m_impl:%p \n", self, length, value,
                   self);
        return -1;
    }
    const auto* record = static_cast<const RtspClientMultiPath*>(value);
    // A record with add at 0 is accepted and changes nothing; it does not remove a path.
    if (record->add == 0)
        return 0;
    Fundus::CGuard guard(engine.m_multipath_mutex);
    // Tested under the same lock as the push, so two callers cannot both take the last place. With
    // one path stored another is accepted, with two it is refused.
    if (engine.m_multipath.size() >= static_cast<size_t>(maxMultiPaths)) {
        FLUMEN_LOG(logError, "[%p], multipath num more than %d  \n", self, maxMultiPaths);
        return -1;
    }
    CRtspClientSessionImpl::MultiPath path;
    path.address = record->address;
    path.name = record->name ? record->name : "";
    path.sock = record->sock;
    path.value = record->value;
    engine.m_multipath.push_back(std::move(path));
    return 0;
}

} // namespace Ostrel::Flumen
