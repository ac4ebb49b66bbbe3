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
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/SockDgram.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {
bool isKeyFrame(int type) { return type == 73 || type == 74 || type == 1 || type == 4; }
bool isVideoFrame(int type)
{
    return type == 80 || type == 73 || type == 66 || type == 74 || type == 1 || type == 2 || type == 4;
}
static_assert(sizeof(HttpOxSendPolicyConfig) == sizeof(Corsa::StreamSendStrategy));
} // namespace

int CHttpOxSession::setMediaTransport()
{
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrInfo("[args invalid]");
        return -1;
    }
    if (m_urlInfo.transType == 1) {
        return setUdpTransport();
    }
    if (m_urlInfo.transType == 2) {
        // The group comes from the server's multicast table, which the
        // configuration store does not hand out yet.
        FLUMEN_LOG(logError, "[%p], getMulticastAddr failed\n", static_cast<void*>(this));
        appendErrInfo("[setMulticatTrans failed]");
        return -1;
    }
    m_mediaSession->setTransport(m_transport, nullptr);
    return 0;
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
        m_udpTransport = Corsa::CTransportChannelIndepent::create(0);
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

int CHttpOxSession::handleTransportStrategy()
{
    if (m_strategyHandled == 1) {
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
        m_transport->setOption(1, &on, 1);
        m_strategyHandled = 1;
        return 0;
    }
    if (m_urlInfo.transType == 1) {
        // UDP goes out unshaped through its own channel.
        m_strategyHandled = 1;
        return 0;
    }
    Corsa::CTransportStrategy* strategy = Corsa::CTransportStrategy::create();
    if (strategy == nullptr) {
        FLUMEN_LOG(logError, "[%p], malloc transportStragegy fail \n", static_cast<void*>(this));
        appendErrInfo("[malloc transportStragegy fail]");
        return -1;
    }
    Corsa::TransportInitInfo info;
    info.mode = urlType == HttpUrlType::download ? 3 : 1;
    std::memcpy(static_cast<void*>(&info.sendStrategy), &m_config.sendPolicy, sizeof info.sendStrategy);
    info.transportClass = m_sockType == Tessel::CSock::SOCK_TYPE_TCP ? 1 : getTransType(m_sockType);
    strategy->init(info);
    strategy->setAlgorithm(0);
    if (m_transport->setTransStrategyProcessor(strategy) < 0) {
        strategy->destroy();
    }
    m_strategyHandled = 1;
    return 0;
}

int CHttpOxSession::handle_message(long fromId, unsigned int type, long)
{
    if (fromId != GetID()) {
        FLUMEN_LOG(logError, "[%p], from_id is invalid \n", static_cast<void*>(this));
        return -1;
    }
    const int state = getState();
    if (state != 0) {
        FLUMEN_LOG(logInfo, "[%p], CHttpPrivateSession is not active, status:%d\n", static_cast<void*>(this), state);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], start handle message type:%u\n", static_cast<void*>(this), type);
    if (type == HpvSessionMessage::startStreaming) {
        int started = 0;
        {
            Fundus::CGuard guard(m_mediaMutex);
            if (!m_mediaSession || m_mediaStopped == 1) {
                FLUMEN_LOG(logError, "[%p], startStreaming failed, media_session is destoryed or stoped\n",
                           static_cast<void*>(this));
                return -1;
            }
            started = m_mediaSession->startStreaming(Corsa::MediaFrameProc(&CHttpOxSession::frameProc, this));
        }
        if (started < 0 && getState() == 0) {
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
    if (m_switchBasePts == 0 && isKeyFrame(type)) {
        m_switchBasePts = frame.getPts(0);
    }
    if (!isVideoFrame(type) || m_switchBasePts == 0) {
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
        if (!m_mediaSession || m_mediaStopped == 1) {
            return 0;
        }
        m_mediaStopped = 1;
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
    return 0;
}

bool CHttpOxSession::NotityPeerStop(int type)
{
    if (m_streamKind == 0) {
        FLUMEN_LOG(logError, "[%p], urltype invalid :%d \n", static_cast<void*>(this), m_urlInfo.urlType);
        return false;
    }
    if (type == 2) {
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
