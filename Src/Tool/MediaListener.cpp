#include "MediaListener.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/IStreamParseCreater.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"
#include "MsgNotifier.h"
#include "RelayEndCommon.h"
#include "RelaySendAttributes.h"
#include "Transformat/MediaSeparatorFactory.h"
#include "Transformat/MediaTransformat.h"
#include "TransmitChannel/ListenSockManager.h"
#include "TransmitChannel/ListenTransmitChnManager.h"

#include <cstring>
#include <new>
#include <vector>

namespace Ostrel::Flumen {

namespace {

constexpr int sourceTypeUnset = RelayFormat::unframed;

// The separator of every connection of a port, by the port's source type.
Corsa::IStreamSeparator* createListenSeparator(uint16_t, int srcType)
{
    return CMediaSeparatorFactory::createSeparator(srcType);
}

using RefHold = TRelayRefHold<CMediaListener>;

} // namespace

CMediaListener::CMediaListener()
{
    m_notifier = new (std::nothrow) CMsgNotifier();
    FLUMEN_LOG(logInfo, "[%p], create CMediaListener\n", static_cast<void*>(this));
}

CMediaListener::~CMediaListener()
{
    FLUMEN_LOG(logInfo, "[%p], now in destroy CMediaListener\n", static_cast<void*>(this));
    CListenSockCreater* creater = nullptr;
    {
        Fundus::CGuard guard(m_createrMutex);
        creater = m_sockCreater;
        m_sockCreater = nullptr;
    }
    if (creater) {
        // After this no unbound connection calls onRecv any more.
        creater->StopTransmit(DataSinkProc(&CMediaListener::onRecv, this));
        delete creater;
    }
    Memory::TSharedPtr<CListenTransmitChn> chn;
    {
        Fundus::CGuard guard(m_bindMutex);
        chn.swap(m_transmitchn);
    }
    if (chn) {
        chn->closeSink();
        chn->stop();
        // Released on the manager's message: this may run inside the channel's own callback.
        CListenTransmitChnManager::instance().collect(chn);
    }
    {
        Fundus::CGuard a(m_recvMutex);
        Fundus::CGuard b(m_convMutex);
        delete m_transformat;
        delete m_outTransFormat;
        m_transformat = m_outTransFormat = nullptr;
    }
    if (m_mediacheck) m_mediacheck->destroy();
    {
        Fundus::CGuard guard(m_notifierMutex);
        if (m_notifier) m_notifier->close();
        m_notifier = nullptr;
    }
    FLUMEN_LOG(logInfo, "[%p], destroy CMediaListener\n", static_cast<void*>(this));
}

Fundus::CVersion CMediaListener::getVersion() { return Fundus::CVersion("CMediaListener", 1, 0, 0, "$Rev: 0 $", __DATE__); }

bool CMediaListener::AddRef() { return relayAddRef(m_ref, this); }

void CMediaListener::DelRef()
{
    if (relayDelRef(m_ref, this) == 1)
        delete this;
}

void CMediaListener::destroy()
{
    // The host may free what its callbacks use as soon as this returns.
    {
        Fundus::CGuard guard(m_notifierMutex);
        if (m_notifier) m_notifier->close();
        m_notifier = nullptr;
    }
    if (!m_hostGate.close())
        FLUMEN_LOG(logWarn, "[%p], data callback still busy after %d ms\n", static_cast<void*>(this), CCallGate::closeWaitMs);
    DelRef();
}

int CMediaListener::vrqBufferOf(int configured) { return relayVrqLimit(configured); }

int CMediaListener::channelOfFrameType(int type) { return relayChannelOfFrameType(type); }

int CMediaListener::init(const InitConfig& config)
{
    RefHold hold(this);
    if (!hold.held) return -1;
    if (!m_notifier) {
        FLUMEN_LOG(logError, "[%p], notifier is null\n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_createrMutex);
    if (m_sockCreater) {
        FLUMEN_LOG(logError, "[%p], socketcreater init failed\n", static_cast<void*>(this));
        return -1;
    }
    auto* creater = new (std::nothrow) CListenSockCreater();
    if (!creater) {
        FLUMEN_LOG(logError, "[%p], socketcreate is null\n", static_cast<void*>(this));
        return -1;
    }
    CListenSockCreater::Request request;
    request.sockType = config.sockType;
    request.localIp = config.localIp;
    request.portMin = config.portMin;
    request.portMax = config.portMax;
    request.evenPort = config.evenPort == 1;
    request.allowedPeer = config.allowedPeer ? config.allowedPeer : "";
    m_sockCreater = creater;
    if (creater->createSock(request) < 0) {
        FLUMEN_LOG(logError, "[%p], socketcreater init failed\n", static_cast<void*>(this));
        return -1;
    }
    m_listenPort = creater->port();
    m_dataProc = config.dataProc;
    m_userInfo = config.userInfo;
    m_bindOnConnect = config.bindOnConnect;
    {
        Fundus::CGuard n(m_notifierMutex);
        CMsgNotifier::Config nc;
        nc.user = config.userInfo;
        nc.eventProc = config.eventProc;
        m_notifier->init(nc);
    }
    auto& chns = CListenTransmitChnManager::instance();
    chns.setVrqBuffer(vrqBufferOf(config.vrqMaxDataLength));
    if (config.maxWaitingConnections > 0) chns.setMaxWaitingPerPort(config.maxWaitingConnections);
    FLUMEN_LOG(logInfo, "[%p], CMediaListener init success\n", static_cast<void*>(this));
    return 0;
}

int CMediaListener::configMedia(MediaConfig* config, unsigned num)
{
    RefHold hold(this);
    if (!hold.held) return -1;
    if (!config || num == 0) {
        FLUMEN_LOG(logError, "[%p], mediaconfig: %p or num: %u invalid\n", static_cast<void*>(this), static_cast<void*>(config), num);
        return -1;
    }
    std::vector<MediaConfig> in, out;
    const void* packConfig = nullptr;
    int packConfigLen = 0;
    for (unsigned i = 0; i < num; ++i) {
        const MediaConfig& e = config[i];
        if (e.direction == RelayDirection::in) {
            if (in.size() >= maxMediaPerSide) {
                FLUMEN_LOG(logError, "[%p], input media num invalid!\n", static_cast<void*>(this));
                break;
            }
            in.push_back(e);
            if (m_srcType == sourceTypeUnset) {
                m_srcType = e.srcType;
                packConfig = e.packConfig;
                packConfigLen = e.packConfigLen;
                m_packType = e.packType;
            }
        } else if (e.direction == RelayDirection::out) {
            if (out.size() >= maxMediaPerSide) {
                FLUMEN_LOG(logError, "[%p], output media num invalid!\n", static_cast<void*>(this));
                break;
            }
            out.push_back(e);
        }
    }
    if (!in.empty()) {
        Fundus::CGuard guard(m_recvMutex);
        if (!m_transformat) {
            m_transformat = new (std::nothrow) CMediaTransformat();
            if (!m_transformat) {
                FLUMEN_LOG(logError, "[%p], media transformat malloc failed\n", static_cast<void*>(this));
                return -1;
            }
            m_transformat->setParameterMode(CMediaTransformat::parameterRelay);
        }
        if (m_srcType == RelayFormat::jtt1078) {
            if (m_mediacheck) {
                FLUMEN_LOG(logError, "[%p], mediacheck has exist\n", static_cast<void*>(this));
                return -1;
            }
            m_mediacheck = CMediaCheckFactory::createMediaCheck(RelayFormat::jtt1078);
            if (!m_mediacheck) {
                FLUMEN_LOG(logError, "[%p], mediacheck create failed", static_cast<void*>(this));
                return -1;
            }
            if (m_mediacheck->init(packConfig, packConfigLen) < 0) {
                FLUMEN_LOG(logError, "[%p], mediacheck init failed\n", static_cast<void*>(this));
                return -1;
            }
        }
        if (m_transformat->configMedia(in.data(), static_cast<unsigned>(in.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], m_transformat configMedia failed\n", static_cast<void*>(this));
            return -1;
        }
        if (m_packType == RelayPackType::rtp) {
            m_transformat->setTrack2Channel(0, 0);
            m_transformat->setTrack2Channel(1, 1);
        }
    }
    if (in.empty() && out.empty()) {
        FLUMEN_LOG(logError, "[%p], media num invalid!\n", static_cast<void*>(this));
        return -1;
    }
    if (!out.empty()) {
        Fundus::CGuard guard(m_convMutex);
        if (!m_outTransFormat) {
            m_outTransFormat = new (std::nothrow) CMediaTransformat();
            if (!m_outTransFormat) {
                FLUMEN_LOG(logError, "[%p], m_outTransFormat malloc failed\n", static_cast<void*>(this));
                return -1;
            }
            m_outTransFormat->setParameterMode(CMediaTransformat::parameterRelay);
        }
        if (m_outTransFormat->configMedia(out.data(), static_cast<unsigned>(out.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], m_outTransFormat configMedia failed\n", static_cast<void*>(this));
            return -1;
        }
        if (m_packType == RelayPackType::rtp) {
            m_outTransFormat->setTrack2Channel(0, 0);
            m_outTransFormat->setTrack2Channel(1, 1);
        }
    }
    FLUMEN_LOG(logInfo, "[%p], configMedia success, media num: [%d %d]\n", static_cast<void*>(this), static_cast<int>(in.size()),
               static_cast<int>(out.size()));
    return 0;
}

int CMediaListener::start()
{
    RefHold hold(this);
    if (!hold.held) return -1;
    Fundus::CGuard guard(m_createrMutex);
    if (!m_sockCreater) {
        FLUMEN_LOG(logError, "[%p], socketcreater: %p is null\n", static_cast<void*>(this), static_cast<void*>(m_sockCreater));
        return -1;
    }
    ConnectProc connect;
    if (m_bindOnConnect == 1) connect = ConnectProc(&CMediaListener::onConnect, this);
    if (m_sockCreater->StartTransmit(m_srcType, CreateProc(&createListenSeparator), DataSinkProc(&CMediaListener::onRecv, this),
                                     connect) < 0) {
        FLUMEN_LOG(logError, "[%p], StartTransmit failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CMediaListener::close()
{
    FLUMEN_LOG(logInfo, "[%p], CMediaListener::close \n", static_cast<void*>(this));
    return 0;
}

int CMediaListener::getInfo(ConfigType type, void* buf, unsigned& len)
{
    RefHold hold(this);
    if (!hold.held) return -1;
    if (!buf) {
        FLUMEN_LOG(logError, "[%p], argv invalid\n", static_cast<void*>(this));
        return -1;
    }
    if (type != mediaListenerConfigListenPort || len != sizeof(uint16_t)) {
        FLUMEN_LOG(logError, "[%p], invalid type: %d\n", static_cast<void*>(this), static_cast<int>(type));
        return -1;
    }
    std::memcpy(buf, &m_listenPort, sizeof m_listenPort);
    len = sizeof m_listenPort;
    return 0;
}

int CMediaListener::onRecv(int channel, Corsa::CMediaFrame& frame, int fd)
{
    // The last reference may go while this runs (the host released us):
    // nothing here touches the object after the hold ends.
    RefHold hold(this);
    if (!hold.held) return -1;
    return receive(channel, frame, fd);
}

int CMediaListener::receive(int channel, Corsa::CMediaFrame& frame, int fd)
{
    if (m_dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], m_dataProc invalid\n", static_cast<void*>(this));
        return -1;
    }
    if (!m_bind.load()) {
        if (m_mediacheck && !m_mediacheck->Check(channel)) return -1;
        if (onConnect(fd) < 0) {
            FLUMEN_LOG(logError, "[%p], bind link faild\n", static_cast<void*>(this));
            return -1;
        }
    }
    if (fd != m_fd.load()) {
        // Not our connection: never delivered as if it were.
        FLUMEN_LOG(logError, "[%p], confusion stream, m_transformat:%p, m_mediacheck:%p, fd:%d, m_fd:%d, m_listenPort:%d\n",
                   static_cast<void*>(this), static_cast<void*>(m_transformat), static_cast<void*>(m_mediacheck), fd,
                   m_fd.load(), m_listenPort);
        return -1;
    }
    struct Out {
        int channel;
        Corsa::CMediaFrame frame;
        RelayTransportInfo info;
    };
    std::vector<Out> outs;
    {
        Fundus::CGuard guard(m_recvMutex);
        if (!m_transformat) {
            outs.push_back({channel, frame, RelayTransportInfo{}});
        } else {
            int index = channel;
            if (m_transformat->putPacket(index, frame) != Corsa::ITransformat::putOutputPending) return 0;
            for (int guardCount = 0; guardCount < 4096; ++guardCount) {
                int out = index;
                Out o{0, Corsa::CMediaFrame(), RelayTransportInfo{}};
                if (m_transformat->getPacket(out, o.frame) != 0) break;
                o.channel = out;
                m_transformat->getFrameInfo(o.frame, &o.info);
                outs.push_back(o);
            }
        }
    }
    m_hostGate.run([&] {
        for (auto& o : outs) m_dataProc(o.channel, o.frame, &o.info, m_userInfo);
    });
    return 0;
}

int CMediaListener::onConnect(int fd)
{
    RefHold hold(this);
    if (!hold.held) return -1;
    FLUMEN_LOG(logInfo, "[%p], onConnect fd:%d\n", static_cast<void*>(this), fd);
    if (m_bind.load()) return 0;
    {
        Fundus::CGuard guard(m_bindMutex);
        if (m_transmitchn) {
            FLUMEN_LOG(logError, "[%p], m_transmitchn had been bind\n", static_cast<void*>(this));
            return -1;
        }
        CListenTransmitChnManager::instance().bind(m_listenPort, fd, DataSinkProc(&CMediaListener::onRecv, this),
                                                   ExceptProc(&CMediaListener::on_exception, this), m_transmitchn);
        if (!m_transmitchn) {
            FLUMEN_LOG(logError, "[%p], m_transmitchn bind failed\n", static_cast<void*>(this));
            return -1;
        }
        // Set before the channel's next frame can come: it is ours.
        m_fd = fd;
        m_bind = true;
        FLUMEN_LOG(logInfo, "[%p], bind link success, port:%d, fd:%d, m_transmitchn:%p\n", static_cast<void*>(this),
                   m_listenPort, fd, static_cast<void*>(m_transmitchn.get()));
    }
    {
        Fundus::CGuard guard(m_notifierMutex);
        if (m_notifier) m_notifier->notify(RelayEvent::connected);
    }
    // No longer offered the port's other connections; this runs under the
    // port's offer lock when called from an offer, so it ends before the
    // next offer on the port.
    CListenSockManager::instance().StopTransmit(m_listenPort, DataSinkProc(&CMediaListener::onRecv, this));
    return 0;
}

void CMediaListener::on_exception(int, uint16_t, int)
{
    RefHold hold(this);
    if (!hold.held) return;
    FLUMEN_LOG(logInfo, "[%p], on_exception\n", static_cast<void*>(this));
    Fundus::CGuard guard(m_notifierMutex);
    if (!m_notifier) {
        FLUMEN_LOG(logError, "[%p], notifier is null\n", static_cast<void*>(this));
        return;
    }
    m_notifier->notify(RelayEvent::failed);
}

int CMediaListener::put(Corsa::CMediaFrame& frame)
{
    RefHold hold(this);
    if (!hold.held) return -1;
    Memory::TSharedPtr<CListenTransmitChn> chn;
    {
        Fundus::CGuard guard(m_bindMutex);
        chn = m_transmitchn;
    }
    if (!chn) {
        FLUMEN_LOG(logError, "[%p], m_transmitchShare is NULL\n", static_cast<void*>(this));
        return -1;
    }
    int channel = channelOfFrameType(frame.getType());
    Corsa::CMediaFrame packet;
    {
        Fundus::CGuard guard(m_convMutex);
        if (m_outTransFormat) {
            int index = channel;
            if (m_outTransFormat->putPacket(index, frame) != Corsa::ITransformat::putOutputPending) {
                FLUMEN_LOG(logError, "[%p], putPacket fail, frame_type:%d\n", static_cast<void*>(this), frame.getType());
                return -1;
            }
            if (m_outTransFormat->getPacket(index, packet) != 0) {
                FLUMEN_LOG(logError, "[%p], getPacket fail, frame_type:%d\n", static_cast<void*>(this), frame.getType());
                return -1;
            }
        }
    }
    if (m_outTransFormat) {
        packet.setAttributes(relaySendAttributes(frame, this));
    } else {
        packet = frame;
        channel = 0;
    }
    if (!packet.valid()) {
        FLUMEN_LOG(logError, "[%p], recv invalid frame\n", static_cast<void*>(this));
        return -1;
    }
    return chn->send(packet, channel);
}

// Component factory and the interface's default bodies.

namespace {

class CMediaListenerFactory final : public IMediaListener::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return new (std::nothrow) CMediaListener(); }
};

} // namespace

const char* IMediaListener::IFactory::iid() { return "Flumen::MediaListener"; }
IMediaListener::IFactory::~IFactory() = default;
IMediaListener::~IMediaListener() = default;
int IMediaListener::init(const InitConfig&) { return relayReserved(-1); }
int IMediaListener::configMedia(MediaConfig*, unsigned) { return relayReserved(-1); }
int IMediaListener::start() { return relayReserved(-1); }
int IMediaListener::close() { return relayReserved(-1); }
int IMediaListener::getInfo(ConfigType, void*, unsigned&) { return relayReserved(-1); }
int IMediaListener::put(Corsa::CMediaFrame&) { return relayReserved(-1); }

} // namespace Ostrel::Flumen

extern "C" void initFlumenMediaListenerComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenMediaListenerComponent \n");
    static CMediaListenerFactory factory;
    Component::registerFactoryOnce(factory, IMediaListener::IFactory::iid());
    Corsa::initCorsaParseCreaterComponent();
}
