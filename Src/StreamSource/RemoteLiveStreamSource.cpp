// Look-up, configuration and control of the remote live source; its SDP and
// frame path are in RemoteLiveFramePath.cpp.
#include "StreamSource/RemoteLiveStreamSource.h"

#include "Corsa/Events.h"
#include "Component/Component.h"
#include "Config/ConfigSupplier.h"
#include "FlumenLog.h"
#include "Rtsp/RtspUrlParser.h"
#include "StreamSource/SourceHelpers.h"
#include "StreamSource/SourceSettings.h"
#include "Tessel/StrParser.h"
#include "Util/LogRedact.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

const char* const remoteChannelTable = "RemoteChannel";
const char* const remoteDeviceTable = "RemoteDevice";

} // namespace

CRemoteLiveStreamSource* CRemoteLiveStreamSource::create(int channel, int stream, const char* srcId)
{
    if (channel < 1 || !srcId) {
        FLUMEN_LOG(logError, "channel:%d  invalid \n", channel);
        return nullptr;
    }
    return new (std::nothrow) CRemoteLiveStreamSource(channel, stream, srcId);
}

CRemoteLiveStreamSource::CRemoteLiveStreamSource(int channel, int stream, const char* srcId)
    : m_channel(channel - 1), m_stream(stream), m_srcId(srcId)
{
    FLUMEN_LOG(logInfo, "[%p], create remote live streamsource, channel=%d, stream=%d, srcId:%s \n",
               static_cast<void*>(this), m_channel, m_stream, redactUrlForLog(m_srcId).c_str());
}

CRemoteLiveStreamSource::~CRemoteLiveStreamSource()
{
    if (m_config_supplier) {
        CConfigSupplier::destroyConfigSupplier(m_config_supplier);
        m_config_supplier = nullptr;
    }
    FLUMEN_LOG(logInfo, "[%p], destroy remote live streamsource, chanel=%d, stream=%d\n", static_cast<void*>(this),
               m_channel, m_stream);
    m_modifier.reset();
    m_streamSource.reset();
}

int CRemoteLiveStreamSource::SetChannelNo(int channelNo)
{
    if (channelNo < 1) {
        FLUMEN_LOG(logError, "[%p], ChannelNo maybe too small, ChannelNo:%d.\n", static_cast<void*>(this), channelNo);
        return -1;
    }
    m_channelNo = channelNo - 1;
    return 0;
}

Stream::IStreamSource::FrameProc CRemoteLiveStreamSource::frameProc()
{
    return Stream::IStreamSource::FrameProc(&CRemoteLiveStreamSource::handle_frame, this);
}

int CRemoteLiveStreamSource::init_stream_modifier()
{
    return makeLiveSourceModifier(this, m_srcId, IStreamModifier::EventProc(&CRemoteLiveStreamSource::onModifierEvent, this),
                                  m_modifier);
}

void CRemoteLiveStreamSource::onModifierEvent(IStreamModifier::EventType type, void*)
{
    if (type == IStreamModifier::eventConfigChanged)
        reportEvent(Corsa::streamEventEncryptChange, false);
}

bool CRemoteLiveStreamSource::getValueFromUrl(const char* key, std::string& value)
{
    if (!key) {
        FLUMEN_LOG(logError, "[%p], param invalid\n", static_cast<void*>(this));
        return false;
    }
    CRtspUrlParser parser;
    Tessel::CStrParser scanner(m_srcId.c_str());
    return parser.getExpandInfo(scanner, key, value) == 0;
}

int CRemoteLiveStreamSource::levelOfSource()
{
    // Only asked when the source id names a level at all, so that ids
    // without one leave no failure log.
    if (m_srcId.find("level=") == std::string::npos)
        return 0;
    std::string value;
    return getValueFromUrl("level", value) ? std::atoi(value.c_str()) : 0;
}

void CRemoteLiveStreamSource::prepareAudioForProbe()
{
    if (m_stream == talkStream) {
        m_audioEncodeInfo.channelCount = 1;
        m_audioEncodeInfo.tracks[0].configured = 1;
    } else {
        m_audioEncodeInfo.channelCount = 2;
        m_audioEncodeInfo.tracks[0].configured = 1;
        m_audioEncodeInfo.tracks[0].channelNo = 0;
        m_audioEncodeInfo.tracks[1].configured = 1;
        m_audioEncodeInfo.tracks[1].channelNo = 1;
    }
}

int CRemoteLiveStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], <channel:%d, stream:%d> invalid param!\n", static_cast<void*>(this), m_channel,
                   m_stream);
        return -1;
    }
    if (init_stream_modifier() < 0) {
        FLUMEN_LOG(logError, "[%p], init_streammodify failed !\n", static_cast<void*>(this));
        addErrInfo("init streammodifier failed");
        return -1;
    }
    m_eventProc = eventProc;
    if (get_stream_source() < 0) {
        FLUMEN_LOG(logError, "[%p], get streamsource failed!\n", static_cast<void*>(this));
        addErrInfo("get data source failed");
        return -1;
    }
    const uint32_t mask = getStreamSourceSettings().lowLatencyMask;
    bool described = false;
    if ((mask & 1u) && initSdpByEncodeFormat() == 0)
        described = true;
    if (!described && (m_stream == talkStream || levelOfSource() > 1) && initSdpByEncodeFormat() == 0)
        described = true;
    if (described) {
        const int state = m_initFlag;
        if (state == sdpFailed) {
            reportEvent(Corsa::streamEventInitSdpFailed, false);
        } else if (state == sdpReady) {
            reportEvent(Corsa::streamEventInitSdpSuccess, true);
            reportEvent(Corsa::streamEventSourceReady, true);
        } else {
            FLUMEN_LOG(logError, "[%p], init_sdp failed!\n", static_cast<void*>(this));
            return -1;
        }
    } else {
        prepareAudioForProbe();
    }
    if (!m_streamSource) {
        FLUMEN_LOG(logError, "[%p], invalid IStreamSource ptr!\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CRemoteLiveStreamSource::init, IStreamSource start begine \n",
               static_cast<void*>(this));
    m_stopRequested = false;
    if (!m_streamSource->start(frameProc())) {
        m_stopRequested = true;
        FLUMEN_LOG(logError, "[%p], IStreamSource start failed\n", static_cast<void*>(this));
        addErrInfo("IStreamSource start failed");
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CRemoteLiveStreamSource::init, IStreamSource start end \n", static_cast<void*>(this));
    Json::Value options(Json::objectValue);
    options["NewFormatNotify"] = true;
    m_streamSource->setOptions(options);
    FLUMEN_LOG(logInfo, "[%p], <channel:%d, stream:%d> set option[NewFormatNotify:true]\n",
               static_cast<void*>(this), m_channelNo, m_stream);
    return 0;
}

int CRemoteLiveStreamSource::get_stream_source()
{
    if (m_stream == talkStream && levelOfSource() > 1) {
        Json::Value desc(Json::objectValue);
        desc["Channel"] = m_channelNo;
        desc["VideoStream"] = "Talking";
        desc["Level"] = 1;
        m_streamSource = Component::getComponent<Stream::IStreamSource>(
            Component::ClassID("Local.MediaRealStream"), Component::ServerInfo::none,
            static_cast<const Json::Value&>(desc), std::string());
    } else {
        m_streamSource = Component::getComponentInstance<Stream::IStreamSource>(
            Component::ClassID("Local.MediaRealStream"), Component::ServerInfo::none,
            static_cast<uint32_t>(m_channelNo), m_stream, std::string("Ostrel3"));
    }
    if (m_streamSource) {
        FLUMEN_LOG(logInfo,
                   "[%p], <channel:%d, stream:%d> Get IStreamSource Success: streamsourc=%p, class_id = "
                   "\"Local.MediaRealStream\"\n",
                   static_cast<void*>(this), m_channelNo, m_stream, static_cast<void*>(m_streamSource.get()));
        return 0;
    }
    FLUMEN_LOG(logInfo,
               "[%p], <channel:%d, stream:%d> Get IStreamSource failed, classID = \"Local.MediaRealStream\", "
               "error_no[%d]\n",
               static_cast<void*>(this), m_channelNo, m_stream, Fundus::getLastError());
    Component::ServerInfo info;
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    // The record points into this copy, which outlives the look-up.
    RemoteServerInfo server;
    if (get_server_info(info) < 0) {
        FLUMEN_LOG(logError, "[%p], get server info failed\n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_serverInfoMutex);
        server = m_serverInfo;
    }
    info.address = server.address.c_str();
    info.userName = server.userName.c_str();
    info.password = server.password.c_str();
    info.streamUrl = RemoteDeviceConfig::streamsNamedByUrl(server.protocolType) ? server.streamUrl.c_str() : nullptr;
    m_streamSource = Component::getComponentInstance<Stream::IStreamSource>(
        Component::ClassID(server.class_id.c_str()), info, static_cast<uint32_t>(server.remoteChannel), server.stream,
        server.url_rule);
    if (!m_streamSource) {
        FLUMEN_LOG(logError,
                   "[%p], <channel:%d, stream1:%d> get IStreamSource failed, classID = %s, error_no[%d]\n",
                   static_cast<void*>(this), server.remoteChannel, server.stream, server.class_id.c_str(),
                   Fundus::getLastError());
        return -1;
    }
    FLUMEN_LOG(logInfo,
               "[%p], streamsource paramters:channel=%d, subtype=%d, streamsourc=%p, url_rule = %s, class_id = %s\n",
               static_cast<void*>(this), server.remoteChannel, server.stream,
               static_cast<void*>(m_streamSource.get()), server.url_rule.c_str(), server.class_id.c_str());
    return 0;
}

int CRemoteLiveStreamSource::get_server_info(Component::ServerInfo& info)
{
    if (!m_config_supplier)
        m_config_supplier = CConfigSupplier::createConfigSupplier();
    if (!m_config_supplier) {
        FLUMEN_LOG(logError, "[%p], m_config_supplier invalid \n", static_cast<void*>(this));
        return -1;
    }
    const CConfigSupplier::Observer observer(&CRemoteLiveStreamSource::OnConfigUpdate, this);
    if (m_config_supplier->registerConfigObserver(remoteChannelTable, observer) < 0) {
        FLUMEN_LOG(logError, "[%p], register remote channel observer failed.\n", static_cast<void*>(this));
        return -1;
    }
    if (m_config_supplier->registerConfigObserver(remoteDeviceTable, observer) < 0) {
        FLUMEN_LOG(logError, "[%p], register remote device observer failed.\n", static_cast<void*>(this));
        m_config_supplier->unregisterConfigObserver(remoteChannelTable, observer);
        return -1;
    }
    if (m_config_supplier->registerConfigCallback(remoteChannelTable) < 0 ||
        m_config_supplier->registerConfigCallback(remoteDeviceTable) < 0) {
        FLUMEN_LOG(logError, "[%p], init config failed.\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_serverInfoMutex);
    if (!m_serverInfo.enable) {
        FLUMEN_LOG(logError, "[%p], channel[%d] is disable.\n", static_cast<void*>(this), m_channel);
        return -1;
    }
    info.port = m_serverInfo.port;
    info.random = nullptr;
    info.loginType = 0;
    info.reserved41 = 0;
    info.loginWord = 2000;
    const std::string& type = m_serverInfo.protocolType;
    if (type == "Ostrel2" || type == "Private" || type == "Private2")
        info.protocolName = "Ostrel2.0-DVRIP";
    else if (type == "Ostrel3" || type == "Private3")
        info.protocolName = "Ostrel3.0-RPC";
    else
        info.protocolName = nullptr;
    info.loginProtocol = nullptr;
    info.authorityInfo = nullptr;
    info.stream = m_serverInfo.stream;
    const std::string& service = m_serverInfo.serviceType;
    info.transport = service == "UDP"   ? Component::ServerTransport::udp
                     : service == "TCP" ? Component::ServerTransport::tcp
                                        : Component::ServerTransport::automatic;
    return 0;
}

void CRemoteLiveStreamSource::protocolClass(const std::string& type, std::string& classId, std::string& urlRule)
{
    if (type == "Ostrel2" || type == "Private" || type == "Private2") {
        classId = "Ostrel2.MediaRealStream";
        urlRule = "Ostrel";
    } else if (type == "Ostrel3" || type == "Private3" || type == "Rtsp") {
        classId = "Rtsp.MediaRealStream";
        urlRule = "Ostrel";
    } else {
        classId = type + ".MediaRealStream";
        urlRule = type;
    }
}

int CRemoteLiveStreamSource::OnConfigUpdate(const std::string& name, const Memory::TSharedPtr<IConfigItems>& record)
{
    bool lost = false;
    if (name == remoteChannelTable) {
        auto* channels = dynamic_cast<CRemoteChannelsConfig*>(record.get());
        if (!channels)
            return 0;
        const int entries = static_cast<int>(channels->entries.size());
        if (channels->count <= m_channel || entries <= m_channel) {
            FLUMEN_LOG(logError, "[%p], remote channel config, config channel nums=%d, req channel=%d \n",
                       static_cast<void*>(this), channels->count, m_channel);
            return 0;
        }
        const RemoteChannelConfig& entry = channels->entries[static_cast<size_t>(m_channel)];
        Fundus::CGuard guard(m_serverInfoMutex);
        const std::string oldDevice = m_serverInfo.deviceId;
        m_serverInfo.deviceId = entry.device;
        m_serverInfo.enable = entry.enable;
        m_serverInfo.remoteChannel = entry.channel;
        m_serverInfo.stream = m_stream;
        if (entry.enable && entry.device == oldDevice)
            return 0;
        if (m_initFlag == sdpReady && !m_eventProc.empty()) {
            FLUMEN_LOG(logInfo, "[%p], source (channel:%d) disabled.\n", static_cast<void*>(this), m_channel);
            lost = true;
        }
    } else if (name == remoteDeviceTable) {
        auto* devices = dynamic_cast<CRemoteDevicesConfig*>(record.get());
        if (!devices)
            return 0;
        Fundus::CGuard guard(m_serverInfoMutex);
        const RemoteDeviceConfig* found = nullptr;
        for (const RemoteDeviceConfig& d : devices->entries) {
            if (d.name == m_serverInfo.deviceId) {
                found = &d;
                break;
            }
        }
        if (!found) {
            FLUMEN_LOG(logError, "[%p], devicesId can't find DeviceId=%s, req channel=%d \n", static_cast<void*>(this),
                       redactForLog(m_serverInfo.deviceId).c_str(), m_channel);
            return 0;
        }
        const uint16_t port = static_cast<uint16_t>(found->port);
        const bool same = found->address == m_serverInfo.address && port == m_serverInfo.port &&
                          found->protocolType == m_serverInfo.protocolType;
        if (!same && m_initFlag == sdpReady) {
            lost = !m_eventProc.empty();
        } else {
            m_serverInfo.userName = found->userName;
            m_serverInfo.password = found->password;
            m_serverInfo.address = found->address;
            m_serverInfo.port = port;
            m_serverInfo.protocolType = found->protocolType;
            m_serverInfo.serviceType = found->serviceType;
            protocolClass(found->protocolType, m_serverInfo.class_id, m_serverInfo.url_rule);
            if (RemoteDeviceConfig::streamsNamedByUrl(found->protocolType))
                m_serverInfo.streamUrl = m_stream == 0 ? found->mainStreamUrl : found->extraStreamUrl;
        }
    }
    if (lost)
        reportEvent(Corsa::streamEventInitSdpFailed, false);
    return 0;
}

int CRemoteLiveStreamSource::start(Corsa::SourceFrameProc frameProcedure)
{
    const int state = m_initFlag;
    if (sdpNotBuilt(state) || !m_streamSource) {
        FLUMEN_LOG(logError, "[%p], <channel:%d, stream:%d> has not init!\n", static_cast<void*>(this), m_channel,
                   m_stream);
        return -1;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        m_started = true;
        m_frameProc = frameProcedure;
    }
    m_streamSource->setIFrame();
    FLUMEN_LOG(logInfo, "[%p], CRemoteLiveStreamSource::start\n", static_cast<void*>(this));
    return 0;
}

int CRemoteLiveStreamSource::stop()
{
    {
        Fundus::CGuard guard(m_stateMutex);
        m_started = false;
        m_stopRequested = true;
    }
    FLUMEN_LOG(logInfo,
               "[%p], CRemoteLiveStreamSource::stop, frameStats: init_video_count: %d, init_audio_count: "
               "%d,videoTotalCount: %" PRIu64 ",audioTotalCount: %" PRIu64 " \n",
               static_cast<void*>(this), m_initInfo.video_count, m_initInfo.audio_count, m_videoTotalCount.load(),
               m_audioTotalCount.load());
    Notify(GetID(), stopMessage, 0);
    return 0;
}

void CRemoteLiveStreamSource::detachHost(bool release)
{
    Component::TComPtr<Stream::IStreamSource> host;
    {
        Fundus::CGuard guard(m_hostMutex);
        if (m_streamSource)
            m_streamSource->stop(frameProc());
        if (m_modifier) {
            m_modifier->stop();
            CStreamModifierHelper::instance().clearDecodeInfo(m_srcId.c_str(), m_modifier.get());
        }
        if (release)
            host = std::move(m_streamSource);
    }
}

int CRemoteLiveStreamSource::handle_message(long fromId, unsigned int msg, long)
{
    if (msg == stopMessage && fromId == GetID())
        detachHost(false);
    return 0;
}

void CRemoteLiveStreamSource::destroy()
{
    {
        Fundus::CGuard guard(m_stateMutex);
        m_started = false;
        m_stopRequested = true;
    }
    // Everything outside is let go here, on the caller's thread: the host
    // reader (stopped, so it calls no more) and the configuration tables.
    // The reactor only frees the memory later.
    detachHost(true);
    if (m_config_supplier) {
        CConfigSupplier::destroyConfigSupplier(m_config_supplier);
        m_config_supplier = nullptr;
    }
    Close();
}

int CRemoteLiveStreamSource::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

int CRemoteLiveStreamSource::setIFrame()
{
    if (!m_streamSource)
        return 0;
    if (m_streamSource->setIFrame())
        return 0;
    FLUMEN_LOG(logError, "[%p], set I frame failed! \n", static_cast<void*>(this));
    return -1;
}

int CRemoteLiveStreamSource::getSSRC(uint32_t* ssrc, int& count) { return modifierSsrc(m_modifier, ssrc, count); }

int CRemoteLiveStreamSource::enableOneMedia(int mediaIndex)
{
    for (int slot : {slotVideo, slotAssist, slotMeta, slotAudio1, slotAudio2}) {
        if (m_mediaRefs[slot].mediaIndex == mediaIndex) {
            ++m_mediaRefs[slot].count;
            return 0;
        }
    }
    FLUMEN_LOG(logError, "[%p], <channel:%d, subtype:%d> can't find mediaIndex:%d\n", static_cast<void*>(this),
               m_channel, m_stream, mediaIndex);
    return 0;
}

int CRemoteLiveStreamSource::disableOneMedia(int mediaIndex)
{
    for (int slot : {slotVideo, slotAssist, slotMeta, slotAudio1, slotAudio2}) {
        if (m_mediaRefs[slot].mediaIndex == mediaIndex) {
            decrementAboveZero(m_mediaRefs[slot].count);
            return 0;
        }
    }
    FLUMEN_LOG(logError, "[%p], disableOneMedia: <channel:%d, subtype:%d> can't find mediaIndex:%d\n",
               static_cast<void*>(this), m_channel, m_stream, mediaIndex);
    return 0;
}

int CRemoteLiveStreamSource::getErrinfo(std::string& text, void*)
{
    text = sourceErrinfo(getErrInfoCopy(), m_videoInitCount, m_audioInitCount, m_frameErrCode);
    return 0;
}

} // namespace Ostrel::Flumen
