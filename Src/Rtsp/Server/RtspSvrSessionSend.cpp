// The sending path of the RTSP session: once the stream starts, the
// media session is given its transport channel and the channel a sending
// strategy whose bounded queue keeps a slow client from holding up the
// source; a live stream on the RTSP connection goes through the host's
// sender instead when the host offers one.
#include "Rtsp/Server/RtspSvrSession.h"

#include "Component/Component.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "Multicast/RtspMulticastChannel.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "RtspServiceHostComponents.h"
#include "Tessel/MediaStreamSender.h"
#include "Tessel/SockDgram.h"
#include "Tessel/SockStream.h"

#include <cstring>
#include <new>
#include <vector>

namespace Ostrel::Flumen {

// Works out the value handed to the transport as its algorithm. The selector outranks the encode
// config: with m_algorithmSelector at 1 the result is 0x20 whatever the flag holds; otherwise a
// non-zero flag gives 0x08 and a zero flag gives 0. The flag comes from m_encodeConfig, so that
// member has to be refreshed before the call, as setTransportStrategy and updateEncodeConfig do.
int CRtspSvrSession::currentAlgorithm() const
{
    if (m_algorithmSelector == 1) {
        return 0x20;
    }
    return m_encodeConfig.flag != 0 ? 0x08 : 0;
}

// Settles how media leave the session: the push branch, blocking sends, the host's sender or a
// CTransportStrategy. It may be called repeatedly: after success the state is stateDone and
// further calls return 0, while a failure returns -1 with the state short of done, so the next
// call tries again. update_transport and add_media_connect call it with m_tcpMediaMutex held,
// which covers the reads of m_tcpMedia.
int CRtspSvrSession::handle_transportStrategy()
{
    const int kind = m_sendStrategy.transType;
    // A call that comes before a SETUP has settled the kind matches none of these, returns 0 and
    // leaves the state untouched, so a later call still does the work. A result of 0 therefore
    // does not prove that a strategy is in place.
    const bool sendingKind = kind == rtspTransportInterleaved || kind == rtspTransportUdp ||
                             kind == rtspTransportMulticast || kind == rtspTransportSeparateTcp;
    if (m_sendStrategy.state == SendStrategyState::stateDone || !sendingKind) {
        return 0;
    }
    if (m_isPush) {
        // Pushed media arrive on the channel of the session's transport kind.
        if (m_mediaSession != nullptr) {
            // The RTSP connection is the fallback: a UDP or separate TCP session whose own channel
            // does not exist yet gets m_interleaveChannel, and so does a multicast one.
            Corsa::CTransportChannel* channel = m_interleaveChannel;
            if (kind == rtspTransportUdp && m_udpChannel) {
                channel = m_udpChannel.get();
            } else if (kind == rtspTransportSeparateTcp && m_tcpMedia.view().channel != nullptr) {
                channel = m_tcpMedia.view().channel;
            }
            m_mediaSession->setTransport(channel);
        }
        // Done without a strategy: pushed media are received, so there is no sending queue to
        // bound.
        m_sendStrategy.state = SendStrategyState::stateDone;
        return 0;
    }
    // Looked up per session, not once per process: a host may register its
    // factory after the service has started.
    // Only the RTSP connection can take the host's sender; the other kinds
    // of a live stream pace themselves as they do without one.
    Component::TComPtr<ISenderCreateFactory> senderFactory;
    // The lookup is skipped once a sender is attached or the state is stateStrategy, and
    // senderFactory then stays null. The host-sender branch below copes with that because it looks
    // at m_streamSender before it needs the factory.
    if (m_sendStrategy.state != SendStrategyState::stateStrategy && m_streamSender.load() == nullptr &&
        kind == rtspTransportInterleaved && m_urlInfo.urlType == CRtspUrlParser::urlLive) {
        senderFactory = Component::getComponentInstance<ISenderCreateFactory>(Component::ClassID::local,
                                                                              Component::ServerInfo::none);
    }
    // The choice is made once and kept: if attaching the host's sender fails, the state stays
    // stateHostSender, and a retry looks for the factory again instead of falling back to a
    // strategy.
    if (m_sendStrategy.state == SendStrategyState::stateUndecided) {
        m_sendStrategy.state =
            senderFactory ? SendStrategyState::stateHostSender : SendStrategyState::stateStrategy;
    }
    bool blocking = false;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        // Blocking sends are for playback over either TCP kind. The shared config is read under
        // its mutex, and the guard's block ends before the channel is called.
        blocking = (kind == rtspTransportInterleaved || kind == rtspTransportSeparateTcp) &&
                   m_urlInfo.urlType == CRtspUrlParser::urlVod && sharedSessionConfigLocked().playbackBlock != 0;
    }
    if (blocking) {
        Corsa::CTransportChannelInterleave* channel =
            kind == rtspTransportInterleaved ? m_interleaveChannel : m_tcpMedia.view().channel;
        if (channel == nullptr) {
            FLUMEN_LOG(logError, "[%p], invalid media transport\n", static_cast<void*>(this));
            appendErrorText("[invalid media transport]");
            return -1;
        }
        if (m_mediaSession != nullptr) {
            m_mediaSession->setTransport(channel);
        }
        // On this path no strategy is created, so there is no queue between the source and the
        // client; the option on the channel takes its place.
        uint8_t on = 1;
        channel->setOption(Corsa::CTransportChannelInterleave::optBlockingSend, &on, 1);
    } else if (m_sendStrategy.state == SendStrategyState::stateHostSender) {
        // The order of the tests matters: an attached sender is kept as it is, and the factory and
        // the channel are tested for null before attachHostSender dereferences the factory.
        if (m_streamSender.load() == nullptr &&
            (!senderFactory || m_interleaveChannel == nullptr || attachHostSender(*senderFactory) < 0)) {
            FLUMEN_LOG(logError, "[%p], streamsender create fail \n", static_cast<void*>(this));
            appendErrorText("[streamsender create fail]");
            return -1;
        }
        if (m_mediaSession != nullptr) {
            m_mediaSession->setTransport(m_interleaveChannel, m_streamSender.load());
        }
    } else {
        // The three steps below depend on their order: initTransportStrategy chooses
        // m_sendStrategy.channelStrategy, setTransportStrategy reads it to fill in the strategy,
        // and setTransStrategyProcessor hands over the finished object. Until that last step
        // succeeds the object is deleted here on failure; afterwards the pointer must not be used,
        // since a multicast session may already have deleted it.
        Corsa::CTransportStrategy* strategy = new (std::nothrow) Corsa::CTransportStrategy();
        if (strategy == nullptr) {
            FLUMEN_LOG(logError, "[%p], malloc strategy fail \n", static_cast<void*>(this));
            appendErrorText("[malloc strategy fail]");
            return -1;
        }
        if (initTransportStrategy(strategy) < 0) {
            FLUMEN_LOG(logError, "[%p], init transportstrategy fail \n", static_cast<void*>(this));
            appendErrorText("[init transportstrategy fail]");
            delete strategy;
            return -1;
        }
        if (setTransportStrategy(strategy) < 0) {
            FLUMEN_LOG(logError, "[%p], set transportstrategy fail \n", static_cast<void*>(this));
            appendErrorText("[set transportstrategy fail]");
            delete strategy;
            return -1;
        }
        // On success the channel owns the strategy; on failure it is ours.
        if (setTransStrategyProcessor(strategy) < 0) {
            FLUMEN_LOG(logError, "[%p], set transstrategyprocessor fail \n", static_cast<void*>(this));
            appendErrorText("[set transstrategyprocessor fail]");
            delete strategy;
            return -1;
        }
    }
    m_sendStrategy.state = SendStrategyState::stateDone;
    // A one-time switch: clearing m_realTimeRecv keeps the option from being sent again, and it is
    // reached only after the sending path has been set up without an error.
    if (m_realTimeRecv == 1 && m_interleaveChannel != nullptr) {
        m_realTimeRecv = 0;
        uint8_t off = 0;
        m_interleaveChannel->setOption("TransportOptRealTimeRecv", &off, 1);
    }
    return 0;
}

// Has the host's factory make a sender and ties it to the RTSP connection's socket. m_streamSender
// is written only after Attach has succeeded, so a non-null value there means a sender that is
// ready for setTransport.
int CRtspSvrSession::attachHostSender(ISenderCreateFactory& factory)
{
    Tessel::CMediaStreamSender* sender = factory.CreateSender();
    if (sender == nullptr) {
        return -1;
    }
    // A local shared pointer holds the socket through the call, even if m_sock is reset meanwhile.
    Memory::TSharedPtr<Tessel::CSock> sock = m_sock;
    if (!sock || sender->Attach(sock) < 0) {
        // The sender is not stored yet, so it has to be closed here; nothing else would know of
        // it.
        sender->Close();
        return -1;
    }
    m_streamSender = sender;
    return 0;
}

// Chooses the sending mode and initialises the strategy with it. It also writes
// m_sendStrategy.channelStrategy, which setTransportStrategy and updateEncodeConfig consult later,
// so it has to run before them.
int CRtspSvrSession::initTransportStrategy(Corsa::CTransportStrategy* strategy)
{
    if (strategy == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrorText("[args invalid]");
        return -1;
    }
    const int kind = m_sendStrategy.transType;
    RtspSvrSessionConfig config = sharedSessionConfig();
    bool adaptive = false;
    // Adaptive sending is for live streams whose configured policy for the transport in use is
    // uniform. Track 0 decides for the whole session: if its transType is negative, the mode stays
    // queued even when another track is set up.
    if (m_urlInfo.urlType == CRtspUrlParser::urlLive && m_mediaTracks[0].transType >= 0) {
        if ((kind == rtspTransportInterleaved || kind == rtspTransportSeparateTcp) &&
            config.tcpSendPolicy.policy == Corsa::sendPolicyUniform) {
            adaptive = true;
            m_sendStrategy.channelStrategy = config.tcpSendPolicy;
        } else if ((kind == rtspTransportUdp || kind == rtspTransportMulticast) &&
                   config.udpSendPolicy.policy == Corsa::sendPolicyUniform) {
            adaptive = true;
            m_sendStrategy.channelStrategy = config.udpSendPolicy;
        }
    }
    int mode = Corsa::sendModeAdaptive;
    if (!adaptive) {
        // Playback with playbackBlock 0 gets the queued mode plus the low-latency bit. Live
        // streams that are not adaptive, and playback with a non-zero playbackBlock, get the plain
        // queued mode.
        mode = m_urlInfo.urlType == CRtspUrlParser::urlVod && config.playbackBlock == 0
                   ? Corsa::sendModeQueued | Corsa::sendModeLowLatencyBit
                   : Corsa::sendModeQueued;
    }
    // Bit 0x10 of the mask adds low latency to whichever mode was chosen: a mask of 0x18 sets the
    // bit, a mask of 0x0F leaves the mode as it was.
    if ((config.lowLatency.configmask & 0x10) != 0) {
        mode |= Corsa::sendModeLowLatencyBit;
    }
    SessionKeyInfo key;
    if (get_SessionKeyInfo(key) < 0) {
        FLUMEN_LOG(logError, "[%p], get session keyinfo fail \n", static_cast<void*>(this));
        appendErrorText("[get session keyinfo fail]");
        return -1;
    }
    Corsa::TransportInitInfo info;
    info.a = 0;
    info.adaptive = adaptive ? 1 : 0;
    info.mode = mode;
    info.sendStrategy = Corsa::StreamSendStrategy();
    if (kind == rtspTransportInterleaved || kind == rtspTransportSeparateTcp) {
        // For the TCP kinds SOCK_TYPE_TCP maps straight to the stream class, and another value of
        // m_sockType is translated by getTransType. UDP and multicast are datagram transports
        // whatever m_sockType holds.
        info.transportClass = m_sockType == Tessel::CSock::SOCK_TYPE_TCP ? Corsa::transportClassStream
                                                                          : getTransType(m_sockType);
    } else {
        info.transportClass = Corsa::transportClassDatagram;
    }
    return strategy->init(info) < 0 ? -1 : 0;
}

// Fills the initialised strategy from the shared config and the encoder's settings. It needs
// m_interleaveChannel for UDP and multicast sessions too. Null arguments are the one cause of -1:
// a refused channel policy is logged and the stream goes on without it.
int CRtspSvrSession::setTransportStrategy(Corsa::CTransportStrategy* strategy)
{
    if (strategy == nullptr || m_interleaveChannel == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid, strategy:%p \n", static_cast<void*>(this),
                   static_cast<void*>(strategy));
        appendErrorText("[args invalid]");
        return -1;
    }
    // Refreshed first, because currentAlgorithm and the bitrate fields below read m_encodeConfig;
    // a stale copy would tune the strategy to earlier encoder settings.
    get_SessionEncodeConfig(m_encodeConfig);
    RtspSvrSessionConfig config = sharedSessionConfig();
    Corsa::StreamSendStrategy send;
    // The two structs are separate types copied byte for byte. The assertion stops the build when
    // one changes size alone, but it cannot notice reordered fields, so their layouts must be
    // changed together.
    static_assert(sizeof(send) == sizeof(config.streamSendStrategy));
    std::memcpy(static_cast<void*>(&send), &config.streamSendStrategy, sizeof(send));
    if (m_urlInfo.urlType == CRtspUrlParser::urlLive) {
        uint8_t vrq = 0;
        // A failed query counts as off. The bit is added to the configured policy, so its other
        // bits survive, unlike the playback branch, which replaces the policy with 0.
        if (get_SessionVrqConfig(vrq) >= 0 && vrq != 0) {
            send.policy |= Corsa::streamSendAdaptive;
        }
    } else if (m_urlInfo.urlType == CRtspUrlParser::urlVod && config.playbackBlock == 0) {
        send.optionStrategy = Corsa::sendOptionPlaybackNoBlock;
        send.policy = 0;
        // 0x6000 is 24576; it replaces whatever maximum the shared config supplied.
        send.maxDataLength = 0x6000;
    }
    strategy->setTransStrategy(send);
    strategy->setAlgorithm(currentAlgorithm());
    // channelStrategy is uniform when initTransportStrategy chose the adaptive mode. The bitrates
    // come from the m_encodeConfig refreshed above, and updateEncodeConfig sends the same set of
    // fields again when they change.
    if (m_sendStrategy.channelStrategy.policy == Corsa::sendPolicyUniform) {
        Corsa::ChannelPolicy policy;
        static_assert(sizeof(policy.policy) == sizeof(m_sendStrategy.channelStrategy));
        std::memcpy(policy.policy, &m_sendStrategy.channelStrategy, sizeof(policy.policy));
        policy.packetLength = static_cast<uint32_t>(config.rtpMaxLen);
        policy.bitrate = m_encodeConfig.value1;
        policy.bitrateControl = m_encodeConfig.value2;
        if (strategy->setChannelStrategy(policy) < 0) {
            FLUMEN_LOG(logError, "[%p], setChannelStrategy failed, Policy %d\n", static_cast<void*>(this),
                       static_cast<int>(m_sendStrategy.channelStrategy.policy));
        }
    }
    return 0;
}

// Attaches the sockets and hands the strategy to the channel of the session's kind. A return of 0
// means the strategy is no longer the caller's, because a channel took it or because it was
// deleted here; -1 leaves it with the caller, who deletes it. A new case must keep to this, or the
// strategy is freed twice or leaks.
int CRtspSvrSession::setTransStrategyProcessor(Corsa::CTransportStrategy* strategy)
{
    if (strategy == nullptr || m_interleaveChannel == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid, strategy: %p \n", static_cast<void*>(this),
                   static_cast<void*>(strategy));
        appendErrorText("[args invalid]");
        return -1;
    }
    switch (m_sendStrategy.transType) {
    case rtspTransportInterleaved: {
        if (m_mediaSession != nullptr) {
            m_mediaSession->setTransport(m_interleaveChannel);
        }
        // The socket is attached while the strategy is still ours; after the handover it belongs
        // to the channel.
        if (m_sock) {
            Memory::TSharedPtr<Tessel::CSock> sock = m_sock;
            strategy->attachSock(&sock, 1);
        }
        m_interleaveChannel->setTransStrategyProcessor(strategy);
        return 0;
    }
    case rtspTransportSeparateTcp: {
        if (m_tcpMedia.view().channel == nullptr) {
            FLUMEN_LOG(logError, "[%p], invalid media transport\n", static_cast<void*>(this));
            appendErrorText("[invalid media transport]");
            return -1;
        }
        // The strategy follows the media connection's own channel and socket here, not
        // m_interleaveChannel and m_sock, which stay with the RTSP dialogue.
        TcpMediaLink& link = m_tcpMedia.get();
        if (m_mediaSession != nullptr) {
            m_mediaSession->setTransport(link.channel);
        }
        if (link.sock) {
            strategy->attachSock(&link.sock, 1);
        }
        link.channel->setTransStrategyProcessor(strategy);
        return 0;
    }
    case rtspTransportUdp: {
        if (!m_udpChannel) {
            FLUMEN_LOG(logError, "[%p], transport invalid \n", static_cast<void*>(this));
            appendErrorText("[transport invalid]");
            return -1;
        }
        std::vector<Memory::TSharedPtr<Tessel::CSock>> socks;
        // Sockets are gathered in track order, RTP before RTCP: two fully open tracks give RTP 0,
        // RTCP 0, RTP 1, RTCP 1. Null sockets and those without a positive handle are passed over.
        for (int i = 0; i < svrMaxMediaTracks; ++i) {
            const MediaTrack& track = m_mediaTracks[i];
            if (track.rtpSock && track.rtpSock->GetHandle() > 0) {
                if (socks.size() >= static_cast<size_t>(Corsa::CTransportStrategy::maxAttachedSocks)) {
                    FLUMEN_LOG(logError, "[%p], attch rtpsock, socknum more than %d \n", static_cast<void*>(this),
                               Corsa::CTransportStrategy::maxAttachedSocks);
                    // This leaves the loop, not the switch: the sockets gathered so far are still
                    // attached, so reaching the limit does not fail the session.
                    break;
                }
                socks.push_back(track.rtpSock);
            }
            if (track.rtcpSock && track.rtcpSock->GetHandle() > 0) {
                if (socks.size() >= static_cast<size_t>(Corsa::CTransportStrategy::maxAttachedSocks)) {
                    FLUMEN_LOG(logError, "[%p], attch rtcpsock, socknum more than %d \n", static_cast<void*>(this),
                               Corsa::CTransportStrategy::maxAttachedSocks);
                    break;
                }
                socks.push_back(track.rtcpSock);
            }
        }
        // Unlike the TCP cases, no setTransport is needed: update_transport already gave
        // m_udpChannel to the media session.
        strategy->attachSock(socks.data(), static_cast<int>(socks.size()));
        m_udpChannel->setTransStrategyProcessor(strategy);
        return 0;
    }
    case rtspTransportMulticast: {
        if (m_mediaSession == nullptr) {
            // The answer is 0, so the caller will not delete the strategy and it has to go here.
            delete strategy;
            return 0;
        }
        if (m_urlInfo.multicast) {
            // For a shared group the media session is itself the multicast channel. A failed cast
            // is treated like a refusal: the strategy is dropped and the player still gets 0.
            auto* channel = dynamic_cast<CRtspMulticastChannel*>(m_mediaSession);
            const int result = channel != nullptr ? channel->setTransStrategyProcessor(strategy) : -1;
            if (result < 0) {
                // The channel already has a strategy from an earlier player.
                FLUMEN_LOG(logInfo, "[%p], multicast setTransStrategyProcessor ret: %d\n", static_cast<void*>(this),
                           result);
                delete strategy;
            }
            return 0;
        }
        FLUMEN_LOG(logInfo, "[%p], multicastAttr false set multicaststrategy\n", static_cast<void*>(this));
        // A group of this session alone sends through m_udpChannel, made by
        // update_multicast_transport. If there is no channel, the result is -1 and the strategy
        // goes back to the caller.
        const int result = m_udpChannel ? m_udpChannel->setTransStrategyProcessor(strategy) : -1;
        if (result < 0) {
            FLUMEN_LOG(logError, "[%p], set multicast transstrategyprocessor fail, ret:%d \n", static_cast<void*>(this),
                       result);
            appendErrorText("[set multicast transstrategyprocessor fail]");
            return -1;
        }
        return 0;
    }
    default:
        FLUMEN_LOG(logError, "[%p], transType:%d invalid \n", static_cast<void*>(this), m_sendStrategy.transType);
        appendErrorText("[transType invalid]");
        return -1;
    }
}

// Passes a changed algorithm to the channel in use. The UDP channel is tried first because a UDP
// session has m_interleaveChannel as well, for its RTSP connection; testing that one first would
// send the value to the wrong channel.
int CRtspSvrSession::updateAlgorithm()
{
    if (!m_udpChannel && m_interleaveChannel == nullptr) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrorText("[args invalid]");
        return -1;
    }
    int algorithm = currentAlgorithm();
    if (m_udpChannel) {
        FLUMEN_LOG(logInfo, "[%p], setAlgorithm udp, algorithm=%#x \n", static_cast<void*>(this), algorithm);
        return m_udpChannel->setOption(Corsa::CTransportChannel::optAlgorithm, &algorithm, sizeof(algorithm));
    }
    FLUMEN_LOG(logInfo, "[%p], setAlgorithm tcp, algorithm=%#x \n", static_cast<void*>(this), algorithm);
    return m_interleaveChannel->setOption(Corsa::CTransportChannelInterleave::optAlgorithm, &algorithm,
                                          sizeof(algorithm));
}

// Brings a running stream in line with changed encoder settings. The algorithm follows the flag
// and the channel policy follows value1 and value2, so a change in one group does not touch the
// other. The result is 0 even if a channel refuses the new policy, which is only logged.
int CRtspSvrSession::updateEncodeConfig()
{
    SessionEncodeConfig fresh;
    get_SessionEncodeConfig(fresh);
    if (fresh == m_encodeConfig) {
        return 0;
    }
    // Copied before m_encodeConfig is altered, so both comparisons below are made against the same
    // earlier state.
    const SessionEncodeConfig old = m_encodeConfig;
    if (fresh.flag != old.flag) {
        // The flag has to be in the member before the call, since updateAlgorithm gets its value
        // from currentAlgorithm, which reads it there.
        m_encodeConfig.flag = fresh.flag;
        updateAlgorithm();
    }
    // Without a uniform policy setTransportStrategy gave the strategy no channel policy, so new
    // bitrates have nothing to adjust.
    if (m_sendStrategy.channelStrategy.policy == Corsa::sendPolicyUniform &&
        (fresh.value1 != old.value1 || fresh.value2 != old.value2)) {
        const int kind = m_sendStrategy.transType;
        Corsa::ChannelPolicy policy;
        std::memcpy(policy.policy, &m_sendStrategy.channelStrategy, sizeof(policy.policy));
        {
            Fundus::CGuard guard(sharedSessionConfigMutex());
            policy.packetLength = static_cast<uint32_t>(sharedSessionConfigLocked().rtpMaxLen);
        }
        policy.bitrate = fresh.value1;
        policy.bitrateControl = fresh.value2;
        int result = 0;
        if ((kind == rtspTransportUdp || kind == rtspTransportMulticast) && m_udpChannel) {
            result = m_udpChannel->setOption(Corsa::CTransportChannel::optChannelPolicy, &policy, sizeof(policy));
        } else if (kind == rtspTransportInterleaved && m_interleaveChannel != nullptr) {
            result = m_interleaveChannel->setOption(Corsa::CTransportChannelInterleave::optChannelPolicy, &policy,
                                                    sizeof(policy));
        } else {
            // A separate TCP session ends up here, as does a kind whose channel is null. The
            // result stays 0, so this is not reported as an error.
            FLUMEN_LOG(logInfo, "[%p], don't set policy \n", static_cast<void*>(this));
        }
        if (result < 0) {
            FLUMEN_LOG(logError, "[%p], setChannelStrategy failed, Policy %d\n", static_cast<void*>(this),
                       static_cast<int>(m_sendStrategy.channelStrategy.policy));
        }
    }
    // Stored whatever the channel answered, so another call with the same settings stops at the
    // comparison at the top.
    m_encodeConfig = fresh;
    return 0;
}

// Offers a zeroed diagnosis record to the channel of an interleaved or UDP session; separate TCP,
// multicast or a null channel gives -1. The answer of setOption is not looked at, so 0 means the
// record was passed on, not that it was accepted.
int CRtspSvrSession::SendDiagnoseInfoToVrq()
{
    const int kind = m_sendStrategy.transType;
    // The session never gathers diagnosis of its own: the channel gets an
    // empty record, made here rather than kept in every session.
    uint8_t diagnose[diagnoseInfoBytes] = {};
    if (kind == rtspTransportInterleaved && m_interleaveChannel != nullptr) {
        m_interleaveChannel->setOption("TransportOptStreamDiagnose", diagnose, sizeof(diagnose));
        return 0;
    }
    if (kind == rtspTransportUdp && m_udpChannel) {
        m_udpChannel->setOption("TransportOptStreamDiagnose", diagnose, sizeof(diagnose));
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], invalid media transport\n", static_cast<void*>(this));
    appendErrorText("[invalid media transport]");
    return -1;
}

} // namespace Ostrel::Flumen
