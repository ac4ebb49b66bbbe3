// The media half of the private-HTTP session: the path the media take (in
// the connection or over UDP to the client), its sending strategy, the
// start of the stream on the session's own reactor thread, the quick-start
// switch, and the stop.
#include "Http/HttpOx/Server/HpvSession.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Flumen/IStreamSink.h"
#include "Component/Component.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Http/Protocol/HttpRtpSeparator.h"
#include "Multicast/MulticastSettings.h"
#include "Pliant/Pliant.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/SockDgram.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {
static_assert(sizeof(HttpOxSendPolicyConfig) == sizeof(Corsa::StreamSendStrategy));
// The session's group moved: the client must come again to learn the new one.
constexpr unsigned multicastChangedCause = 0x98;
} // namespace

int CHttpOxSession::setMediaTransport()
{
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrInfo("[args invalid]");
        return -1;
    }
    if (m_urlInfo.transType == HttpTransType::udp) {
        return setUdpTransport();
    }
    if (m_urlInfo.transType == HttpTransType::multicast) {
        return setMulticastTrans();
    }
    const bool receiving = m_stream_mode == HpvStreamMode::talk || m_stream_mode == HpvStreamMode::push;
    Corsa::CMediaSession* engine = m_mediaSession->mediaSession();
    if (receiving && m_urlInfo.packetType == HttpPacketType::rtp && engine != nullptr) {
        engine->setAppDataCallback(Corsa::AppDataProc(&CHttpOxSession::dropInterleaveHead, this));
    }
    m_mediaSession->setTransport(m_transport, nullptr);
    return 0;
}

int CHttpOxSession::dropInterleaveHead(int& channel, Corsa::CMediaFrame& packet)
{
    (void)channel;
    return dropRtpInterleaveHead(packet) ? 1 : 0;
}

int CHttpOxSession::setUdpTransport()
{
    if (m_sdpParser == nullptr || !m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrInfo("[args invalid]");
        return -1;
    }
    Corsa::CSdpParser client;
    if (client.attach(m_msgBody.c_str(), static_cast<int>(m_msgBody.size())) != 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed\n", static_cast<void*>(this));
        return -1;
    }
    const int remotePort = client.getMediaPortByIndex(0);
    if (remotePort < 1 || remotePort > 65535) {
        FLUMEN_LOG(logError, "[%p], invalid remotePort:%d of index 0\n", static_cast<void*>(this), remotePort);
        return -1;
    }
    if (m_sdpParser->getMediaTotal() < 1) {
        FLUMEN_LOG(logError, "[%p], invalid sdp, media num invalid\n", static_cast<void*>(this));
        appendErrInfo("[invalid sdp, media num invalid]");
        return -1;
    }
    if (!m_udpTransport) {
        m_udpTransport = Corsa::CTransportChannelIndepent::create();
        if (!m_udpTransport) {
            FLUMEN_LOG(logError, "[%p], create trans_chn_udp failed\n", static_cast<void*>(this));
            return -1;
        }
    }
    while (m_sdpParser->getMediaTotal() > 1) {
        m_sdpParser->deleteMedia(1);
    }
    m_udpSock = Memory::TSharedPtr<Tessel::CSockDgram>(new (std::nothrow) Tessel::CSockDgram());
    uint32_t localPort = 0;
    if (!m_udpSock || guess_local_port(m_udpSock, localPort, m_ipType == "IPV6") < 0) {
        FLUMEN_LOG(logError, "[%p], guess_local_port failed\n", static_cast<void*>(this));
        return -1;
    }
    m_sdpParser->setMediaPort(0, static_cast<int>(localPort));
    // Media go to the peer of this connection only, never to an address
    // the client names.
    m_udpTransport->addDataChannel(m_udpSock, 0, m_peerIp.c_str(), remotePort, true);
    if (m_config.udp_send_buf_len != 0) {
        const int size = static_cast<int>(m_config.udp_send_buf_len);
        m_udpTransport->setDataChannelOption(0, 0, &size, 4);
    }
    if (m_mediaSession->setTransport(m_udpTransport.get(), nullptr) < 0) {
        FLUMEN_LOG(logError, "[%p], setTransport failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CHttpOxSession::setMulticastTrans()
{
    if (m_sdpParser == nullptr || m_transport == nullptr || !m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrInfo("[args invalid]");
        return -1;
    }
    if (m_sdpParser->getMediaTotal() < 1) {
        FLUMEN_LOG(logError, "[%p], invalid sdp, media num invalid\n", static_cast<void*>(this));
        appendErrInfo("[invalid sdp, media num invalid]");
        return -1;
    }
    CMulticastConfig table;
    CHttpOxConfig::instance().getConfig(HttpOxSvrConfigMulticast, &table);
    if (getMulticastAddr(table, m_multicastAddr) != 0) {
        FLUMEN_LOG(logError, "[%p], getMulticastAddr failed\n", static_cast<void*>(this));
        return -1;
    }
    m_multicastNotice = CHttpOxConfig::MulticastNoticeProc(&CHttpOxSession::multicastConfigProc, this);
    if (CHttpOxConfig::instance().attachConfig(CHttpOxConfig::monitorMulticast, &m_multicastNotice) < 0) {
        FLUMEN_LOG(logError, "[%p], attach multicast config failed \n", static_cast<void*>(this));
        return -1;
    }
    m_multicastAttached = true;
    const bool v6 = m_multicastAddr.ipVersion == "IPV6";
    for (int i = 0; i < m_sdpParser->getMediaTotal(); ++i) {
        MulticastAddrInfo media = m_multicastAddr;
        media.port = m_multicastAddr.port + 2 * i;
        m_sdpParser->setMediaPort(i, media.port);
        m_sdpParser->addConnectionToMedia(i, media.address.c_str(), static_cast<uint8_t>(media.ttl), 1, nullptr,
                                          v6 ? Corsa::sdpConnectionFamilyIpv6 : Corsa::sdpConnectionFamilyIpv4);
        MulticastSockOption option;
        option.optionValue = static_cast<int>(m_config.udp_send_buf_len);
        if (!m_mediaSession->addTransChannel(media, 2 * i, &option)) {
            FLUMEN_LOG(logError, "[%p], set multicast transport faild\n", static_cast<void*>(this));
            appendErrInfo("[setMulticatTrans failed]");
            return -1;
        }
    }
    return 0;
}

int CHttpOxSession::getMulticastAddr(const CMulticastConfig& config, MulticastAddrInfo& out)
{
    if (config.m_hpv_multicast_count < 1 || config.m_hpv_multicast.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid CMulticastConfig\n", static_cast<void*>(this));
        appendErrInfo("[invalid CMulticastConfig]");
        return -1;
    }
    const int subtype = m_urlInfo.subtype;
    if (!((subtype >= StreamSubtype::main && subtype <= StreamSubtype::snapshot) || subtype == StreamSubtype::extra4)) {
        FLUMEN_LOG(logError, "[%p], getVideoStreamType fail, subtype:%d\n", static_cast<void*>(this), subtype);
        appendErrInfo("[getVideoStreamType fail]");
        return -1;
    }
    for (const MulticastChannelConfig& entry : config.m_hpv_multicast) {
        int entrySubtype = -1;
        if (!entry.enable || entry.channel != m_urlInfo.channel - 1 ||
            multicastStreamSubtype(entry.streamType, entrySubtype) != 0 || entrySubtype != subtype) {
            continue;
        }
        const bool v6 = m_ipType == "IPV6";
        out.address = v6 ? entry.ipv6MulticastAddr : entry.multicastAddr;
        out.ipVersion = v6 ? "IPV6" : "IPV4";
        out.port = entry.port;
        out.ttl = entry.ttl;
        return 0;
    }
    FLUMEN_LOG(logWarn, "[%p], multicast of rtpprivate is not enable, channel:%d, subtype:%d\n",
               static_cast<void*>(this), m_urlInfo.channel, subtype);
    appendErrInfo("[multicast of rtpprivate is not enable]");
    return -1;
}

void CHttpOxSession::multicastConfigProc(CMulticastConfig& config)
{
    MulticastAddrInfo fresh;
    fresh.port = 0;
    getMulticastAddr(config, fresh);
    if (fresh == m_multicastAddr || m_manager == nullptr) {
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], multicast config changed \n", static_cast<void*>(this));
    appendErrInfo("[multicast config changed]");
    // Ended on the manager's handler: ending here, inside the notice, would
    // wait on this very notice when the session detaches from it.
    bool notify = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state == HpvSessionState::running) {
            m_state = HpvSessionState::closing;
            notify = true;
        }
    }
    if (notify) {
        m_manager->notifyClose(this, multicastChangedCause);
    }
}

int CHttpOxSession::handleTransportStrategy()
{
    if (m_strategyHandled) {
        FLUMEN_LOG(logInfo, "[%p], transport strategy has handled already\n", static_cast<void*>(this));
        return 0;
    }
    if (m_transport == nullptr || !m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], transport invalid\n", static_cast<void*>(this));
        appendErrInfo("[transport invalid]");
        return -1;
    }
    const int urlType = m_urlInfo.urlType;
    const bool block =
        (urlType == HttpUrlType::playback || urlType == HttpUrlType::download) && m_config.playbackBlock;
    FLUMEN_LOG(logDebug, "[%p], playbackBlock:%d, block:%d \n", static_cast<void*>(this),
               m_config.playbackBlock ? 1 : 0, block ? 1 : 0);
    if (block) {
        // A recording waits for a slow client rather than losing frames.
        const uint8_t on = 1;
        m_transport->setOption(Corsa::CTransportChannel::optBlockingSend, &on, 1);
        m_strategyHandled = true;
        return 0;
    }
    const int packetSize = static_cast<int>(m_config.maxRtpLen) - (m_ipType == "IPV6" ? 20 : 0);
    Corsa::TransportInitInfo info;
    std::memcpy(static_cast<void*>(&info.sendStrategy), &m_config.sendPolicy, sizeof info.sendStrategy);
    if (urlType == HttpUrlType::download) {
        // A download fills the connection as fast as the peer reads.
        info.sendStrategy.optionStrategy = HpvSendPolicy::downloadOption;
        info.sendStrategy.policy = 0;
        info.sendStrategy.maxQueueDelay = Pliant::g_configDefault[1];
        info.sendStrategy.maxDataLength = HpvSendPolicy::downloadDataLength;
        info.sendStrategy.threshold = Pliant::g_configDefault[3];
    }
    info.mode = urlType == HttpUrlType::download ? Corsa::sendModeQueued | Corsa::sendModeLowLatencyBit
                                                 : Corsa::sendModeQueued;
    info.transportClass =
        m_sockType == Tessel::CSock::SOCK_TYPE_TCP ? Corsa::transportClassStream : getTransType(m_sockType);
    Corsa::CTransportStrategy* strategy = Corsa::CTransportStrategy::create();
    if (strategy == nullptr) {
        FLUMEN_LOG(logError, "[%p], malloc transportStragegy fail \n", static_cast<void*>(this));
        appendErrInfo("[malloc transportStragegy fail]");
        return -1;
    }
    const bool shaped = m_config.udpPolicy != HttpOxUdpSendStrategy::normal;
    int handed = 0;
    if (m_urlInfo.transType == HttpTransType::multicast || m_urlInfo.transType == HttpTransType::udp) {
        const bool multicast = m_urlInfo.transType == HttpTransType::multicast;
        if (!multicast && !m_udpTransport) {
            FLUMEN_LOG(logError, "[%p], udp transport invalid \n", static_cast<void*>(this));
            appendErrInfo("[udp transport invalid]");
            strategy->destroy();
            return -1;
        }
        Pliant::UserInfo user;
        user.channel = m_urlInfo.channel;
        user.subtype = m_urlInfo.subtype;
        user.userId = static_cast<uint32_t>(std::strtoul(m_sessionId.c_str(), nullptr, 10));
        if (shaped) {
            info.adaptive = 1;
            info.mode = Corsa::sendModeAdaptive;
        }
        info.transportClass = Corsa::transportClassDatagram;
        strategy->init(info, multicast ? nullptr : &user);
        strategy->setAlgorithm(0);
        if (shaped) {
            // Datagrams go out evenly paced in packets of the session's size.
            Corsa::ChannelPolicy policy;
            policy.policy[0] = Corsa::sendPolicyUniform;
            policy.policy[1] = HpvSendPolicy::shapedMaxDelayMs;
            policy.packetLength = static_cast<uint32_t>(packetSize);
            if (strategy->setChannelStrategy(policy) < 0) {
                FLUMEN_LOG(logError, "[%p], setChannelStrategy failed, Policy %d\n", static_cast<void*>(this),
                           static_cast<int>(policy.policy[0]));
            }
        }
        if (multicast) {
            if (!shaped) {
                FLUMEN_LOG(logInfo, "[%p], multicast use Normal udp transport strategy \n", static_cast<void*>(this));
            }
            handed = m_mediaSession->setTransStrategyProcessor(strategy);
        } else {
            const Memory::TSharedPtr<Tessel::CSock> sock(m_udpSock);
            strategy->attachSock(&sock, 1);
            if (!shaped) {
                FLUMEN_LOG(logInfo, "[%p], udp unicast use Normal udp transport strategy \n", static_cast<void*>(this));
            }
            handed = m_udpTransport->setTransStrategyProcessor(strategy);
        }
    } else {
        strategy->init(info);
        strategy->setAlgorithm(0);
        handed = m_transport->setTransStrategyProcessor(strategy);
    }
    if (handed < 0) {
        strategy->destroy();
    }
    m_strategyHandled = true;
    return 0;
}

int CHttpOxSession::handle_message(long fromId, unsigned int type, long)
{
    if (fromId != GetID()) {
        FLUMEN_LOG(logError, "[%p], from_id is invalid \n", static_cast<void*>(this));
        return -1;
    }
    const int state = getState();
    if (state != HpvSessionState::running) {
        FLUMEN_LOG(logInfo, "[%p], CHttpPrivateSession is not active, status:%d\n", static_cast<void*>(this), state);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], start handle message type:%u\n", static_cast<void*>(this), type);
    if (type == HpvSessionMessage::startStreaming) {
        int started = 0;
        {
            Fundus::CGuard guard(m_mediaMutex);
            if (!m_mediaSession || m_mediaStopped) {
                FLUMEN_LOG(logError, "[%p], startStreaming failed, media_session is destoryed or stoped\n",
                           static_cast<void*>(this));
                return -1;
            }
            started = m_mediaSession->startStreaming(Corsa::MediaFrameProc(&CHttpOxSession::frameProc, this));
        }
        if (started < 0 && getState() == HpvSessionState::running) {
            FLUMEN_LOG(logWarn, "[%p], StreamSource Start Failed\n", static_cast<void*>(this));
            appendErrInfo("[StreamSource Start Failed]");
            sendNotice(HttpOxWire::offStreamSourceStartFailed);
        }
    } else if (type == HpvSessionMessage::switchMedia && switch_media() < 0) {
        FLUMEN_LOG(logError, "[%p], switch_media fail \n", static_cast<void*>(this));
        appendErrInfo("[switch_media fail]");
        return -1;
    }
    return 0;
}

void CHttpOxSession::idleFrameProc(int, Corsa::CMediaFrame&) {}

void CHttpOxSession::frameProc(int, Corsa::CMediaFrame& frame)
{
    if (!m_switchPending) {
        return;
    }
    const int type = frame.getType();
    if (m_switchBasePts == 0 && Corsa::FrameType::isKey(type)) {
        m_switchBasePts = frame.getPts(0);
    }
    if (!Corsa::FrameType::isVideo(type) || m_switchBasePts == 0) {
        return;
    }
    if (frame.getPts(0) >= m_switchBasePts + m_config.streamControl.quickduration) {
        m_switchPending = false;
        FLUMEN_LOG(logInfo, "[%p], notify switch media\n", static_cast<void*>(this));
        NotifySerial(GetID(), HpvSessionMessage::switchMedia, 0, 0);
    }
}

int CHttpOxSession::stop()
{
    {
        Fundus::CGuard guard(m_mediaMutex);
        if (!m_mediaSession || m_mediaStopped) {
            return 0;
        }
        m_mediaStopped = true;
    }
    FLUMEN_LOG(logInfo, "[%p], do stop resetresolution=%d\n", static_cast<void*>(this),
               m_urlInfo.resetResolution ? 1 : 0);
    if (m_urlInfo.resetResolution) {
        Json::Value control;
        control["Method"] = "ResetResolution";
        m_mediaSession->streamControl(control);
    }
    Corsa::MediaStopInfoRequest request;
    request.track = -1;
    m_mediaSession->stopMedia(request);
    if (m_urlInfo.transType == HttpTransType::multicast) {
        // The shared multicast session goes on for its other players.
        m_mediaSession->detachEvent(this);
        if (m_multicastAttached) {
            CHttpOxConfig::instance().detachConfig(CHttpOxConfig::monitorMulticast, &m_multicastNotice);
            m_multicastAttached = false;
        }
        Fundus::CGuard guard(m_mediaMutex);
        m_mediaSession.reset();
    }
    return 0;
}

void CHttpOxSession::dealPlay()
{
    if (!m_sessionState || m_initReported) {
        return;
    }
    m_initReported = true;
    m_sessionState->setInitStart(m_initStartTime, m_initStartMs);
    m_sessionState->setInitstat("dealPlay", Fundus::CTime::getCurrentMilliSecond());
}

void CHttpOxSession::notifyStreamInfo(bool add)
{
    auto streamInfo =
        Component::getComponentInstance<Stream::IStreamInfo>(Component::ClassID::local, Component::ServerInfo::none);
    if (!streamInfo) {
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Stream::IStreamInfo> failed\n", static_cast<void*>(this));
        return;
    }
    if (m_streamInfo.clientPort <= 0) {
        FLUMEN_LOG(logWarn, "[%p], invalid port, not stat stream info, type:%d \n", static_cast<void*>(this),
                   add ? 5 : 6);
        return;
    }
    Json::Value details(Json::objectValue);
    details["SessionId"] = m_sessionId;
    {
        Fundus::CGuard guard(m_urlMutex);
        details["Url"] = m_urlInfo.url;
    }
    FLUMEN_LOG(logInfo, "[%p], notify %s start sessionid:%s \n", static_cast<void*>(this),
               add ? "StreamInfoAdd" : "StreamInfoDel", m_sessionId.c_str());
    Component::CComponentHelper::setAsCurrentUser(streamInfo.getClient());
    bool done = add ? streamInfo->addWithDetails(m_streamInfo, details, 0)
                    : streamInfo->removeWithDetails(m_streamInfo, details, 0);
    if (!done) {
        done = add ? streamInfo->add(m_streamInfo) : streamInfo->remove(m_streamInfo, m_streamInfo.clientPort);
    }
    if (!done) {
        FLUMEN_LOG(logError, "[%p], %s streaminfo error\n", static_cast<void*>(this), add ? "add" : "delete");
    }
    m_streamInfoAdded = add && done;
}

void CHttpOxSession::reportFlowInfo(bool final)
{
    if (!m_sessionObserver || !m_mediaSession) {
        return;
    }
    uint64_t bytes = 0;
    m_mediaSession->getOption(Corsa::mediaStatBytesSent, &bytes, sizeof bytes);
    IHttpOxSessionObserver::FlowInfo info;
    info.flowBytes = bytes - m_lastFlowBytes;
    m_lastFlowBytes = bytes;
    info.url = m_flowUrl.c_str();
    info.sock = m_sock ? m_sock->GetHandle() : -1;
    info.final = final;
    Component::CComponentHelper::setAsCurrentUser(m_sessionObserver.getClient());
    m_sessionObserver->notifyFlowInfo(info);
}

bool CHttpOxSession::NotityPeerStop(int type)
{
    if (m_streamKind == 0) {
        FLUMEN_LOG(logError, "[%p], urltype invalid :%d \n", static_cast<void*>(this), m_urlInfo.urlType);
        return false;
    }
    if (type == HttpOxStopKind::talk) {
        FLUMEN_LOG(logInfo, "[%p], stop talk begine \n", static_cast<void*>(this));
        bool stopped = m_stream_sink != nullptr && m_stream_sink->disableOneMedia(5) >= 0;
        if (!stopped) {
            FLUMEN_LOG(logInfo, "[%p], stop talk fail,  m_stream_sink:%p \n", static_cast<void*>(this),
                       static_cast<void*>(m_stream_sink));
        }
        sendNotice(HttpOxWire::notifyStopTalk);
        return stopped;
    }
    if (type == 0) {
        FLUMEN_LOG(logInfo, "[%p], stop live begine \n", static_cast<void*>(this));
        stop();
        sendNotice(HttpOxWire::notifyStopLive);
        return true;
    }
    FLUMEN_LOG(logError, "[%p], type not support, type:%u \n", static_cast<void*>(this), static_cast<unsigned>(type));
    return false;
}

} // namespace Ostrel::Flumen
