// The engine's media transports: the interleaved channel on the connection
// with its separator, the client's own SDP offer with its UDP port, the
// independent UDP and multicast channels and the push sending strategy.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpPushStreamSource.h"
#include "Http/Protocol/HpvSeparator.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpRtpSeparator.h"
#include "Rtsp/RtspDefs.h"

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Corsa/TransportPolicy.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

namespace {

constexpr int maxMulticastMedia = 8;

} // namespace

int CHttpClientSessionImpl::dropInterleaveHead(int& channel, Corsa::CMediaFrame& packet)
{
    (void)channel;
    if (m_rspPacketType != HttpClientPacking::rtp)
        return 1;
    return dropRtpInterleaveHead(packet) ? 1 : 0;
}

int CHttpClientSessionImpl::create_trans_channel(const Memory::TSharedPtr<Tessel::CSock>& sock, bool flag)
{
    void* self = static_cast<void*>(this);
    if (!sock) {
        fail("sock invalid \n", "[sock invalid]");
        return -1;
    }
    getAddr(sock);
    if (m_sessionState)
        m_sessionState->setSockType(static_cast<uint32_t>(sock->GetType()), false);
    if (m_trans_chn_tcp == nullptr) {
        m_trans_chn_tcp = Corsa::CTransportChannelInterleave::create();
        FLUMEN_LOG(logInfo, "[%p], create_trans_channel with fd %d \n", self, sock->GetHandle());
        if (m_trans_chn_tcp == nullptr) {
            fail("trans_chn_tcp create fail \n", "[trans_chn_tcp create fail]");
            return -1;
        }
    }
    if (m_trans_chn_tcp->setInterleaveChannelSock(sock, flag) != 0) {
        fail("setInterleaveChannelSock fail \n", "[setInterleaveChannelSock fail]");
        return -1;
    }
    m_trans_chn_tcp->setCommandCallback(Corsa::ChannelCommandProc(&CHttpClientSessionImpl::on_response, this));
    m_trans_chn_tcp->setExceptionCallback(Corsa::ChannelExceptionProc(&CHttpClientSessionImpl::on_exception, this));
    if (m_realTimeRecv) {
        FLUMEN_LOG(logInfo, "[%p], setconfig enable realtime receive \n", self);
        uint8_t on = 1;
        m_trans_chn_tcp->setOption("TransportOptRealTimeRecv", &on, 1);
    }
    if (sock->GetType() == Tessel::CSock::SOCK_TYPE_KWRT) {
        FLUMEN_LOG(logInfo, "[%p], KWRT sock needs to enable realtime receive \n", self);
        uint8_t on = 1;
        m_trans_chn_tcp->setOption("TransportOptRealTimeRecv", &on, 1);
    }
    if (m_stream_type == HttpClientStreamType::download) {
        FLUMEN_LOG(logInfo, "[%p], set download receive type \n", self);
        int32_t mode = 3;
        m_trans_chn_tcp->setOption("TransportOptRecvMode", &mode, 4);
    }
    if (m_packetType == HttpClientPacking::rtp) {
        auto* separator = new CHttpRtpSeparator();
        if (m_trans_chn_tcp->setStreamSeparator(separator, true) != 0) {
            delete separator;
            fail("set stream privatertp separator fail\n", "[set stream privatertp separator fail]");
            return -1;
        }
        m_rspPacketType = HttpClientPacking::rtp;
    } else if (m_packetType == HttpClientPacking::privateFrame) {
        auto* separator = new CHttpOxSeparator();
        if (m_trans_chn_tcp->setStreamSeparator(separator, true) != 0) {
            delete separator;
            fail("set stream privateseparator fail\n", "[set stream privateseparator fail]");
            return -1;
        }
        m_rspPacketType = HttpClientPacking::privateFrame;
    } else {
        FLUMEN_LOG(logError, "[%p], packet type:%d invaild \n", self, static_cast<int>(m_packetType));
        appendTrace("[packet type invaild]");
        return -1;
    }
    if (m_stream_mode == HttpClientStreamMode::push && handleTransportStrategy(sock) < 0) {
        fail("handleTransportStrategy failed \n", "[handleTransportStrategy failed]");
        return -1;
    }
    if (m_recvBufSize > 0)
        m_trans_chn_tcp->setOption("TransportOptRecvBuffer", &m_recvBufSize, 4);
    if (m_sendBufSize > 0)
        m_trans_chn_tcp->setOption("TransportOptSndBuffer", &m_sendBufSize, 4);
    if (m_recvPolicy.enable != 0)
        m_trans_chn_tcp->setOption("transportOptRecvPolicy", &m_recvPolicy, sizeof(m_recvPolicy));
    if (m_sessionState) {
        uint32_t sendBuf = 0;
        uint32_t recvBuf = 0;
        m_trans_chn_tcp->getOption(Corsa::CTransportChannelInterleave::sockSendBuffer, &sendBuf, 4);
        m_trans_chn_tcp->getOption(Corsa::CTransportChannelInterleave::sockRecvBuffer, &recvBuf, 4);
        m_sessionState->setSockBufInfo(sendBuf, recvBuf);
    }
    return 0;
}

int CHttpClientSessionImpl::handleTransportStrategy(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    void* self = static_cast<void*>(this);
    if (m_strategyDone) {
        FLUMEN_LOG(logInfo, "[%p], transport strategy has handled already\n", self);
        return 0;
    }
    if (m_trans_chn_tcp == nullptr || !sock) {
        fail("transport or sock invalid\n", "[transport or sock invalid]");
        return -1;
    }
    if (m_send_block) {
        uint8_t on = 1;
        m_trans_chn_tcp->setOption(Corsa::CTransportChannel::optBlockingSend, &on, 1);
    } else {
        auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
        if (strategy == nullptr) {
            fail("malloc transportStragegy fail \n", "[malloc transportStragegy fail]");
            return -1;
        }
        Corsa::TransportInitInfo info;
        info.a = 0;
        info.adaptive = 0;
        info.mode = Corsa::sendModeQueued;
        info.sendStrategy.optionStrategy = m_transportStrategy.words[0];
        info.sendStrategy.policy = m_transportStrategy.words[1];
        info.sendStrategy.maxQueueDelay = m_transportStrategy.words[2];
        info.sendStrategy.maxDataLength = m_transportStrategy.words[3];
        info.sendStrategy.threshold = m_transportStrategy.words[4];
        static_assert(sizeof(info.sendStrategy.reserved) == sizeof(m_transportStrategy.reserved));
        std::memcpy(info.sendStrategy.reserved, m_transportStrategy.reserved, sizeof(m_transportStrategy.reserved));
        info.transportClass = sock->GetType() == Tessel::CSock::SOCK_TYPE_TCP ? 1 : getTransType(sock->GetType());
        strategy->init(info);
        strategy->setAlgorithm(0);
        m_trans_chn_tcp->setTransStrategyProcessor(strategy);
    }
    m_strategyDone = true;
    return 0;
}

int CHttpClientSessionImpl::generateUdpSocks(uint32_t& port)
{
    if (m_udpSocks == nullptr) {
        m_udpSocks = new (std::nothrow) UdpSocks();
        if (m_udpSocks == nullptr) {
            FLUMEN_LOG(logError, "[%p], new udp socks failed\n", static_cast<void*>(this));
            return -1;
        }
        m_udpSocks->sock = Memory::TSharedPtr<Tessel::CSockDgram>(new Tessel::CSockDgram());
    }
    if (m_udpSocks->port >= 1) {
        port = static_cast<uint32_t>(m_udpSocks->port);
        return 0;
    }
    bool ipv6 = m_serverIp.find(':') != std::string::npos;
    return guess_local_port(m_udpSocks->sock, port, ipv6);
}

int CHttpClientSessionImpl::appendSdp(CHttpHelper& request)
{
    void* self = static_cast<void*>(this);
    Corsa::CSdpParser local;
    bool haveSdp = false;
    bool fromSource = false;
    if (pushSource() != nullptr) {
        Corsa::TransformatParameterEx param;
        if (pushSource()->getTransformatParam(param) == 0 && !param.text.empty()) {
            if (local.attach(param.text.c_str()) < 0) {
                FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp:%s\n", self, param.text.c_str());
                return -1;
            }
            haveSdp = true;
            fromSource = true;
        }
    }
    if (m_transType == HttpClientTransport::udp) {
        if (!fromSource) {
            CSdpMaker maker;
            VideoEncodeInfo video;
            video.valid = 1;
            video.encodeType = 2;
            video.encryptType = FrameEncryptType::plain;
            SdpParam param;
            if (maker.init_video_sdp_ext(video, param) < 0) {
                FLUMEN_LOG(logError, "[%p], init video sdp failed \n", self);
                return -1;
            }
            Corsa::CSdpParser* made = maker.getSdpParser();
            if (made == nullptr) {
                FLUMEN_LOG(logError, "[%p], invalid sdp\n", self);
                return -1;
            }
            std::string text = made->getStream();
            if (local.attach(text.c_str()) < 0) {
                FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp:%s\n", self, text.c_str());
                return -1;
            }
            local.addAttributeToSession("x-transext", "mediamix");
            haveSdp = true;
        }
        if (local.getMediaTotal() < 1) {
            FLUMEN_LOG(logError, "[%p], sdp invalid \n", self);
            return -1;
        }
        uint32_t port = 0;
        if (generateUdpSocks(port) < 0) {
            FLUMEN_LOG(logError, "[%p], get udp sock failed\n", self);
            return -1;
        }
        local.setMediaPort(0, static_cast<int>(port));
    }
    if (haveSdp) {
        request.appendHead("Private-Type", "application/sdp");
        request.appendBody(local.getStream());
    }
    return 0;
}

int CHttpClientSessionImpl::openUdpDataChannel()
{
    void* self = static_cast<void*>(this);
    if (!m_trans_chn_data || m_udpSocks == nullptr || m_sdp_parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], addDataChannel failed. \n", self);
        return -1;
    }
    const int port = m_sdp_parser->getMediaPortByIndex(0);
    Memory::TSharedPtr<Tessel::CSock> sock(m_udpSocks->sock);
    if (port <= 0 || m_trans_chn_data->addDataChannel(sock, 0, m_serverIp.c_str(), port, true) < 0) {
        FLUMEN_LOG(logError, "[%p], addDataChannel failed. \n", self);
        return -1;
    }
    if (m_recvBufSize > 0)
        m_trans_chn_data->setDataChannelOption(0, Corsa::CTransportChannelIndepent::dataRecvBuffer, &m_recvBufSize, 4);
    if (m_sessionState) {
        uint32_t recvBuf = 0;
        m_trans_chn_data->getDataChannelOption(0, Corsa::CTransportChannelIndepent::dataRecvBuffer, &recvBuf, 4);
        m_sessionState->setSockBufInfo(0, recvBuf);
        m_sessionState->setSockType(Tessel::CSock::SOCK_TYPE_UDP, false);
    }
    return 0;
}

int CHttpClientSessionImpl::setMediaTransport()
{
    void* self = static_cast<void*>(this);
    if (m_media_session == nullptr || m_sdp_parser == nullptr) {
        FLUMEN_LOG(logError, "[%p], invalid args, media_session:%p, m_sdp_parser:%p\n", self,
                   static_cast<void*>(m_media_session), static_cast<void*>(m_sdp_parser));
        appendTrace("[args invalid]");
        return -1;
    }
    if (m_transType == HttpClientTransport::interleaved) {
        // RTP packing on the connection (configured, or announced by the reply
        // that is being handled) comes cut with its '$' heads.
        m_media_session->setAppDataCallback(
            Corsa::AppDataProc(&CHttpClientSessionImpl::dropInterleaveHead, this));
        return m_media_session->setTransport(m_trans_chn_tcp);
    }
    int n = m_sdp_parser->getMediaTotal();
    if (m_transType == HttpClientTransport::udp) {
        if (n <= 0 || m_udpSocks == nullptr) {
            FLUMEN_LOG(logError, "[%p], sdp invalid, media num:%d\n", self, n);
            appendTrace("[sdp invalid]");
            return -1;
        }
        if (!m_trans_chn_data) {
            m_trans_chn_data = Corsa::CTransportChannelIndepent::create();
            if (!m_trans_chn_data) {
                FLUMEN_LOG(logError, "[%p], create trans_chn_udp failed\n", self);
                return -1;
            }
        }
        if (m_realTimeRecv) {
            uint8_t on = 1;
            m_trans_chn_data->setOption("TransportOptRealTimeRecv", &on, 1);
        }
        int r = m_media_session->setTransport(m_trans_chn_data.get());
        if (m_sdp_parser->getMediaPortByIndex(0) <= 0) {
            FLUMEN_LOG(logError, "[%p], invalid port of index 0\n", self);
            m_udpSocks->sock->Close();
            return -1;
        }
        // The data channel is read from once the media are configured
        // (openUdpDataChannel): what arrives before has no track to go to.
        return r;
    }
    // Multicast: one group socket per medium.
    if (n <= 0) {
        fail("sdp invalid \n", "[sdp invalid]");
        return -1;
    }
    std::vector<Memory::TSharedPtr<Tessel::CSockDgram>> socks;
    for (int i = 0; i < n && i < maxMulticastMedia; ++i)
        socks.emplace_back(new Tessel::CSockDgram());
    if (!m_trans_chn_data) {
        m_trans_chn_data = Corsa::CTransportChannelIndepent::create();
        if (!m_trans_chn_data) {
            FLUMEN_LOG(logError, "[%p], create trans_chn_udp failed\n", self);
            return -1;
        }
    }
    if (m_realTimeRecv) {
        uint8_t on = 1;
        m_trans_chn_data->setOption("TransportOptRealTimeRecv", &on, 1);
    }
    for (int i = 0; i < n; ++i) {
        int channel = 2 * i;
        if (channel >= 16)
            break;
        if (i >= maxMulticastMedia) {
            FLUMEN_LOG(logError, "[%p], open multicast socket error, index:%d!\n", self, i);
            return -1;
        }
        std::vector<Corsa::sdp_conn> conns;
        if (m_sdp_parser->getConnListOfMediaByIndex(i, conns) < 0 || conns.empty()) {
            FLUMEN_LOG(logError, "[%p], no connect ip info in sdp \n", self);
            return -1;
        }
        int port = m_sdp_parser->getMediaPortByIndex(i);
        if (port < 1) {
            FLUMEN_LOG(logError, "[%p], no multicast port\n", self);
            return -1;
        }
        const Memory::TSharedPtr<Tessel::CSockDgram>& sock = socks[static_cast<size_t>(i)];
        if (!sock || sock->Open(conns[0].address, static_cast<unsigned short>(port), true) < 0) {
            FLUMEN_LOG(logError, "[%p], open multicast socket error, index:%d!\n", self, i);
            return -1;
        }
        Memory::TSharedPtr<Tessel::CSock> base(sock);
        if (m_trans_chn_data->addDataChannel(base, channel, nullptr, 0, true) < 0) {
            FLUMEN_LOG(logError, "[%p], addDataChannel for multicast channel %d failed. \n", self, channel);
            return -1;
        }
        if (m_recvBufSize > 0)
            m_trans_chn_data->setDataChannelOption(channel, Corsa::CTransportChannelIndepent::dataRecvBuffer,
                                                   &m_recvBufSize, 4);
        // A group channel always: without it the channel would connect to
        // the first sender it hears and take nothing more of the group.
        uint8_t on = 1;
        m_trans_chn_data->setDataChannelOption(channel, Corsa::CTransportChannelIndepent::dataMulticast, &on, 1);
        std::string ssrc = m_sdp_parser->getMediaAttrByIndex(i, "ssrc");
        if (!ssrc.empty()) {
            uint32_t value = static_cast<uint32_t>(std::strtoul(ssrc.c_str(), nullptr, 16));
            m_trans_chn_data->setDataChannelOption(channel, Corsa::CTransportChannelIndepent::dataSsrc, &value, 4);
        }
        if (m_sessionState) {
            uint32_t recvBuf = 0;
            m_trans_chn_data->getDataChannelOption(channel, Corsa::CTransportChannelIndepent::dataRecvBuffer,
                                                   &recvBuf, 4);
            m_sessionState->setSockBufInfo(0, recvBuf);
            m_sessionState->setSockType(Tessel::CSock::SOCK_TYPE_UDP, true);
        }
    }
    return m_media_session->setTransport(m_trans_chn_data.get());
}

} // namespace Ostrel::Flumen
