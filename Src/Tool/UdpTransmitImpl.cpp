/*
 * Runs one UDP stream in both directions over a Corsa channel. init builds the converters, opens
 * and attaches the socket, then sets packet sizes and pacing, reading what setConfig stored
 * earlier. put turns a frame into packets, keeps them for retransmission if there is a nack
 * object, and sends them. Incoming datagrams enter at onData, pass the nack object if present, and
 * deliver converts them for the host's callback. Outgoing converter, incoming converter, nack
 * object and remote address each have their own mutex, and none of these is held while a packet is
 * sent or the host is called.
 */
#include "UdpTransmitImpl.h"

#include "Component/Component.h"
#include "Config/SettingRows.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/PrintLog.h"
#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "RelaySendAttributes.h"
#include "Tessel/SockDgram.h"
#include "Transformat/MediaTransformat.h"

#include <cstring>
#include <list>
#include <map>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Data-channel options of the stream-server library's UDP channel.
constexpr int dataChannel = 0;
constexpr int optSendBuffer = Corsa::CTransportChannelIndepent::dataSendBuffer;
constexpr int optRecvBuffer = Corsa::CTransportChannelIndepent::dataRecvBuffer;
constexpr int optMulticastTtl = Corsa::CTransportChannelIndepent::dataMulticastTtl;
constexpr int optUdpConnect = Corsa::CTransportChannelIndepent::dataUdpConnect;
constexpr int optReportSender = Corsa::CTransportChannelIndepent::dataReportSender;
constexpr int optRecvPolicy = Corsa::CTransportChannelIndepent::dataRecvPolicy;
constexpr int optEnableRecv = Corsa::CTransportChannelIndepent::dataEnableRecv0;
constexpr int sendFlag = 1;
constexpr int defaultPacketSize = 1456;
// 7 * 188 = 1316, the most whole 188-byte packets that fit the 1440 MTU set along with it; eight
// would need 1504.
constexpr int tsPacketSize = 1316;
constexpr int rawPacketSize = 1440;
constexpr int multicastTtl = 64;
constexpr uint32_t localNackSsrc = 0x4e41434b; // the receiver's own SSRC in its requests

// The frame types put hands to the outgoing converter; it drops others and reports success.
bool isRelayedType(int type)
{
    return Corsa::FrameType::isVideo(type) || type == Corsa::FrameType::audio || type == Corsa::FrameType::secondChannel;
}

// Tells RTCP from RTP by the first two bytes: version 2 in the top bits and a packet type of 192
// to 223. For example 0x81 0xCD gives 0x81 >> 6 = 2 and 205, so it is RTCP. An RTP packet with the
// marker bit and payload type 96 has 128 + 96 = 224 as its second byte, just outside the range.
bool isRtcpBytes(const Corsa::CMediaFrame& f)
{
    return f.valid() && f.size() >= 8 && (f.getBuffer()[0] >> 6) == 2 && f.getBuffer()[1] >= 192 && f.getBuffer()[1] <= 223;
}

} // namespace

CUdpTransmitImpl::CUdpTransmitImpl()
    : m_channel(Corsa::CTransportChannelIndepent::create()), m_remote(std::make_shared<Tessel::CSockAddrStorage>())
{
    // Defaults until the SendPolicy or VrqBitRate setting overwrites them. When pacing is set up,
    // handleTransportStrategy replaces packetLength whatever was stored.
    m_policy.policy[0] = 2;
    m_policy.policy[1] = 30;
    m_policy.packetLength = defaultPacketSize;
}

CUdpTransmitImpl::~CUdpTransmitImpl()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CUdpTransmitImpl\n", static_cast<void*>(this));
    // The channel first: no receive callback may run on what follows.
    if (m_channel) {
        if (!m_channel->detachCallbacks())
            FLUMEN_LOG(logWarn, "[%p], receive callback still busy at destroy\n", static_cast<void*>(this));
        m_channel->stop();
    }
    m_channel.reset();
    delete m_inTransFormat;
    delete m_outTransFormat;
    m_nack = {};
    m_remote.reset();
}

// Works on the text alone, without resolving anything: IPv6 counts when it begins with ff, IPv4
// when its first number is 224 to 239. A host name has no leading digits and gives false.
bool CUdpTransmitImpl::isMulticastText(const std::string& ip)
{
    if (ip.size() < 4) return false;
    if (ip.find(':') != std::string::npos) return (ip[0] == 'F' || ip[0] == 'f') && (ip[1] == 'F' || ip[1] == 'f');
    int first = 0;
    size_t i = 0;
    for (; i < ip.size() && i < 3 && ip[i] >= '0' && ip[i] <= '9'; ++i) first = first * 10 + (ip[i] - '0');
    // At most three digits were read, so the next character must be the dot. "2391." stops after
    // 239 at the digit 1 and is refused rather than taken for 239.
    if (i == 0 || (i < ip.size() && ip[i] != '.')) return false;
    return first >= 224 && first <= 239;
}

// Tells the host which port was taken when init had to search for one. It is 0 until the channel
// has accepted the socket, and also when the query fails.
int CUdpTransmitImpl::localPort() const
{
    if (!m_sock) return 0;
    Tessel::CSockAddrStorage addr;
    if (m_sock->GetLocalAddr(addr) != 0) return 0;
    return addr.GetPort();
}

// Copies under the lock because onData may change the port meanwhile. False until a valid address
// was stored, either by init with adaptRemotePort on or by a put with an explicit target.
bool CUdpTransmitImpl::storedRemote(Tessel::CSockAddrStorage& out)
{
    Fundus::CGuard guard(m_addrMutex);
    if (!m_remoteSet) return false;
    out = *m_remote;
    return true;
}

// Stored values mostly wait for init: buffers, receive policy, nack, pacing and ignoreException
// are read there once, so a later change does not reach the running channel. Only reportRemote and
// adaptRemotePort are also read per frame.
int CUdpTransmitImpl::setConfig(int id, const void* opt, int len)
{
    using SettingRows::Row;
#define UDP_FIELD(member) SETTING_FIELD(CUdpTransmitImpl, member)
    // Each setting at its exact length; the two channel switches go to the
    // channel itself.
    static const Row rows[] = {
        SettingRows::flagRow(udpTransmitConfigReportRemote, "ReportRemote", UDP_FIELD(m_options.reportRemote)),
        SettingRows::recordRow(udpTransmitConfigSendPolicy, "SendPolicy", UDP_FIELD(m_policy.policy[0]), 4),
        SettingRows::int32Row(udpTransmitConfigChannelOption1, "ChannelOption1", UDP_FIELD(m_options.channelOption1)),
        SettingRows::int32Row(udpTransmitConfigChannelOption0, "ChannelOption0", UDP_FIELD(m_options.channelOption0)),
        SettingRows::recordRow(udpTransmitConfigRecvPolicy, "RecvPolicy", UDP_FIELD(m_options.recvPolicy),
                               sizeof(UdpRecvPolicy)),
        SettingRows::flagRow(udpTransmitConfigIgnoreException, "IgnoreException", UDP_FIELD(m_options.ignoreException)),
        SettingRows::flagRow(udpTransmitConfigAdaptRemotePort, "AdaptRemotePort", UDP_FIELD(m_options.adaptRemotePort)),
        SettingRows::recordRow(udpTransmitConfigNack, "Nack", UDP_FIELD(m_options.nack), sizeof(UdpNackConfig)),
        SettingRows::int32Row(udpTransmitConfigEnableRecv, "EnableRecv", nullptr),
        SettingRows::int32Row(udpTransmitConfigWorkMode, "WorkMode", nullptr),
        SettingRows::recordRow(udpTransmitConfigVrqBitRate, "VrqBitRate", UDP_FIELD(m_policy),
                               sizeof(Corsa::ChannelPolicy)),
    };
#undef UDP_FIELD
    void* self = static_cast<void*>(this);
    if (!opt || len < 1) {
        FLUMEN_LOG(logError, "[%p], invalid args, opt:%p, optLen:%d \n", self, opt, len);
        return -1;
    }
    // The table is shared by all objects; passing this selects the one to write to. The two rows
    // with a null member have no place to store a value and are handled below.
    const SettingRows::Verdict verdict = SettingRows::take({self, logError, false}, rows, id, this, opt, len);
    if (verdict != SettingRows::Verdict::toOwner)
        return verdict == SettingRows::Verdict::stored ? 0 : -1;
    if (id == udpTransmitConfigEnableRecv)
        return m_channel && m_channel->setDataChannelOption(dataChannel, optEnableRecv, opt, len) == 0 ? 0 : -1;
    // WorkMode is the one id left here. Without a channel both switches answer -1.
    return m_channel && m_channel->setOption("WorkMode", opt, len) == 0 ? 0 : -1;
}

// The order matters. creatTransformat settles m_multiPort, adaptRemotePort and m_nack, which
// createTransChannel needs for the connect flag and the callback. It also sets m_packType and the
// outgoing converter, from which handleTransportStrategy derives the packet size.
int CUdpTransmitImpl::init(const UdpTransmitRecord& record)
{
    if (creatTransformat(record.media) < 0) {
        FLUMEN_LOG(logError, "[%p], creatTransformat failed\n", static_cast<void*>(this));
        return -1;
    }
    if (createTransChannel(record, record.dataProc) < 0) {
        FLUMEN_LOG(logError, "[%p], createTransChannel failed\n", static_cast<void*>(this));
        return -1;
    }
    handleTransportStrategy();
    return 0;
}

int CUdpTransmitImpl::creatTransformat(const std::vector<MediaConfig>& media)
{
    // Without entries no converter exists, and frames pass unconverted in both directions.
    if (media.empty()) {
        FLUMEN_LOG(logInfo, "[%p], Transformat param, config: %p, num: %u\n", static_cast<void*>(this), static_cast<const void*>(media.data()), 0u);
        return 0;
    }
    std::vector<MediaConfig> in, out;
    for (const MediaConfig& e : media) {
        if (e.direction == RelayDirection::in) {
            if (static_cast<int>(in.size()) >= maxMediaPerSide) {
                FLUMEN_LOG(logWarn, "[%p], invalid inMediaNum:%d\n", static_cast<void*>(this), static_cast<int>(in.size()) + 1);
                continue;
            }
            in.push_back(e);
        } else if (e.direction == RelayDirection::out) {
            if (static_cast<int>(out.size()) >= maxMediaPerSide) {
                FLUMEN_LOG(logWarn, "[%p], invalid outMediaNum:%d\n", static_cast<void*>(this), static_cast<int>(out.size()) + 1);
                continue;
            }
            out.push_back(e);
            // The last accepted outgoing entry decides the form for which the channel's packet
            // size is set.
            m_packType = e.dstType;
        }
    }
    std::map<int, int> picker; // remote port -> pt
    for (const MediaConfig& e : in) {
        if (e.packType != RelayPackType::rtp) continue;
        // Has to come before the cast below, which reads these bytes as an RtpPackConfig. One bad
        // entry fails the whole init.
        if (!e.packConfig || e.packConfigLen != relayPackConfigSize) {
            FLUMEN_LOG(logError, "[%p], rtpConfig fail, configlen:%u, needlen:%d, packConfig:%p \n", static_cast<void*>(this),
                       e.packConfigLen, relayPackConfigSize, e.packConfig);
            return -1;
        }
        const auto* rtp = static_cast<const RtpPackConfig*>(e.packConfig);
        const auto* sock = static_cast<const UdpSockInfo*>(e.udpSock);
        // Keyed by port, so entries sharing a port count once: video on 5000 and 5002 makes two
        // and turns on m_multiPort, while 5000 twice makes one. An entry without its own socket is
        // not counted.
        if (e.mediaType == RelayMediaType::video && rtp->pt >= 0 && rtp->pt <= 127 && sock && sock->remotePort >= 1)
            picker[sock->remotePort] = rtp->pt;
    }
    if (picker.size() >= 2) m_multiPort = true;
    if (!in.empty()) {
        // A second init with entries for this direction is refused, since onData may be using the
        // present converter.
        if (m_inTransFormat) {
            FLUMEN_LOG(logError, "[%p], m_inTransFormat has created\n", static_cast<void*>(this));
            return -1;
        }
        m_inTransFormat = new (std::nothrow) CMediaTransformat();
        if (!m_inTransFormat) {
            FLUMEN_LOG(logError, "[%p], m_inTransFormat malloc failed\n", static_cast<void*>(this));
            return -1;
        }
        // On failure the object stays in its member, and the destructor frees it.
        if (m_inTransFormat->configMedia(in.data(), static_cast<unsigned>(in.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], m_inTransFormat configMedia failed\n", static_cast<void*>(this));
            return -1;
        }
    }
    // One object serves both roles: asking for lost packets when the first incoming entry is
    // video, and answering requests when retransmit is on and the first outgoing entry is
    // interleaved RTP. With several remote ports there is none. Failing to create it costs only a
    // warning, and the stream runs without it.
    if (m_options.nack.caps > 0 && !m_multiPort && !m_nack &&
        ((!in.empty() && in[0].mediaType == RelayMediaType::video) ||
         (m_options.nack.retransmit && !out.empty() && out[0].dstType == RelayFormat::interleavedRtp))) {
        m_nack = Component::createComponentObject<Corsa::INackSender>(nullptr, Component::ClassID::local, m_options.nack.waitMs,
                                                                       0, m_options.nack.caps, m_options.nack.retransmit);
        if (m_nack)
            FLUMEN_LOG(logInfo, "[%p], create nack sender component[%p] success, caps[%d], retransmit[%d]\n",
                       static_cast<void*>(this), static_cast<void*>(m_nack.get()), m_options.nack.caps,
                       m_options.nack.retransmit ? 1 : 0);
        else
            FLUMEN_LOG(logWarn, "[%p], create nack sender component failed\n", static_cast<void*>(this));
    }
    if (m_multiPort) {
        FLUMEN_LOG(logInfo, "[%p], multi udp port, set 'adapt_remote_port' = false\n", static_cast<void*>(this));
        // m_remote holds a single address. With peers on 5000 and 5002, onData would move it to
        // whichever sent last, and put would follow. This must be cleared before
        // createTransChannel reads it.
        m_options.adaptRemotePort = false;
        int index = 0;
        for (const auto& [port, pt] : picker)
            FLUMEN_LOG(logInfo, "[%p], rtp picker[%d]: pt(%d) port(%d) \n", static_cast<void*>(this), index++, pt, port);
    }
    if (!out.empty()) {
        if (m_outTransFormat) {
            FLUMEN_LOG(logError, "[%p], m_outTransFormat has created\n", static_cast<void*>(this));
            return -1;
        }
        m_outTransFormat = new (std::nothrow) CMediaTransformat();
        if (!m_outTransFormat) {
            FLUMEN_LOG(logError, "[%p], m_outTransFormat malloc failed\n", static_cast<void*>(this));
            return -1;
        }
        if (m_outTransFormat->configMedia(out.data(), static_cast<unsigned>(out.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], m_outTransFormat configMedia failed\n", static_cast<void*>(this));
            return -1;
        }
    }
    return 0;
}

// Takes the socket settings by value because it may turn connect off for this channel without
// touching the caller's record. The socket comes from a given local port, else from a given
// descriptor, else from a search; a local port wins if both are set.
int CUdpTransmitImpl::createTransChannel(UdpSockInfo record, const RelayDataProc& dataProc)
{
    if (!m_channel) {
        FLUMEN_LOG(logError, "[%p], transportChannel is NULL\n", static_cast<void*>(this));
        return -1;
    }
    auto sock = std::make_shared<Tessel::CSockDgram>();
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], sock_ptr invalid \n", static_cast<void*>(this));
        return -1;
    }
    // A connected socket hears its one peer port only: neither several
    // video ports nor a peer that changes its port could be heard.
    if (m_multiPort || m_options.adaptRemotePort) record.connect = false;
    FLUMEN_LOG(logDebug, "[%p], localIp:%s, localPort:%d, remoteIp:%s, remotePort:%d, connect:%d, fd:%d\n",
               static_cast<void*>(this), record.localAddress.c_str(), record.localPort, record.remoteAddress.c_str(),
               record.remotePort, record.connect ? 1 : 0, record.fd);
    if (record.localPort >= 1) {
        if (sock->Open(record.localAddress.c_str(), static_cast<unsigned short>(record.localPort & 0xFFFF), record.openFlag) < 0) {
            FLUMEN_LOG(logError, "[%p], Open sock faild, localIp:%s, localPort:%d\n", static_cast<void*>(this),
                       record.localAddress.c_str(), record.localPort);
            return -1;
        }
    } else if (record.fd != 0) {
        sock->Attach(record.fd, record.needClose);
        FLUMEN_LOG(logInfo, "[%p], sock:%p attach fd: %d, needclose:%d \n", static_cast<void*>(this),
                   static_cast<void*>(sock.get()), record.fd, record.needClose ? 1 : 0);
    } else {
        bool opened = false;
        // Tries the ports in order and keeps the first that opens. Close clears the failed attempt
        // so that the same socket object can be used for the next port.
        for (int port = firstGuessPort; port <= lastGuessPort && !opened; ++port) {
            if (sock->Open(record.localAddress.c_str(), static_cast<unsigned short>(port), record.openFlag) == 0) {
                FLUMEN_LOG(logDebug, "[%p], guess_local_port port %d\n", static_cast<void*>(this), port);
                opened = true;
            } else {
                sock->Close();
            }
        }
        if (!opened) {
            FLUMEN_LOG(logError, "[%p], error alloc port\n", static_cast<void*>(this));
            return -1;
        }
    }
    uint8_t connect = record.connect ? 1 : 0;
    m_channel->setDataChannelOption(dataChannel, optUdpConnect, &connect, 1);
    if (m_options.reportRemote) {
        uint8_t one = 1;
        m_channel->setDataChannelOption(dataChannel, optReportSender, &one, 1);
    }
    // A sender with a retransmission history hears requests without a data callback.
    if (!dataProc.empty() || m_nack) {
        // Stored before the callback is registered, because onData reads it. Both precede
        // addDataChannel, so a datagram arriving as soon as the socket is attached finds its
        // handler.
        m_dataProc = dataProc;
        m_channel->setMediaCallback(Corsa::IndepentMediaProc(&CUdpTransmitImpl::onData, this));
    }
    // Null tells the channel that there is no peer yet; replies then need an explicit address in
    // put.
    const char* remote = record.remoteAddress.empty() ? nullptr : record.remoteAddress.c_str();
    if (m_channel->addDataChannel(sock, dataChannel, remote, record.remotePort, record.needClose) < 0) {
        FLUMEN_LOG(logError, "[%p], addDataChannel faild. \n", static_cast<void*>(this));
        return -1;
    }
    // Shared with the channel and kept here for localPort(). It stays empty if any step above
    // failed.
    m_sock = sock;
    if (m_options.channelOption1 > 0)
        m_channel->setDataChannelOption(dataChannel, optRecvBuffer, &m_options.channelOption1, 4);
    if (m_options.recvPolicy.enable) {
        m_channel->setDataChannelOption(dataChannel, optRecvPolicy, &m_options.recvPolicy, sizeof m_options.recvPolicy);
        // Active makes deliver call updateRecvBuf for each converted frame; pending starts on, so
        // the first video frame already goes to the channel.
        m_recvBufActive = true;
        m_recvBufPending = true;
    }
    if (m_options.channelOption0 > 0)
        m_channel->setDataChannelOption(dataChannel, optSendBuffer, &m_options.channelOption0, 4);
    // For a unicast peer the channel's TTL is left alone.
    if (isMulticastText(record.remoteAddress)) {
        int32_t ttl = multicastTtl;
        m_channel->setDataChannelOption(dataChannel, optMulticastTtl, &ttl, 4);
    }
    if (m_options.adaptRemotePort && remote) {
        Fundus::CGuard guard(m_addrMutex);
        *m_remote = Tessel::CSockAddrStorage(remote, static_cast<unsigned short>(record.remotePort & 0xFFFF));
        // If the text gives no valid address, put falls back to the channel's own destination and
        // onData has nothing to adapt.
        m_remoteSet = m_remote->IsValid();
    }
    return 0;
}

// Chooses the channel's packet layout from the outgoing form. Without an outgoing converter only
// PKTHDR is cleared; forms other than ts and datagram1440 leave the channel's layout untouched and
// count as 1456 bytes for pacing.
int CUdpTransmitImpl::handleTransportStrategy()
{
    if (!m_channel) {
        FLUMEN_LOG(logError, "[%p], transportChannel is NULL\n", static_cast<void*>(this));
        return -1;
    }
    int zero = 0;
    int packetSize = defaultPacketSize;
    if (!m_outTransFormat) {
        m_channel->setOption("PKTHDR", &zero, 4);
    } else if (m_packType == RelayFormat::ts) {
        int size = 188, mtu = rawPacketSize;
        m_channel->setOption("PKTHDR", &zero, 4);
        m_channel->setOption("PKTSIZE", &size, 4);
        m_channel->setOption("MTU", &mtu, 4);
        packetSize = tsPacketSize;
    } else if (m_packType == RelayFormat::datagram1440) {
        int size = rawPacketSize, mtu = rawPacketSize;
        m_channel->setOption("PKTHDR", &zero, 4);
        m_channel->setOption("PKTSIZE", &size, 4);
        m_channel->setOption("MTU", &mtu, 4);
        packetSize = rawPacketSize;
    }
    // Pacing applies only to a stream that converts outgoing media and whose policy is uniform.
    if (m_outTransFormat && m_policy.policy[0] == Corsa::sendPolicyUniform) {
        auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
        if (!strategy) {
            FLUMEN_LOG(logError, "[%p], create transport strategy failed\n", static_cast<void*>(this));
            return -1;
        }
        Corsa::TransportInitInfo info;
        info.a = 0;
        info.adaptive = 1;
        info.mode = Corsa::sendModeAdaptive;
        info.sendStrategy.optionStrategy = Corsa::sendOptionStandard;
        info.sendStrategy.policy = 0;
        info.sendStrategy.maxQueueDelay = 0;
        info.sendStrategy.maxDataLength = 8192;
        info.transportClass = Corsa::transportClassDatagram;
        // Must be set before setChannelStrategy below, which is handed m_policy.
        m_policy.packetLength = static_cast<uint32_t>(packetSize);
        strategy->init(info, nullptr, nullptr);
        strategy->setAlgorithm(0);
        strategy->setChannelStrategy(m_policy);
        if (m_channel->setTransStrategyProcessor(strategy) != 0) {
            // The channel did not take the strategy, so it is still owned here. After success this
            // class does not delete it.
            delete strategy;
            FLUMEN_LOG(logError, "[%p], setTransStrategyProcessor failed\n", static_cast<void*>(this));
            return -1;
        }
    }
    uint8_t ignore = m_options.ignoreException ? 1 : 0;
    m_channel->setOption("IGNOREEXCEPTION", &ignore, 1);
    FLUMEN_LOG(logInfo, "[%p], config transport ignore_exception:%s\n", static_cast<void*>(this), ignore ? "true" : "false");
    return 0;
}

int CUdpTransmitImpl::sendOne(const Corsa::CMediaFrame& packet, const Tessel::CSockAddrStorage* to)
{
    // An explicit target overrides the destination given to addDataChannel; null uses that one.
    if (to) return m_channel->sendMedia(packet, dataChannel, *to, sendFlag);
    return m_channel->sendMedia(dataChannel, packet, sendFlag);
}

int CUdpTransmitImpl::put(Corsa::CMediaFrame& frame, const char* ip, int port)
{
    if (!m_channel) {
        FLUMEN_LOG(logError, "[%p], transportChannel is NULL\n", static_cast<void*>(this));
        return -1;
    }
    if (Corsa::streamDebugSelected(__FILE__, "CUdpTransmitImpl::put"))
        FLUMEN_LOG(logConsole, "[%p], frame_type:%d, size:%u, pts:%llu, sequence:%d, remoteIp:%p, remotePort:%d\n",
                   static_cast<void*>(this), frame.getType(), static_cast<unsigned>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts()), frame.getSequence(), static_cast<const void*>(ip), port);
    std::vector<Corsa::CMediaFrame> packets;
    if (m_outTransFormat) {
        // Dropped with 0, so a host can feed its whole stream without seeing errors for types that
        // are not relayed.
        if (!isRelayedType(frame.getType())) return 0;
        // Covers putPacket and the fetch loop together; otherwise two threads could pull out each
        // other's packets. It ends with this block, before anything is sent.
        Fundus::CGuard guard(m_sendMutex);
        int index = frame.getType() == Corsa::FrameType::secondChannel ? 1 : 0;
        int r = m_outTransFormat->putPacket(index, frame);
        if (r != Corsa::ITransformat::putOutputPending) {
            if (Corsa::can_log_error(m_logLimiter))
                FLUMEN_LOG(logError, "[%p], putPacket fail, ret:%d, frame_type:%d\n", static_cast<void*>(this), r, frame.getType());
            return -1;
        }
        // One datagram per packet: the converter hands them out one by one.
        const Corsa::MediaFrameAttributes attr = relaySendAttributes(frame, this);
        for (;;) {
            // Reset each round because getPacket receives it as a variable it may change.
            int out = index;
            Corsa::CMediaFrame packet;
            if (m_outTransFormat->getPacket(out, packet) != 0) break;
            packet.setAttributes(attr);
            packets.push_back(packet);
        }
        // The converter announced output, so getting none is an error.
        if (packets.empty()) {
            FLUMEN_LOG(logError, "[%p], getPacket fail, frame_type:%d\n", static_cast<void*>(this), frame.getType());
            return -1;
        }
    } else {
        packets.push_back(frame);
    }
    Tessel::CSockAddrStorage to;
    bool haveTo = false;
    {
        Fundus::CGuard guard(m_addrMutex);
        // An explicit target wins and is remembered. After a put to port 6000, a put without a
        // target goes to the same place if adaptRemotePort is on, and otherwise to the channel's
        // own destination. An invalid address clears m_remoteSet, so this frame also takes the
        // channel's destination. The copy in to lets the sends run without the lock.
        if (ip && port >= 1) {
            *m_remote = Tessel::CSockAddrStorage(ip, static_cast<unsigned short>(port & 0xFFFF));
            m_remoteSet = m_remote->IsValid();
            to = *m_remote;
            haveTo = m_remoteSet;
        } else if (m_options.adaptRemotePort && m_remoteSet) {
            to = *m_remote;
            haveTo = true;
        }
    }
    int result = 0;
    for (const auto& packet : packets) {
        if (m_nack && m_outTransFormat) {
            Fundus::CGuard guard(m_nackMutex);
            // Kept before sending, so that a request arriving right after the send finds the
            // packet.
            m_nack->keep(packet);
        }
        int r = sendOne(packet, haveTo ? &to : nullptr);
        // One failure does not stop the rest. Results of 0, -1, 0 return -1; with several failures
        // the last code is returned.
        if (r < 0) result = r;
    }
    return result;
}

// Only stops the channel. Converters, nack object and socket reference stay until destruction, so
// a later init with the same directions is still refused.
int CUdpTransmitImpl::close()
{
    if (m_channel) m_channel->stop();
    return 0;
}

// The caller has checked m_nack. Packets are collected under the lock and sent after it is
// released, so put can go on keeping new ones. They go to whoever asked, not to the stored remote.
void CUdpTransmitImpl::answerNack(const Corsa::CMediaFrame& rtcp, const Tessel::CSockAddrStorage& from)
{
    std::list<Corsa::CMediaFrame> resend;
    {
        Fundus::CGuard guard(m_nackMutex);
        if (m_nack->answer(rtcp, resend) <= 0) return;
    }
    for (const auto& p : resend) m_channel->sendMedia(p, dataChannel, from, sendFlag);
}

void CUdpTransmitImpl::askNack(const Tessel::CSockAddrStorage& from)
{
    Corsa::CMediaFrame rtcp;
    {
        Fundus::CGuard guard(m_nackMutex);
        // Nonzero means there is no request to send now.
        if (m_nack->takeRequest(localNackSsrc, rtcp) != 0) return;
    }
    m_channel->sendMedia(rtcp, dataChannel, from, sendFlag);
}

// Runs as the channel's receive callback. In order it answers retransmission requests, notes the
// sender if reportRemote is on, then delivers either directly or through the nack object.
void CUdpTransmitImpl::onData(int channel, const Corsa::CMediaFrame& frame, const Corsa::TransportInfo& info)
{
    if (m_nack && m_outTransFormat && isRtcpBytes(frame)) {
        // Requests for packets this side sent are answered, never delivered.
        answerNack(frame, info.from);
        return;
    }
    if (m_dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], m_dataProc invalid\n", static_cast<void*>(this));
        return;
    }
    RelayTransportInfo transport;
    RelayRemoteAddr remote;
    char ipText[64] = {};
    if (m_options.reportRemote) {
        if (info.kind == Corsa::TransportInfo::kindSenderAddress && info.from.IsValid()) {
            info.from.GetIpStr(ipText, sizeof ipText);
            remote.ip = ipText;
            remote.port = info.from.GetPort();
            transport.kind = RelayTransportKind::remoteAddr;
            // Points to a local variable, so the host may use it only during the callback and must
            // copy what it wants to keep.
            transport.info = &remote;
            transport.length = sizeof remote;
            Fundus::CGuard guard(m_addrMutex);
            // Follows a peer whose port changed, and only when reportRemote is on too. With 5000
            // stored, a packet from the same IP but port 6002 changes the stored port to 6002, and
            // the next put without a target goes there. Another IP leaves the address as it is,
            // though the frame is still delivered. The lock ends with this block, so the host's
            // callback may call put.
            if (m_options.adaptRemotePort && m_remoteSet && m_remote->GetPort() != remote.port) {
                char stored[64] = {};
                m_remote->GetIpStr(stored, sizeof stored);
                if (std::strcmp(stored, ipText) == 0) {
                    FLUMEN_LOG(logInfo, "[%p], adapt remote port:%u --> %u\n", static_cast<void*>(this),
                               static_cast<unsigned>(m_remote->GetPort()), static_cast<unsigned>(remote.port));
                    *m_remote = Tessel::CSockAddrStorage(stored, static_cast<unsigned short>(remote.port));
                } else {
                    FLUMEN_LOG(logWarn, "[%p], IP(%s) not match sdp(%s) \n", static_cast<void*>(this), ipText, stored);
                }
            }
        } else {
            FLUMEN_LOG(logWarn, "[%p], get remote info failed, invalid info:%p\n", static_cast<void*>(this),
                       static_cast<const void*>(&info));
        }
    }
    if (!m_nack) {
        deliver(channel, frame, transport);
        return;
    }
    // Reached only on a stream without an outgoing converter: its RTCP goes neither into the nack
    // object nor to the host.
    if (isRtcpBytes(frame)) return;
    std::list<Corsa::CMediaFrame> ready;
    {
        Fundus::CGuard guard(m_nackMutex);
        // input takes a changeable frame, while the one received is const.
        Corsa::CMediaFrame in = frame;
        if (m_nack->input(in) >= 1) m_nack->output(ready);
    }
    // Asked after each media packet, even when nothing is ready, since that is when a gap may
    // show. askNack locks m_nackMutex itself, so the block above must have released it.
    askNack(info.from);
    // One datagram may release several frames; all of them carry the sender details of this
    // datagram.
    for (const auto& f : ready) deliver(channel, f, transport);
}

// Without a converter the host gets the frame under the channel's number; with one, under the
// index getPacket left in out. Results are gathered under m_recvMutex and handed over after it is
// released, so a slow host does not hold the converter.
void CUdpTransmitImpl::deliver(int channel, const Corsa::CMediaFrame& frame, RelayTransportInfo& info)
{
    if (!m_inTransFormat) {
        m_dataProc(channel, frame, &info, RelayUserInfo{});
        return;
    }
    struct Out {
        int channel;
        Corsa::CMediaFrame frame;
    };
    std::vector<Out> outs;
    {
        Fundus::CGuard guard(m_recvMutex);
        int index = 0;
        Corsa::CMediaFrame in = frame;
        if (m_inTransFormat->putPacket(index, in) == Corsa::ITransformat::putOutputPending) {
            // The cap ends the loop even if the converter keeps reporting packets.
            for (int guardCount = 0; guardCount < 4096; ++guardCount) {
                int out = index;
                Corsa::CMediaFrame f;
                if (m_inTransFormat->getPacket(out, f) != 0) break;
                outs.push_back({out, f});
                if (m_recvBufActive) updateRecvBuf(channel, f);
            }
        }
    }
    for (auto& o : outs) m_dataProc(o.channel, o.frame, &info, RelayUserInfo{});
}

// Lets the channel refit its receive buffer as key frames grow. While pending, each video frame
// goes to updateRecvBuffer until it sets done. Suppose a first key frame of 40000 bytes completes
// that: one of 30000 then changes nothing, while one of 60000 sets pending again, and the next
// video frame is passed on. Its state is guarded by m_recvMutex, which deliver holds.
void CUdpTransmitImpl::updateRecvBuf(int channel, const Corsa::CMediaFrame& frame)
{
    int type = frame.getType();
    if (!Corsa::FrameType::isVideo(type) || channel >= 8) return;
    bool key = Corsa::FrameType::isKey(type);
    if (m_recvBufPending) {
        int done = 0;
        m_channel->updateRecvBuffer(dataChannel, frame, done);
        if (done) m_recvBufPending = false;
    } else if (key && frame.size() > m_largestKeyFrame) {
        FLUMEN_LOG(logDebug, "[%p], update recvbuf \n", static_cast<void*>(this));
        m_recvBufPending = true;
    }
    // Comes last because the test above needs the previous maximum.
    if (key && frame.size() > m_largestKeyFrame) m_largestKeyFrame = frame.size();
}

} // namespace Ostrel::Flumen
