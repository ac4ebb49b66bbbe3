#include "Multicast/UdpMulticastChannel.h"

#include "Corsa/Events.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "FlumenLog.h"
#include "Multicast/MulticastSettings.h"
#include "Rtsp/TransformatFactory.h"
#include "Tessel/SockDgram.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

namespace {

void destroyMediaSession(Corsa::CMediaSession* session) { Corsa::CMediaSession::destroy(session); }

bool takenMedia(const Corsa::CSdpParser& sdp, int i)
{
    int kind = sdp.getMediaTypeByIndex(i);
    return (kind == Corsa::sdpMediaVideo || kind == Corsa::sdpMediaAudio) &&
           sdp.getSendRecvAttr(i) != Corsa::sdpSendOnly;
}

} // namespace

CUdpMulticastChannel::CUdpMulticastChannel()
    : m_transportChannel(
          Corsa::CTransportChannelIndepent::create(Corsa::CTransportChannelIndepent::workSendOnly)),
      m_mediaSession(Corsa::CMediaSession::create(this), &destroyMediaSession)
{
    if (!m_mediaSession) FLUMEN_LOG(logError, "[%p], media session create failed! \n", this);
    int header = 0;
    m_transportChannel->setOption("PKTHDR", &header, sizeof header);
}

CUdpMulticastChannel::~CUdpMulticastChannel()
{
    m_mediaSession.reset();
    m_transportChannel.reset();
}

bool CUdpMulticastChannel::started() const
{
    Fundus::CGuard guard(m_mutex);
    return m_started != 0;
}

std::vector<int> CUdpMulticastChannel::dataChannels() const
{
    Fundus::CGuard guard(m_mutex);
    return m_dataChannels;
}

void CUdpMulticastChannel::updateConfig(const MulticastChannelConfig& entry)
{
    if (m_entry == entry) {
        FLUMEN_LOG(logInfo, "[%p], udp multicast config is not change .\n", this);
        return;
    }
    m_entry = entry;
    bool running;
    {
        Fundus::CGuard guard(m_mutex);
        // Media still being set up would start on the new entry by itself.
        running = m_started != 0 || m_requested;
    }
    if (running) stopMulticast();
    if (m_entry.enable) startMulticast();
}

void CUdpMulticastChannel::startMulticast()
{
    FLUMEN_LOG(logInfo, "[%p], udp multicast start \n", this);
    int subtype = 0;
    if (multicastStreamSubtype(m_entry.streamType, subtype) < 0) {
        FLUMEN_LOG(logError, "[%p], startUdpMulticast failed, getStreamType failed\n", this);
        return;
    }
    if (!m_mediaSession) return;
    m_mediaSession->setTransport(m_transportChannel.get());
    std::string url = multicastSourceUrl(m_entry.channel, subtype);

    Corsa::MediaCreateInfoRequest request = multicastCreateRequest(url, multicastDefaultLiveSourceProc());
    {
        Fundus::CGuard guard(m_mutex);
        m_requested = true;
    }
    if (m_mediaSession->createMedia(request) < 0) {
        FLUMEN_LOG(logWarn, "[%p], createMedia:%s failed \n", this, redactUrlForLog(url).c_str());
        Fundus::CGuard guard(m_mutex);
        m_requested = false;
    }
}

void CUdpMulticastChannel::stopMulticast()
{
    FLUMEN_LOG(logInfo, "[%p], udp multicast stop \n", this);
    if (m_mediaSession) {
        Corsa::MediaStopInfoRequest stop;
        stop.track = -1;
        m_mediaSession->stopMedia(stop);
    }
    std::vector<int> channels;
    {
        Fundus::CGuard guard(m_mutex);
        channels.swap(m_dataChannels);
        m_started = 0;
        m_requested = false;
    }
    for (int id : channels) m_transportChannel->removeDataChannel(id);
    // The next start needs a media session without the old source: a
    // stopped session keeps its source until it is destroyed.
    if (m_mediaSession) {
        m_mediaSession.reset(Corsa::CMediaSession::create(this));
        if (!m_mediaSession) FLUMEN_LOG(logError, "[%p], media session create failed! \n", this);
    }
}

int CUdpMulticastChannel::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    if (!param) {
        FLUMEN_LOG(logError, "[%p], data is NULL!\n", this);
        return -1;
    }
    if (type != Corsa::streamEventInitSdpSuccess) return 0;
    FLUMEN_LOG(logInfo, "[%p], streamEventInitSdpSuccess \n", this);
    if (m_sdp.attach(param->text.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], sdpparser attach  fail! sdp:%s\n", this, redactForLog(param->text).c_str());
        return -1;
    }
    const char* host = m_entry.multicastAddr.find(':') != std::string::npos ? "::" : "0.0.0.0";
    for (int i = 0; i < m_sdp.getMediaTotal(); ++i) {
        if (!takenMedia(m_sdp, i)) continue;
        Corsa::MediaConfigInfoRequest config;
        config.track = i;
        config.direction = Corsa::MediaConfigInfoRequest::directionSend;
        config.ch1 = i;
        config.ch2 = -1;
        config.packetForm = Corsa::formRaw;
        config.maxPacket = 1460; // not used: the converter hands each payload over whole
        config.sendTransformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
        config.sdp.text.clear();
        config.statistics = 0;
        config.rtcpEnable = 0;
        Corsa::MediaConfigInfoResponse reply;
        if (m_mediaSession->configMedia(config, reply) < 0) {
            FLUMEN_LOG(logError, "[%p],  m_mediaSession configMedia  fail! i:%d\n", this, i);
            return -1;
        }
        int port = m_entry.port + i;
        auto sock = std::make_shared<Tessel::CSockDgram>();
        // Shared with receivers on this machine that listen on the same port.
        if (sock->Open(host, static_cast<unsigned short>(port), true, true) != 0) {
            FLUMEN_LOG(logError, "[%p], CSockDgram sock Open fail! port=%d, ttl=%d\n", this, port, m_entry.ttl);
            FLUMEN_LOG(logDebug, "[%p], CSockDgram sock Open fail! addr[%s]\n", this, m_entry.multicastAddr.c_str());
            return -1;
        }
        if (m_transportChannel->addDataChannel(sock, i, m_entry.multicastAddr.c_str(), port, true) < 0) {
            FLUMEN_LOG(logError, "[%p], m_transportChannel->addDataChannel error! chn:%d, port:%d\n", this, i, port);
            FLUMEN_LOG(logDebug, "[%p], m_transportChannel->addDataChannel error! mult addr:%s\n", this,
                       m_entry.multicastAddr.c_str());
            return -1;
        }
        {
            Fundus::CGuard guard(m_mutex);
            m_dataChannels.push_back(i);
        }
        int ttl = m_entry.ttl;
        m_transportChannel->setDataChannelOption(i, Corsa::CTransportChannelIndepent::dataMulticastTtl, &ttl,
                                                 sizeof ttl);
        int sendBuffer = multicastUdpSendBufferLength();
        if (sendBuffer > 0)
            m_transportChannel->setDataChannelOption(i, Corsa::CTransportChannelIndepent::dataSendBuffer, &sendBuffer,
                                                     sizeof sendBuffer);
    }
    Corsa::MediaPlayInfoRequest play;
    Corsa::MediaPlayInfoResponse reply;
    m_mediaSession->playMedia(play, reply);
    m_mediaSession->startStreaming(Corsa::MediaFrameProc());
    Fundus::CGuard guard(m_mutex);
    m_started = 1;
    m_requested = false;
    return 0;
}

} // namespace Ostrel::Flumen
