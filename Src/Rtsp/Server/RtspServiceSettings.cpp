#include "Rtsp/Server/RtspServiceSettings.h"

#include "Config/SettingRows.h"
#include "Corsa/RtspServiceTypes.h"
#include "FlumenLog.h"
#include "Rtsp/Server/SessionEventHandler.h"
#include "StreamSource/SourceSettings.h"

#include <cstring>
#include <utility>

namespace Ostrel::Flumen {

RtspSvrSessionConfig::RtspSvrSessionConfig() = default;

namespace {

using SettingRows::Row;

// A change of these is not handed to the listeners.
inline constexpr unsigned noPublish = SettingRows::ownerBits;

// The record ids whose value goes to one field, some within a range.
#define FIELD(name, member, flags)                                                                              \
    SettingRows::recordRow(Corsa::RtspSvrConfig##name, "RtspSvrConfig" #name,                                   \
                           SETTING_FIELD(RtspSvrSessionConfig, member), sizeof(RtspSvrSessionConfig::member), flags)
#define RANGED(kind, name, member, least, most, flags)                                                         \
    SettingRows::kind##Row(Corsa::RtspSvrConfig##name, "RtspSvrConfig" #name,                                   \
                           SETTING_FIELD(RtspSvrSessionConfig, member), least, most, flags)

const Row fieldTable[] = {
    RANGED(uint32, RtspAuthType, rtspAuthType, 0, Corsa::authTypeWsse, 0),
    RANGED(uint32, RtspOverHttpAuthType, rtspOverHttpAuthType, 0, Corsa::authTypeWsse, 0),
    FIELD(KeepAliveSeconds, keepAliveSeconds, SettingRows::noGet),
    FIELD(UrlMapProc, urlMapProc, SettingRows::noSet),
    FIELD(LiveSrcCreateProc, liveSrcCreateProc, 0),
    FIELD(VodSrcCreateProc, vodSrcCreateProc, 0),
    FIELD(MaxConns, maxConns, 0),
    FIELD(NeedRtcp, needRtcp, noPublish),
    FIELD(TcpSndBufLen, tcpSndBufLen, 0),
    FIELD(TcpRcvBufLen, tcpRcvBufLen, 0),
    FIELD(RtspMsgProc, rtspMsgProc, noPublish | SettingRows::noGet),
    RANGED(uint32, OnvifAuthType, onvifAuthType, 0, Corsa::authTypeWsse, 0),
    FIELD(PlaybackBlock, playbackBlock, noPublish),
    FIELD(OnvifRecvInterval, onvifRecvInterval, 0),
    FIELD(SubcribeRtspState, subscribeRtspState, 0),
    FIELD(ChannelAuth, channelAuth, 0),
    FIELD(AuthHookProc, authHookProc, 0),
    FIELD(SRTPEncrypt, srtpEncrypt, SettingRows::secret),
    FIELD(StreamSendStrategy, streamSendStrategy, noPublish | SettingRows::noGet),
    FIELD(AuthCreateProc, authCreateProc, noPublish),
    FIELD(SrcTypeProc, srcTypeProc, 0),
    FIELD(TalkSinkCreateProc, talkSinkCreateProc, noPublish | SettingRows::noGet),
    FIELD(RtspMsgPreProc, rtspMsgPreProc, noPublish),
    FIELD(ByteOption36, byteOption36, noPublish),
    FIELD(SendKeepAliveEnable, sendKeepAliveEnable, noPublish),
    FIELD(MediaFlowCalc, mediaFlowCalc, noPublish),
    FIELD(UdpSndBufLen, udpSndBufLen, 0),
    FIELD(UdpRcvBufLen, udpRcvBufLen, 0),
    FIELD(UrlParserProc, urlParserProc, 0),
    FIELD(ListenAddr, listenAddr, noPublish | SettingRows::noGet),
    FIELD(transCreateProc, transCreateProc, noPublish),
    FIELD(SyncPts, syncPts, noPublish),
    FIELD(PushStreamSinkCreateProc, pushStreamSinkCreateProc, noPublish),
    RANGED(int32, RtpMaxLen, rtpMaxLen, 500, 2000, 0),
    FIELD(VrqSendPolicy, udpSendPolicy, 0),
    FIELD(RtspOverHttpReqProc, rtspOverHttpReqProc, 0),
    FIELD(MulticastRtcpEnable, multicastRtcpEnable, 0),
    FIELD(MediaCacheEnable, mediaCacheEnable, noPublish | SettingRows::noGet),
    FIELD(RtpExtraNtp, rtpExtraNtp, noPublish | SettingRows::noGet),
    FIELD(SdpInitSpeed, sdpInitSpeed, 0),
    FIELD(TcpSendStrategy, tcpSendPolicy, 0),
    FIELD(LiveNoreuse, liveNoreuse, 0),
    FIELD(ScaleDropFrame, scaleDropFrame, 0),
    FIELD(SessionEvent, sessionEvent, 0),
    FIELD(ClockTime, clockTime, 0),
    FIELD(CharMap, charMap, 0),
    FIELD(RtpPtsInitProc, rtpPtsInitProc, 0),
    FIELD(SessionAlive, sessionAlive, SettingRows::noGet),
    FIELD(MulticastIgnoreSetupConfig, multicastIgnoreSetupConfig, SettingRows::noGet),
    FIELD(Block72, block72, SettingRows::noGet),
    FIELD(ByteOption73, byteOption73, SettingRows::noGet),
    FIELD(VodStreamUtcSupport, vodStreamUtcSupport, SettingRows::noGet),
    FIELD(GBCascadeSupport, gbCascadeSupport, SettingRows::noGet),
    FIELD(MulticastRtpOxDisable, multicastRtpOxDisable, SettingRows::noGet),
    FIELD(GBCascadeConfig, gbCascade, SettingRows::noGet),
    RANGED(int32, MTU, mtu, 576, 1500, SettingRows::noGet),
    FIELD(RtcpNtp, rtcpNtp, 0),
    FIELD(ByteOption80, byteOption80, SettingRows::noGet),
    FIELD(ByteOption81, byteOption81, SettingRows::noGet),
    FIELD(MaxPendingConns, maxPendingConns, 0),
    FIELD(LoginGuard, loginGuard, 0),
    FIELD(BasicOnlyOverTls, basicOnlyOverTls, 0),
    RANGED(int32, FirstRequestSeconds, firstRequestSeconds, 1, 3600, 0),
    FIELD(MaxPendingPerAddress, maxPendingPerAddress, 0),
    FIELD(MaxSessionsPerAddress, maxSessionsPerAddress, 0),
    RANGED(int32, IdleRequestSeconds, idleRequestSeconds, 1, 3600, 0),
};
#undef FIELD
#undef RANGED

const Row* findField(int id) { return SettingRows::find(fieldTable, id); }

// Ids with a rule of their own, beside the plain fields.
bool isSpecialSessionId(int id)
{
    return id == Corsa::RtspSvrConfigUdpSendStrategy || id == Corsa::RtspSvrConfigSndBufLen ||
           id == Corsa::RtspSvrConfigSendFrameEventProc || id == Corsa::RtspSvrConfigLowLatency ||
           id == Corsa::RtspSvrConfigSdpInfoConfig || id == Corsa::RtspSvrConfigLowLatencyEx;
}

bool isServiceHeldId(int id)
{
    switch (id) {
    case Corsa::RtspSvrConfigOnvifPlaybackSdpProc:
    case Corsa::RtspSvrConfigStartChannel:
    case Corsa::RtspSvrConfigPWQTEncrypt:
    case Corsa::RtspSvrConfigExtUrlMapProc:
    case Corsa::RtspSvrConfigSendFrameEvent:
    case Corsa::RtspSvrConfigByteOption32:
    case Corsa::RtspSvrConfigZLVEncrypt:
    case Corsa::RtspSvrConfigOXEncrypt3:
    case Corsa::RtspSvrConfigAudioWeakCheck:
    case Corsa::RtspSvrConfigRemoteChannelAhead:
    case Corsa::RtspSvrConfigOnvifServiceProc:
    case Corsa::RtspSvrConfigOXEncrypt4:
    case Corsa::RtspSvrConfigDumpFolder:
        return true;
    default:
        return false;
    }
}

bool validPortPair(int32_t min, int32_t max) { return min > 0 && max > min && max < 65536; }

CStreamEncryptSettings::Record encryptRecordOf(int id, bool& ok)
{
    ok = true;
    switch (id) {
    case Corsa::RtspSvrConfigPWQTEncrypt: return CStreamEncryptSettings::recordPWQT;
    case Corsa::RtspSvrConfigZLVEncrypt: return CStreamEncryptSettings::recordZLV;
    case Corsa::RtspSvrConfigOXEncrypt3: return CStreamEncryptSettings::recordOX3;
    default: ok = false; return CStreamEncryptSettings::recordPWQT;
    }
}

} // namespace

CRtspServiceSettings::CRtspServiceSettings() { m_config.timeZone = 0; }

void CRtspServiceSettings::setPublisher(Publisher publisher)
{
    Fundus::CGuard guard(m_mutex);
    m_publisher = std::move(publisher);
}

void CRtspServiceSettings::setFirstUseHook(std::function<void()> hook)
{
    Fundus::CGuard guard(m_mutex);
    m_firstUse = std::move(hook);
}

void CRtspServiceSettings::setSessionEventHandler(CSessionEventHandler* handler)
{
    Fundus::CGuard guard(m_mutex);
    m_eventHandler = handler;
}

void CRtspServiceSettings::setLowLatencyHook(std::function<void(uint32_t)> hook)
{
    Fundus::CGuard guard(m_mutex);
    m_lowLatencyHook = std::move(hook);
}

RtspSvrSessionConfig CRtspServiceSettings::updateRecord(const std::function<void(RtspSvrSessionConfig&)>& change,
                                                        bool publish)
{
    RtspSvrSessionConfig copy;
    Publisher publisher;
    {
        Fundus::CGuard guard(m_mutex);
        change(m_config);
        copy = m_config;
        if (publish) {
            publisher = m_publisher;
        }
    }
    if (publisher) {
        publisher(copy);
    }
    return copy;
}

void CRtspServiceSettings::publishNow()
{
    updateRecord([](RtspSvrSessionConfig&) {}, true);
}

std::string CRtspServiceSettings::dumpFolder()
{
    Fundus::CGuard guard(m_mutex);
    return std::string(m_dumpFolder, strnlen(m_dumpFolder, sizeof(m_dumpFolder)));
}

RtspSvrSessionConfig CRtspServiceSettings::sessionConfig() { return lockedCopy(m_config); }

uint32_t CRtspServiceSettings::startChannel() { return lockedCopy(m_startChannel); }

void* CRtspServiceSettings::onvifPlaybackSdpProc() { return lockedCopy(m_onvifPlaybackSdpProc); }

SettingProc CRtspServiceSettings::extUrlMapProc() { return lockedCopy(m_extUrlMapProc); }

SettingProc CRtspServiceSettings::onvifServiceProc() { return lockedCopy(m_onvifServiceProc); }

int CRtspServiceSettings::setConfig(int id, void* value)
{
    if (value == nullptr) {
        FLUMEN_LOG(logError, "set config failed, invalid parameter\n");
        return -1;
    }
    std::function<void()> firstUse;
    {
        Fundus::CGuard guard(m_mutex);
        if (!m_firstUseDone) {
            m_firstUseDone = true;
            firstUse = m_firstUse;
        }
    }
    if (firstUse) {
        firstUse();
    }
    if (isServiceHeldId(id)) {
        return setServiceHeld(id, value);
    }
    return setSessionConfig(id, value);
}

int CRtspServiceSettings::setServiceHeld(int id, void* value)
{
    switch (id) {
    case Corsa::RtspSvrConfigPWQTEncrypt:
        CStreamEncryptSettings::instance().set(*static_cast<const PWQTEncryptConfig*>(value));
        return 0;
    case Corsa::RtspSvrConfigZLVEncrypt:
        CStreamEncryptSettings::instance().set(*static_cast<const ZLVEncryptConfig*>(value));
        return 0;
    case Corsa::RtspSvrConfigOXEncrypt3:
        CStreamEncryptSettings::instance().set(*static_cast<const OXEncrypt3Config*>(value));
        return 0;
    case Corsa::RtspSvrConfigOXEncrypt4:
        CStreamEncryptSettings::instance().set(*static_cast<const OXEncrypt4Config*>(value));
        return 0;
    case Corsa::RtspSvrConfigSendFrameEvent:
        FLUMEN_LOG(logDebug, "please use RtspSvrConfigSendFrameEventProc config\n");
        return 0;
    default: break;
    }
    {
        Fundus::CGuard guard(m_mutex);
        switch (id) {
        case Corsa::RtspSvrConfigOnvifPlaybackSdpProc: m_onvifPlaybackSdpProc = value; break;
        case Corsa::RtspSvrConfigStartChannel: m_startChannel = *static_cast<const uint32_t*>(value); break;
        case Corsa::RtspSvrConfigExtUrlMapProc: std::memcpy(&m_extUrlMapProc, value, sizeof(SettingProc)); break;
        case Corsa::RtspSvrConfigByteOption32: m_byteOption32 = *static_cast<const uint8_t*>(value); break;
        case Corsa::RtspSvrConfigAudioWeakCheck: m_audioWeakCheck = *static_cast<const uint8_t*>(value); break;
        case Corsa::RtspSvrConfigRemoteChannelAhead: m_remoteChannelAhead = *static_cast<const uint8_t*>(value); break;
        case Corsa::RtspSvrConfigOnvifServiceProc: std::memcpy(&m_onvifServiceProc, value, sizeof(SettingProc)); break;
        case Corsa::RtspSvrConfigDumpFolder:
            std::memcpy(m_dumpFolder, value, sizeof(m_dumpFolder));
            m_dumpFolder[sizeof(m_dumpFolder) - 1] = '\0';
            break;
        default: break;
        }
    }
    if (id == Corsa::RtspSvrConfigOnvifPlaybackSdpProc || id == Corsa::RtspSvrConfigStartChannel ||
        id == Corsa::RtspSvrConfigAudioWeakCheck || id == Corsa::RtspSvrConfigRemoteChannelAhead) {
        pushStreamSourceSettings();
    }
    return 0;
}

int CRtspServiceSettings::setSessionConfig(int id, void* value)
{
    if (value == nullptr) {
        FLUMEN_LOG(logError, "set config failed, invalid parameter\n");
        return -1;
    }
    bool publish = false;
    RtspSvrSessionConfig copy;
    Publisher publisher;
    std::function<void(uint32_t)> lowLatencyHook;
    uint32_t lowLatencyMask = 0;
    if (id == Corsa::RtspSvrConfigSendFrameEventProc) {
        // The handler keeps the procedure and the flags; called before the
        // lock is taken, as it has a lock of its own.
        CSessionEventHandler* handler = nullptr;
        {
            Fundus::CGuard guard(m_mutex);
            handler = m_eventHandler;
        }
        if (handler != nullptr) {
            const auto* in = static_cast<const SendFrameEventValue*>(value);
            handler->setSendFrameEventConfig(in->mask, in->proc);
        }
    }
    {
        Fundus::CGuard guard(m_mutex);
        const Row* entry = findField(id);
        if ((entry == nullptr || (entry->flags & SettingRows::noSet) != 0) && !isSpecialSessionId(id)) {
            SettingRows::logUnknown({this, logError, false}, id);
            return -1;
        }
        if (applySessionRule(id, value, publish) != 0) {
            return -1;
        }
        if (publish && m_publisher) {
            copy = m_config;
            publisher = m_publisher;
        }
        if (id == Corsa::RtspSvrConfigLowLatency || id == Corsa::RtspSvrConfigLowLatencyEx) {
            lowLatencyHook = m_lowLatencyHook;
            lowLatencyMask = m_config.lowLatency.configmask;
        }
    }
    if (lowLatencyHook) {
        lowLatencyHook(lowLatencyMask);
    }
    if (id == Corsa::RtspSvrConfigLowLatency || id == Corsa::RtspSvrConfigSdpInitSpeed ||
        id == Corsa::RtspSvrConfigSdpInfoConfig || id == Corsa::RtspSvrConfigLowLatencyEx) {
        pushStreamSourceSettings();
    }
    if (publisher) {
        publisher(copy);
    }
    return 0;
}

// Under the lock: checks the value and stores it; `publish` tells whether
// the listeners get a fresh copy.
int CRtspServiceSettings::applySessionRule(int id, void* value, bool& publish)
{
    RtspSvrSessionConfig& c = m_config;
    publish = true;
    switch (id) {
    case Corsa::RtspSvrConfigKeepAliveSeconds:
        FLUMEN_LOG(logDebug, "setconfig RtspSvrConfigKeepAliveSeconds timeout :%d\n",
                   *static_cast<const int32_t*>(value));
        break;
    case Corsa::RtspSvrConfigUdpSendStrategy: {
        const uint32_t on = *static_cast<const uint32_t*>(value);
        if (on > Corsa::RtspUdpSendStrategy::uniform) {
            FLUMEN_LOG(logError, "unsupport RtspSvrConfigUdpSendStrategy = %u\n", on);
            return -1;
        }
        FLUMEN_LOG(logDebug, "set RtspSvrConfigUdpSendStrategy %u\n", on);
        if (on == Corsa::RtspUdpSendStrategy::none) {
            c.udpSendPolicy.policy = Corsa::sendPolicyNone;
        } else if (c.udpSendPolicy.policy == Corsa::sendPolicyNone) {
            c.udpSendPolicy.policy = Corsa::sendPolicyUniform;
        }
        return 0;
    }
    case Corsa::RtspSvrConfigSRTPEncrypt: {
        c.srtpEncrypt = *static_cast<const SrtpEncryptConfig*>(value);
        if (c.srtpEncrypt.keylen > sizeof(c.srtpEncrypt.key)) {
            c.srtpEncrypt.keylen = sizeof(c.srtpEncrypt.key);
        }
        return 0;
    }
    case Corsa::RtspSvrConfigSndBufLen: {
        const SndBufLenValue in = *static_cast<const SndBufLenValue*>(value);
        if (in.scene != 0 || in.buflen <= 0) {
            FLUMEN_LOG(logError, "invalid args: scene:%d, buflen:%d\n", in.scene, in.buflen);
            return -1;
        }
        c.sndBufLen[in.scene] = in.buflen;
        return 0;
    }
    case Corsa::RtspSvrConfigSendFrameEventProc: {
        // Without a handler (settings used on their own) the procedure is
        // kept here; it never replaces the session-event procedure.
        const auto* in = static_cast<const SendFrameEventValue*>(value);
        if (m_eventHandler == nullptr && !in->proc.empty()) {
            m_frameEventProc = in->proc;
        }
        c.sendFrameEventMask = in->mask;
        return 0;
    }
    case Corsa::RtspSvrConfigLowLatency: c.lowLatency.configmask = *static_cast<const uint32_t*>(value); return 0;
    case Corsa::RtspSvrConfigLowLatencyEx: c.lowLatency = *static_cast<const LowLatencyConfig*>(value); return 0;
    case Corsa::RtspSvrConfigSdpInfoConfig: {
        const auto* in = static_cast<const SdpInfoConfigValue*>(value);
        c.sdpMask = in->mask;
        if (in->dewarp != nullptr) {
            c.sdpDewarp = *in->dewarp;
        }
        if (in->payloadNames != nullptr) {
            c.sdpPayloadNames = *in->payloadNames;
        }
        if (in->backChannel != nullptr) {
            c.sdpBackChannel = *in->backChannel;
        }
        if (in->sessionInfo != nullptr) {
            c.sdpSessionInfo = *in->sessionInfo;
        }
        publish = false;
        return 0;
    }
    case Corsa::RtspSvrConfigSessionAlive: {
        const auto* in = static_cast<const SessionAliveConfig*>(value);
        if (in->timeout < 1 || in->interval < 1) {
            FLUMEN_LOG(logError, "set SesionAlive failed, timeout:%d or interval:%d is invalid\n", in->timeout,
                       in->interval);
            return -1;
        }
        break;
    }
    case Corsa::RtspSvrConfigGBCascadeConfig: {
        const PortRangeConfig in = *static_cast<const PortRangeConfig*>(value);
        FLUMEN_LOG(logInfo, "set port range, tcp[%d, %d] udp[%d, %d]\n", in.tcpMinPort, in.tcpMaxPort, in.udpMinPort,
                   in.udpMaxPort);
        if (validPortPair(in.tcpMinPort, in.tcpMaxPort)) {
            c.gbCascade.tcpMinPort = in.tcpMinPort;
            c.gbCascade.tcpMaxPort = in.tcpMaxPort;
        }
        if (validPortPair(in.udpMinPort, in.udpMaxPort)) {
            c.gbCascade.udpMinPort = in.udpMinPort;
            c.gbCascade.udpMaxPort = in.udpMaxPort;
        }
        return 0;
    }
    default:
        break;
    }
    const Row* entry = findField(id);
    if (SettingRows::check({this, logError, false}, *entry, value, -1) != SettingRows::Verdict::stored) {
        return -1;
    }
    SettingRows::store(*entry, &c, value);
    publish = (entry->flags & noPublish) == 0;
    return 0;
}

void CRtspServiceSettings::pushStreamSourceSettings()
{
    StreamSourceSettings settings = getStreamSourceSettings();
    {
        Fundus::CGuard guard(m_mutex);
        settings.audioWeakCheck = m_audioWeakCheck != 0;
        settings.remoteChannelAhead = m_remoteChannelAhead;
        settings.lowLatencyMask = m_config.lowLatency.configmask;
        settings.cacheNum = m_config.lowLatency.cachenum;
        settings.sdpMask = m_config.sdpMask;
        settings.sdpDewarp = m_config.sdpDewarp;
        settings.sdpPayloadNames = m_config.sdpPayloadNames;
        settings.sdpBackChannel = m_config.sdpBackChannel;
        settings.sdpCustomEncrypt = m_config.sdpSessionInfo;
        settings.startChannel = m_startChannel;
        settings.sdpInitSpeed = m_config.sdpInitSpeed;
        settings.onvifPlaybackSdpProc = reinterpret_cast<OnvifPlaybackSdpProc>(m_onvifPlaybackSdpProc);
    }
    setStreamSourceSettings(settings);
}

int CRtspServiceSettings::getConfig(int id, void* value)
{
    if (value == nullptr) {
        FLUMEN_LOG(logError, "invalid parameter\n");
        return -1;
    }
    bool handled = false;
    const int held = getServiceHeld(id, value, handled);
    if (handled) {
        return held;
    }
    Fundus::CGuard guard(m_mutex);
    return readSessionValue(id, value);
}

int CRtspServiceSettings::getServiceHeld(int id, void* value, bool& handled)
{
    handled = true;
    switch (id) {
    case Corsa::RtspSvrConfigPWQTEncrypt:
        CStreamEncryptSettings::instance().get(*static_cast<PWQTEncryptConfig*>(value));
        return 0;
    case Corsa::RtspSvrConfigZLVEncrypt:
        CStreamEncryptSettings::instance().get(*static_cast<ZLVEncryptConfig*>(value));
        return 0;
    case Corsa::RtspSvrConfigOXEncrypt3:
        CStreamEncryptSettings::instance().get(*static_cast<OXEncrypt3Config*>(value));
        return 0;
    case Corsa::RtspSvrConfigOXEncrypt4:
        CStreamEncryptSettings::instance().get(*static_cast<OXEncrypt4Config*>(value));
        return 0;
    case Corsa::RtspSvrConfigSendFrameEvent:
        FLUMEN_LOG(logDebug, "please use RtspSvrConfigSendFrameEventProc config\n");
        return 0;
    default: break;
    }
    Fundus::CGuard guard(m_mutex);
    switch (id) {
    case Corsa::RtspSvrConfigOnvifPlaybackSdpProc: *static_cast<void**>(value) = m_onvifPlaybackSdpProc; return 0;
    case Corsa::RtspSvrConfigStartChannel: *static_cast<uint32_t*>(value) = m_startChannel; return 0;
    case Corsa::RtspSvrConfigExtUrlMapProc: std::memcpy(value, &m_extUrlMapProc, sizeof(SettingProc)); return 0;
    case Corsa::RtspSvrConfigByteOption32: *static_cast<uint8_t*>(value) = m_byteOption32; return 0;
    case Corsa::RtspSvrConfigAudioWeakCheck: *static_cast<uint8_t*>(value) = m_audioWeakCheck; return 0;
    case Corsa::RtspSvrConfigRemoteChannelAhead: *static_cast<uint8_t*>(value) = m_remoteChannelAhead; return 0;
    case Corsa::RtspSvrConfigOnvifServiceProc: std::memcpy(value, &m_onvifServiceProc, sizeof(SettingProc)); return 0;
    case Corsa::RtspSvrConfigDumpFolder: std::memcpy(value, m_dumpFolder, sizeof(m_dumpFolder)); return 0;
    default: handled = false; return -1;
    }
}

// Under the lock.
int CRtspServiceSettings::readSessionValue(int id, void* value)
{
    RtspSvrSessionConfig& c = m_config;
    switch (id) {
    case Corsa::RtspSvrConfigUdpSendStrategy:
        *static_cast<uint32_t*>(value) = c.udpSendPolicy.policy == Corsa::sendPolicyUniform
                                             ? Corsa::RtspUdpSendStrategy::uniform
                                             : Corsa::RtspUdpSendStrategy::none;
        return 0;
    case Corsa::RtspSvrConfigSendFrameEventProc: {
        auto* out = static_cast<SendFrameEventValue*>(value);
        out->mask = c.sendFrameEventMask;
        out->proc = m_frameEventProc;
        if (m_eventHandler != nullptr) {
            m_eventHandler->getSendFrameEventConfig(out->mask, out->proc);
        }
        return 0;
    }
    case Corsa::RtspSvrConfigLowLatency: *static_cast<uint32_t*>(value) = c.lowLatency.configmask; return 0;
    case Corsa::RtspSvrConfigLowLatencyEx: *static_cast<LowLatencyConfig*>(value) = c.lowLatency; return 0;
    case Corsa::RtspSvrConfigSdpInfoConfig: {
        auto* out = static_cast<SdpInfoConfigValue*>(value);
        out->mask = c.sdpMask;
        if (out->dewarp != nullptr) {
            *out->dewarp = c.sdpDewarp;
        }
        if (out->payloadNames != nullptr) {
            *out->payloadNames = c.sdpPayloadNames;
        }
        if (out->backChannel != nullptr) {
            *out->backChannel = c.sdpBackChannel;
        }
        if (out->sessionInfo != nullptr) {
            *out->sessionInfo = c.sdpSessionInfo;
        }
        return 0;
    }
    default: break;
    }
    return SettingRows::get({this, logError, false}, fieldTable, id, &c, value, -1) == SettingRows::Verdict::stored
               ? 0
               : -1;
}

namespace {

// The record an attach or detach names; false (logged with `unsupported`,
// which takes the id) for a missing procedure or an id without a record.
bool changeTarget(int id, const CStreamEncryptSettings::ChangeProc* proc, const char* unsupported,
                  CStreamEncryptSettings::Record& record)
{
    if (proc == nullptr) {
        FLUMEN_LOG(logError, "invalid parameter\n");
        return false;
    }
    bool ok = false;
    record = encryptRecordOf(id, ok);
    if (!ok) {
        FLUMEN_LOG(logError, unsupported, id);
        return false;
    }
    return true;
}

} // namespace

int CRtspServiceSettings::attachConfig(int id, const CStreamEncryptSettings::ChangeProc* proc)
{
    CStreamEncryptSettings::Record record{};
    if (!changeTarget(id, proc, "attachConfig unsupport config = %d\n", record))
        return -1;
    return CStreamEncryptSettings::instance().attach(record, *proc);
}

int CRtspServiceSettings::detachConfig(int id, const CStreamEncryptSettings::ChangeProc* proc)
{
    CStreamEncryptSettings::Record record{};
    if (!changeTarget(id, proc, "detachConfig unsupport config = %d\n", record))
        return -1;
    return CStreamEncryptSettings::instance().detach(record, *proc);
}

} // namespace Ostrel::Flumen
