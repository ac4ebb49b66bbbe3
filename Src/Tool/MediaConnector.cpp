#include "MediaConnector.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Fundus/Error.h"
#include "FlumenLog.h"
#include "MsgNotifier.h"
#include "RelayEndCommon.h"
#include "RelaySendAttributes.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "Transformat/MediaSeparatorFactory.h"
#include "Transformat/MediaTransformat.h"
#include "Util/SockConverterLookup.h"

#include <new>
#include <vector>
#include <utility>

namespace Ostrel::Flumen {

namespace {

constexpr int sockTypeTcp = 1;
constexpr int sockTypeUdt = 5;
constexpr int parameterModeDefault = CMediaTransformat::parameterDefault;
constexpr int parameterModeRelay = CMediaTransformat::parameterRelay;
constexpr int flagSendMedia = 1;

} // namespace

CMediaConnector::CMediaConnector() = default;

CMediaConnector::~CMediaConnector() { FLUMEN_LOG(logInfo, "[%p], destroy CMediaConnector\n", static_cast<void*>(this)); }

Fundus::CVersion CMediaConnector::getVersion() { return Fundus::CVersion("CMediaConnector", 1, 0, 0, "$Rev: 0 $", __DATE__); }

int CMediaConnector::channelOfFrameType(int type) { return relayChannelOfFrameType(type); }

int CMediaConnector::vrqLimitOf(int configured) { return relayVrqLimit(configured); }

bool CMediaConnector::AddRef() { return relayAddRef(m_ref, this); }

void CMediaConnector::DelRef()
{
    if (relayDelRef(m_ref, this) == 1)
        stop();
}

void CMediaConnector::stop()
{
    FLUMEN_LOG(logInfo, "[%p], stop\n", static_cast<void*>(this));
    Corsa::CTransportChannelInterleave* channel = nullptr;
    {
        Fundus::CGuard guard(m_transportMutex);
        channel = m_channel;
        m_channel = nullptr;
        if (m_sock) {
            RemoveSock(m_sock);
            m_sock->Close();
            m_sock.reset();
        }
    }
    if (channel) {
        // The reactor deletes this object soon: no callback may reach it then.
        channel->detachCallbacks();
        channel->stop();
        channel->destroy();
    }
    {
        Fundus::CGuard guard(m_notifierMutex);
        if (m_notifier) m_notifier->close();
        m_notifier = nullptr;
    }
    {
        Fundus::CGuard send(m_sendMutex);
        Fundus::CGuard recv(m_recvMutex);
        delete m_inTransFormat;
        delete m_outTransFormat;
        m_inTransFormat = m_outTransFormat = nullptr;
    }
    Close();
}

int CMediaConnector::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

void CMediaConnector::destroy()
{
    FLUMEN_LOG(logInfo, "[%p], destroy \n", static_cast<void*>(this));
    {
        Fundus::CGuard guard(m_transportMutex);
        if (m_sock && m_sock->IsValid()) {
            FLUMEN_LOG(logInfo, "[%p], close sock \n", static_cast<void*>(this));
            RemoveSock(m_sock);
            m_sock->Close();
        }
        m_sock.reset();
    }
    DelRef();
}

int CMediaConnector::close()
{
    FLUMEN_LOG(logInfo, "[%p], CMediaConnect::close \n", static_cast<void*>(this));
    return 0;
}

int CMediaConnector::init(InitConfig* cfg)
{
    TRelayRefHold<CMediaConnector> hold(this);
    if (!hold.held) return -1;
    if (!cfg) {
        FLUMEN_LOG(logWarn, "[%p], invalid args \n", static_cast<void*>(this));
        return -1;
    }
    int port = create_transport(*cfg);
    if (port < 0) return -1;
    // A new link: the next start connects again.
    m_connected = false;
    m_dataProc = cfg->dataProc;
    m_vrqLimit = vrqLimitOf(cfg->vrqLimit);
    Fundus::CGuard guard(m_notifierMutex);
    if (!m_notifier) {
        m_notifier = new (std::nothrow) CMsgNotifier();
        if (!m_notifier) {
            FLUMEN_LOG(logError, "[%p], new CMsgNotifier failed\n", static_cast<void*>(this));
            return -1;
        }
        CMsgNotifier::Config nc;
        nc.user = cfg->user;
        nc.eventProc = cfg->eventProc;
        m_notifier->init(nc);
    }
    return port;
}

int CMediaConnector::create_transport(const InitConfig& cfg)
{
    if (cfg.sockType != sockTypeTcp && cfg.sockType != sockTypeUdt) {
        FLUMEN_LOG(logError, "[%p], unsupport socktype:%d \n", static_cast<void*>(this), cfg.sockType);
        return -1;
    }
    m_sockType = cfg.sockType;
    if (cfg.sockType == sockTypeUdt) {
        // No UDT socket converter is offered by this platform.
        if (!isSockConverterRegistered(udtSockConverterName))
            FLUMEN_LOG(logError, "[%p], Component::getComponentInstance<Corsa::IOxtsSockConvert> failed. \n",
                       static_cast<void*>(this));
        else
            FLUMEN_LOG(logError, "[%p], new sock failed\n", static_cast<void*>(this));
        return -1;
    }
    // A guessed port must be one no other socket holds: two connectors on
    // one port would both bind and the second connect to the same peer fail.
    auto bindTo = [&](int port, bool guessed) -> Memory::TSharedPtr<Tessel::CSock> {
        auto sock = std::make_shared<Tessel::CSockStream>();
        Tessel::CSockAddrIPv4 local(cfg.localAddress.c_str(), static_cast<unsigned short>(port));
        if (!local.IsValid() || sock->OpenEx(local, !guessed) != 0) return nullptr;
        return sock;
    };
    Memory::TSharedPtr<Tessel::CSock> sock;
    int bound = -1;
    if (cfg.localPort >= 1 && (cfg.localPort & 0xFFFF) != 0) {
        bound = cfg.localPort & 0xFFFF;
        sock = bindTo(bound, false);
    } else {
        for (int port = firstFreePort; port <= lastFreePort && !sock; ++port) {
            sock = bindTo(port, true);
            bound = port;
        }
    }
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], socket open failed \n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_transportMutex);
    if (m_sock) {
        RemoveSock(m_sock);
        m_sock->Close();
    }
    m_sock = sock;
    return bound;
}

int CMediaConnector::start(ConnConfig* cfg)
{
    TRelayRefHold<CMediaConnector> hold(this);
    if (!hold.held) return -1;
    if (!cfg) {
        FLUMEN_LOG(logError, "[%p], invalid args \n", static_cast<void*>(this));
        return -1;
    }
    if (create_transformat(cfg->media, cfg->mediaNum) < 0) return -1;
    return connect_transport(*cfg) < 0 ? -1 : 0;
}

int CMediaConnector::create_transformat(MediaConfig* cfg, int n)
{
    if (!cfg || n <= 0) {
        FLUMEN_LOG(logError, "[%p], invalid param, config: %p, num: %d\n", static_cast<void*>(this), static_cast<void*>(cfg), n);
        return -1;
    }
    std::vector<MediaConfig> in, out;
    int separator = m_separatorType;
    for (int i = 0; i < n; ++i) {
        const MediaConfig& e = cfg[i];
        if (e.direction == RelayDirection::in) {
            if (static_cast<int>(in.size()) >= maxMediaPerSide) {
                FLUMEN_LOG(logWarn, "[%p], invalid inMediaNum:%d\n", static_cast<void*>(this), static_cast<int>(in.size()) + 1);
                continue;
            }
            in.push_back(e);
            separator = e.srcType;
            if (e.srcType == RelayFormat::interleavedRtp && e.packType == RelayPackType::rtp && e.packConfig &&
                e.packConfigLen == relayPackConfigSize &&
                static_cast<const RtpPackConfig*>(e.packConfig)->tcpHeadParam == RtpTcpHead::lengthPrefixed)
                separator = RelayFormat::lengthPrefixedRtp;
        } else if (e.direction == RelayDirection::out) {
            if (static_cast<int>(out.size()) >= maxMediaPerSide) {
                FLUMEN_LOG(logWarn, "[%p], invalid outMediaNum:%d\n", static_cast<void*>(this), static_cast<int>(out.size()) + 1);
                continue;
            }
            out.push_back(e);
        }
    }
    // The new transformats are made first and swapped in under the locks
    // that put and onData hold while they use them.
    CMediaTransformat* newIn = nullptr;
    CMediaTransformat* newOut = nullptr;
    if (!in.empty()) {
        newIn = new (std::nothrow) CMediaTransformat();
        if (!newIn) {
            FLUMEN_LOG(logError, "[%p], m_inTransFormat malloc failed\n", static_cast<void*>(this));
            return -1;
        }
        newIn->setParameterMode(separator == RelayFormat::lengthPrefixedRtp ? parameterModeDefault : parameterModeRelay);
        if (newIn->configMedia(in.data(), static_cast<unsigned>(in.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], m_inTransFormat configMedia failed\n", static_cast<void*>(this));
            delete newIn;
            return -1;
        }
        newIn->setTrack2Channel(0, 0);
        newIn->setTrack2Channel(1, 1);
    }
    if (!out.empty()) {
        newOut = new (std::nothrow) CMediaTransformat();
        if (!newOut) {
            FLUMEN_LOG(logError, "[%p], m_outTransFormat malloc failed\n", static_cast<void*>(this));
            delete newIn;
            return -1;
        }
        newOut->setParameterMode(parameterModeRelay);
        if (newOut->configMedia(out.data(), static_cast<unsigned>(out.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], m_outTransFormat configMedia failed\n", static_cast<void*>(this));
            delete newIn;
            delete newOut;
            return -1;
        }
    }
    Fundus::CGuard send(m_sendMutex);
    Fundus::CGuard recv(m_recvMutex);
    if (!in.empty()) m_separatorType = separator;
    if (newIn) {
        if (m_inTransFormat) FLUMEN_LOG(logInfo, "[%p], reset in transformat \n", static_cast<void*>(this));
        delete m_inTransFormat;
        m_inTransFormat = newIn;
    }
    if (newOut) {
        if (m_outTransFormat) FLUMEN_LOG(logInfo, "[%p], reset out transformat \n", static_cast<void*>(this));
        delete m_outTransFormat;
        m_outTransFormat = newOut;
    }
    return 0;
}

int CMediaConnector::connect_transport(const ConnConfig& cfg)
{
    if (m_connected) return 0;
    Fundus::CGuard guard(m_transportMutex);
    if (!m_sock || cfg.remotePort == 0) {
        FLUMEN_LOG(logWarn, "[%p], not init \n", static_cast<void*>(this));
        return -1;
    }
    Tessel::CSockAddrIPv4 remote(cfg.remoteAddress.c_str(), cfg.remotePort);
    auto* stream = static_cast<Tessel::CSockStream*>(m_sock.get());
    if (!remote.IsValid() || stream->ConnectEx(remote, false, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], TCP connect fail, remote port:%d \n", static_cast<void*>(this), cfg.remotePort);
        return -1;
    }
    m_connected = true;
    if (RegisterSock(m_sock, MASK_WRITE, connectTimeoutUs) < 0) {
        m_connected = false;
        FLUMEN_LOG(logError, "[%p], TCP connect fail, remote port:%d \n", static_cast<void*>(this), cfg.remotePort);
        return -1;
    }
    return 0;
}

void CMediaConnector::sendEvent(int code)
{
    Fundus::CGuard guard(m_notifierMutex);
    if (m_notifier) m_notifier->notify(code);
}

int CMediaConnector::handle_output(int fd)
{
    int status;
    {
        Fundus::CGuard guard(m_transportMutex);
        if (!m_sock || m_sock->GetHandle() != fd) return 0;
        RemoveSock(m_sock);
        status = static_cast<Tessel::CSockStream*>(m_sock.get())->GetConnectStatus();
    }
    if (status == Tessel::CSockStream::connectPending) {
        FLUMEN_LOG(logWarn, "[%p], socket is connecting \n", static_cast<void*>(this));
    } else if (status == Tessel::CSockStream::connectFailed) {
        FLUMEN_LOG(logError, "[%p], sock connect failed, fd:%d \n", static_cast<void*>(this), fd);
    }
    int event = RelayEvent::failed;
    if (status != Tessel::CSockStream::connectPending && status != Tessel::CSockStream::connectFailed &&
        config_transport() == 0) event = RelayEvent::connected;
    if (event == RelayEvent::failed) m_connected = false;
    sendEvent(event);
    return 0;
}

void CMediaConnector::connectFailed(const char* why)
{
    FLUMEN_LOG(logWarn, "[%p], %s \n", static_cast<void*>(this), why);
    {
        Fundus::CGuard guard(m_transportMutex);
        if (m_sock) RemoveSock(m_sock);
    }
    m_connected = false;
    sendEvent(RelayEvent::failed);
}

int CMediaConnector::handle_output_timeout(int)
{
    connectFailed("connect timeout");
    return -1;
}

int CMediaConnector::handle_exception(int)
{
    connectFailed("socket exception");
    return -1;
}

int CMediaConnector::config_transport()
{
    Fundus::CGuard guard(m_transportMutex);
    if (m_channel) {
        FLUMEN_LOG(logError, "[%p], aleady config transport \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CTransportChannelInterleave* channel = Corsa::CTransportChannelInterleave::create();
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], create CTransportChannelInterleave failed \n", static_cast<void*>(this));
        return -1;
    }
    auto fail = [&](const char* text) {
        FLUMEN_LOG(logError, text, static_cast<void*>(this));
        channel->stop();
        channel->destroy();
        return -1;
    };
    Memory::TSharedPtr<Tessel::CSock> sock = std::move(m_sock);
    m_sock.reset();
    channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CMediaConnector::on_exception, this));
    channel->setMediaBatchCallback(Corsa::ChannelMediaBatchProc(&CMediaConnector::onPackets, this));
    channel->addInterleaveChannel(channelVideo);
    channel->addInterleaveChannel(channelAudio);
    channel->addInterleaveChannel(channelSecond);
    // The link's separator is in place before the socket is read: a peer
    // that sends at once is never cut by the channel's default separator.
    Corsa::IStreamSeparator* separator = CMediaSeparatorFactory::createSeparator(m_separatorType);
    if (!separator || channel->setStreamSeparator(separator, true) != 0) {
        if (separator) delete separator;
        return fail("[%p], transport channel set stream separator failed.\n");
    }
    if (channel->setInterleaveChannelSock(sock, true) < 0) return fail("[%p], setInterleaveChannelSock fail \n");
    if (m_vrqLimit > 0) handle_transport_strategy(channel, m_vrqLimit);
    m_channel = channel;
    return 0;
}

int CMediaConnector::handle_transport_strategy(Corsa::CTransportChannelInterleave* channel, int limit)
{
    if (limit < 0) {
        FLUMEN_LOG(logInfo, "[%p], disable vrq transport strategy\n", static_cast<void*>(this));
        return 0;
    }
    auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
    if (!strategy) {
        FLUMEN_LOG(logError, "[%p], malloc CTransportStrategy failed \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::TransportInitInfo info;
    info.a = 0;
    info.adaptive = 0;
    info.mode = Corsa::sendModeQueued;
    info.sendStrategy.optionStrategy = Corsa::sendOptionStandard;
    info.sendStrategy.policy = 0;
    info.sendStrategy.maxQueueDelay = 0;
    info.sendStrategy.maxDataLength = static_cast<uint32_t>(limit > 0 ? limit : 8192);
    info.transportClass = m_sockType == sockTypeTcp ? Corsa::transportClassStream : getTransType(m_sockType);
    strategy->init(info, nullptr, nullptr);
    strategy->setAlgorithm(0);
    if (channel->setTransStrategyProcessor(strategy) != 0) {
        FLUMEN_LOG(logWarn, "[%p], setTransStrategyProcessor failed \n", static_cast<void*>(this));
        delete strategy;
    }
    FLUMEN_LOG(logInfo, "[%p], set vrq transport stragety, maxDataLength:%d KB\n", static_cast<void*>(this), limit);
    return 0;
}

void CMediaConnector::on_exception(int error)
{
    FLUMEN_LOG(logInfo, "[%p], on_exception, errorNo:%d \n", static_cast<void*>(this), error);
    m_connected = false;
    sendEvent(RelayEvent::failed);
}

int CMediaConnector::put(Corsa::CMediaFrame& frame)
{
    TRelayRefHold<CMediaConnector> hold(this);
    if (!hold.held) return -1;
    int channel = channelOfFrameType(frame.getType());
    if (channel < 0) return 0;
    Corsa::CTransportChannelInterleave* transport;
    {
        Fundus::CGuard guard(m_transportMutex);
        transport = m_channel;
    }
    Corsa::CMediaFrame packet;
    {
        Fundus::CGuard send(m_sendMutex);
        if (!m_outTransFormat || !transport) {
            FLUMEN_LOG(logError, "[%p], put fail, transformat:%p or transport:%p is NULL \n", static_cast<void*>(this),
                       static_cast<void*>(m_outTransFormat), static_cast<void*>(transport));
            return -1;
        }
        int index = channel;
        int r = m_outTransFormat->putPacket(index, frame);
        if (r != Corsa::ITransformat::putOutputPending) {
            if (Corsa::can_log_error(m_logLimiter))
                FLUMEN_LOG(logError, "[%p], putPacket fail, ret:%d, frame_type:%d\n", static_cast<void*>(this), r, frame.getType());
            return -1;
        }
        if (m_outTransFormat->getPacket(index, packet) != 0) {
            FLUMEN_LOG(logError, "[%p], getPacket fail, frame_type:%d\n", static_cast<void*>(this), frame.getType());
            return -1;
        }
    }
    packet.setAttributes(relaySendAttributes(frame, this));
    // The channel stays alive while this call holds its reference: only the
    // last DelRef destroys it.
    return transport->sendMedia(channel, packet, flagSendMedia);
}

void CMediaConnector::onPackets(Corsa::IStreamSeparator::SeparatorFrame* packets, int count)
{
    if (m_dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], m_dataProc invalid\n", static_cast<void*>(this));
        return;
    }
    TRelayRefHold<CMediaConnector> hold(this);
    if (!hold.held) return;
    struct Out {
        int channel;
        Corsa::CMediaFrame frame;
    };
    std::vector<Out> outs;
    {
        // Held across the read: a start replacing the transformat waits
        // for the whole read, so its packets all meet the same converter.
        Fundus::CGuard recv(m_recvMutex);
        if (!m_inTransFormat) {
            for (int i = 0; i < count; ++i) outs.push_back({packets[i].tag, std::move(packets[i].frame)});
        } else {
            CMediaTransformat::Batch batch(*m_inTransFormat);
            for (int i = 0; i < count; ++i) {
                int index = packets[i].tag;
                // Put where the separator cut it: a copy would take and drop
                // a reference to the receive buffer per packet.
                if (batch.putPacket(index, packets[i].frame) != Corsa::ITransformat::putOutputPending) continue;
                for (int guard = 0; guard < 4096; ++guard) {
                    int out = index;
                    Corsa::CMediaFrame f;
                    if (m_inTransFormat->getPacket(out, f) != 0) break;
                    outs.push_back({out, f});
                }
            }
        }
    }
    for (auto& o : outs) {
        RelayTransportInfo info;
        m_dataProc(o.channel, o.frame, &info, RelayUserInfo{});
    }
}

// Component factory and the interface's default bodies.

namespace {

class CMediaConnectorFactory final : public IMediaConnector::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return new (std::nothrow) CMediaConnector(); }
};

} // namespace

const char* IMediaConnector::IFactory::iid() { return "Flumen::IMediaConnector"; }
IMediaConnector::IFactory::~IFactory() = default;
IMediaConnector::~IMediaConnector() = default;
int IMediaConnector::init(InitConfig*) { return relayReserved(-1); }
int IMediaConnector::start(ConnConfig*) { return relayReserved(-1); }
int IMediaConnector::put(Corsa::CMediaFrame&) { return relayReserved(-1); }
int IMediaConnector::close() { return relayReserved(-1); }

} // namespace Ostrel::Flumen

extern "C" void initFlumenMediaConnectorComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenMediaConnectorComponent \n");
    static CMediaConnectorFactory factory;
    Component::registerFactoryOnce(factory, IMediaConnector::IFactory::iid());
    // The connector's converters come from the stream-server library's
    // factory; a host of the plain function interface may not have started
    // the rest of the library (registration is once-guarded).
    Corsa::initCorsaParseCreaterComponent();
}
