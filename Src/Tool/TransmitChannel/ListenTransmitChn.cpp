#include "ListenTransmitChn.h"

#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"

#include <new>
#include <vector>

namespace Ostrel::Flumen {

namespace {
constexpr int sendMediaFlag = 1;
} // namespace

CListenTransmitChn::CListenTransmitChn(std::shared_ptr<Fundus::CRecursiveMutex> offerLock) : m_offerLock(std::move(offerLock))
{
    FLUMEN_LOG(logInfo, "[%p], CListenTransmitChn create \n", static_cast<void*>(this));
}

CListenTransmitChn::~CListenTransmitChn()
{
    FLUMEN_LOG(logInfo, "[%p], CListenTransmitChn destroy \n", static_cast<void*>(this));
    Corsa::CTransportChannelInterleave* channel = nullptr;
    {
        Fundus::CGuard guard(m_transportMutex);
        channel = m_trans_chn_tcp;
        m_trans_chn_tcp = nullptr;
        delete m_sep;
        m_sep = nullptr;
    }
    if (channel) {
        // No callback of the transport may reach this object once it is gone.
        if (!channel->detachCallbacks())
            FLUMEN_LOG(logWarn, "[%p], transport callback still busy at destroy\n", static_cast<void*>(this));
        channel->stop();
        channel->destroy();
    }
    FLUMEN_LOG(logInfo, "[%p], CListenTransmitChn destroy done\n", static_cast<void*>(this));
}

int CListenTransmitChn::init(const Memory::TSharedPtr<Tessel::CSock>& sock, const ListenChnInitInfo* initInfo, unsigned len,
                             const ExceptProc& proc)
{
    if (!sock || !initInfo || len != sizeof(ListenChnInitInfo)) {
        FLUMEN_LOG(logError, "[%p], args invalid, sock:%p, initinfo:%p, len:%u \n", static_cast<void*>(this),
                   static_cast<void*>(sock.get()), static_cast<const void*>(initInfo), len);
        return -1;
    }
    {
        Fundus::CGuard guard(m_procMutex);
        m_bind = false;
        m_waiting = initInfo->dataSinkProcs;
        m_exceptProc = proc;
    }
    Fundus::CGuard guard(m_transportMutex);
    auto* channel = Corsa::CTransportChannelInterleave::create();
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], trans_chn_tcp create failed.\n", static_cast<void*>(this));
        return -1;
    }
    m_trans_chn_tcp = channel;
    channel->setCommandCallback(Corsa::ChannelCommandProc(&CListenTransmitChn::cmdProc, this));
    channel->setMediaCallback(Corsa::ChannelMediaProc(&CListenTransmitChn::onData, this));
    channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CListenTransmitChn::exception, this));
    channel->addInterleaveChannel(channelVideo);
    channel->addInterleaveChannel(channelAudio);
    channel->addInterleaveChannel(channelSecond);
    m_listenport = initInfo->port;
    m_fd = sock->GetHandle();
    m_sep = initInfo->createProc.empty() ? nullptr : initInfo->createProc(initInfo->port, initInfo->srcType);
    // The port's separator is in place before the first byte is read: a
    // peer that speaks at once is never cut by the channel's default one.
    if (m_sep && channel->setStreamSeparator(m_sep, true) == 0) {
        m_sep = nullptr;
        m_sepHanded = true;
    }
    if (channel->setInterleaveChannelSock(sock, true) != 0) {
        FLUMEN_LOG(logError, "[%p], trans_chn_tcp set sock failed.\n", static_cast<void*>(this));
        return -1;
    }
    m_sockType = sock->GetType();
    FLUMEN_LOG(logInfo, "[%p], init, listenport:%d\n", static_cast<void*>(this), m_listenport);
    return 0;
}

int CListenTransmitChn::start()
{
    Fundus::CGuard guard(m_transportMutex);
    if (!m_trans_chn_tcp || !m_sepHanded) {
        FLUMEN_LOG(logError, "[%p], trans_chn_tcp invalid, m_trans_chn_tcp:%p, m_sep:%p\n", static_cast<void*>(this),
                   static_cast<void*>(m_trans_chn_tcp), static_cast<void*>(m_sep));
        return -1;
    }
    return 0;
}

bool CListenTransmitChn::isWaiting(const DataSinkProc& proc)
{
    Fundus::CGuard guard(m_procMutex);
    if (m_bind) return false;
    for (const auto& p : m_waiting)
        if (p == proc) return true;
    return false;
}

void CListenTransmitChn::onData(int channel, const Corsa::CMediaFrame& frame)
{
    // Alive until this call ends, whoever lets go of the channel meanwhile.
    auto self = weak_from_this().lock();
    if (!self) return;
    Corsa::CMediaFrame f = frame;
    if (!m_bind.load()) {
        Fundus::CGuard offer(*m_offerLock);
        if (!m_bind.load()) {
            std::vector<DataSinkProc> procs;
            {
                Fundus::CGuard guard(m_procMutex);
                procs.assign(m_waiting.begin(), m_waiting.end());
            }
            bool taken = false;
            for (const auto& proc : procs) {
                // A procedure detached meanwhile (by a listener just called) is skipped.
                if (!isWaiting(proc)) {
                    if (m_bind.load()) taken = true;
                    if (taken) break;
                    continue;
                }
                int r = proc(channel, f, m_fd);
                if (r == 0 || m_bind.load()) {
                    taken = true;
                    break;
                }
            }
            if (taken) m_used = true;
            return;
        }
        // Bound while this frame waited for the port: it is the bound listener's.
    }
    m_sinkGate.run([&] {
        m_used = true;
        m_boundProc(channel, f, m_fd);
    });
}

void CListenTransmitChn::closeSink()
{
    if (!m_sinkGate.close()) FLUMEN_LOG(logWarn, "[%p], data sink still busy after %d ms\n", static_cast<void*>(this), CCallGate::closeWaitMs);
}

bool CListenTransmitChn::isBound() { return m_bind.load(); }

size_t CListenTransmitChn::waitingCount()
{
    Fundus::CGuard guard(m_procMutex);
    return m_waiting.size();
}

int CListenTransmitChn::AttachTransmitProc(const DataSinkProc& proc)
{
    Fundus::CGuard offer(*m_offerLock);
    Fundus::CGuard guard(m_procMutex);
    if (proc.empty() || m_bind) {
        FLUMEN_LOG(logError, "[%p], AttachTransmitProc failed, datasinkproc:%d, bind:%d \n", static_cast<void*>(this),
                   proc.empty() ? 1 : 0, m_bind ? 1 : 0);
        return -1;
    }
    m_waiting.push_back(proc);
    return 0;
}

void CListenTransmitChn::DetachTransmitProc(const DataSinkProc& proc)
{
    // The offer lock: once this returns, no offer of this channel calls proc.
    Fundus::CGuard offer(*m_offerLock);
    Fundus::CGuard guard(m_procMutex);
    if (proc.empty() || m_bind) {
        FLUMEN_LOG(logError, "[%p], DetachTransmitProc failed, datasinkproc:%d, bind:%d \n", static_cast<void*>(this),
                   proc.empty() ? 1 : 0, m_bind ? 1 : 0);
        return;
    }
    m_waiting.remove(proc);
    FLUMEN_LOG(logInfo, "[%p], DetachTransmitProc done\n", static_cast<void*>(this));
}

CTransmitChn* CListenTransmitChn::bind(const DataSinkProc& proc, const ExceptProc& except)
{
    Fundus::CGuard offer(*m_offerLock);
    Fundus::CGuard guard(m_procMutex);
    if (proc.empty() || except.empty() || m_bind || m_exceptOccur) {
        FLUMEN_LOG(logError, "[%p], bind failed, datasinkproc:%d, exceptproc:%d, bind:%d, except:%d \n",
                   static_cast<void*>(this), proc.empty() ? 1 : 0, except.empty() ? 1 : 0, m_bind ? 1 : 0,
                   m_exceptOccur ? 1 : 0);
        return nullptr;
    }
    m_boundProc = proc;
    m_waiting.clear();
    m_exceptProc = except;
    m_bind = true;
    FLUMEN_LOG(logInfo, "[%p], bind done\n", static_cast<void*>(this));
    return this;
}

int CListenTransmitChn::send(Corsa::CMediaFrame& frame, int channel)
{
    Fundus::CGuard guard(m_transportMutex);
    if (!m_trans_chn_tcp) {
        FLUMEN_LOG(logError, "[%p], trans_chn_tcp invalid \n", static_cast<void*>(this));
        return -1;
    }
    m_used = true;
    return m_trans_chn_tcp->sendMedia(channel, frame, sendMediaFlag);
}

void CListenTransmitChn::exception(int error)
{
    auto self = weak_from_this().lock();
    if (!self) return;
    FLUMEN_LOG(logWarn, "[%p], net exception, errorcode:%#x, m_listenport:%d \n", static_cast<void*>(this), error, m_listenport);
    ExceptProc proc;
    bool bound;
    {
        Fundus::CGuard guard(m_procMutex);
        m_exceptOccur = true;
        proc = m_exceptProc;
        bound = m_bind.load();
    }
    m_used = false;
    if (proc.empty()) return;
    if (!bound) {
        // The manager's, which lives as long as the process.
        proc(error, m_listenport, m_fd);
        return;
    }
    // The listener's: through the same gate as its data, so that none
    // reaches a listener that has closed the sink.
    m_sinkGate.run([&] { proc(error, m_listenport, m_fd); });
}

bool CListenTransmitChn::checkUsed()
{
    bool used = m_used.exchange(false);
    if (!used) FLUMEN_LOG(logWarn, "[%p], checkUsed false \n", static_cast<void*>(this));
    return used;
}

void CListenTransmitChn::cmdProc(const Corsa::CMediaFrame&)
{
    FLUMEN_LOG(logError, "[%p], unsupport recv cmd \n", static_cast<void*>(this));
}

int CListenTransmitChn::stop()
{
    FLUMEN_LOG(logInfo, "[%p], CListenTransmitChn::stop\n", static_cast<void*>(this));
    Fundus::CGuard guard(m_transportMutex);
    if (m_trans_chn_tcp) m_trans_chn_tcp->stop();
    return 0;
}

int CListenTransmitChn::handleTransportStrategy(int bufferKb)
{
    Fundus::CGuard guard(m_transportMutex);
    if (!m_trans_chn_tcp) {
        FLUMEN_LOG(logError, "[%p], m_trans_chn_tcp is NULL, please check.\n", static_cast<void*>(this));
        return -1;
    }
    auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
    if (!strategy) {
        FLUMEN_LOG(logError, "[%p], malloc transportStragegy fail \n", static_cast<void*>(this));
        return -1;
    }
    int buffer = bufferKb > 0 ? bufferKb : defaultVrqBufferKb;
    Corsa::TransportInitInfo info;
    info.a = 0;
    info.adaptive = 0;
    info.mode = Corsa::sendModeQueued;
    info.sendStrategy.optionStrategy = Corsa::sendOptionStandard;
    info.sendStrategy.policy = 0;
    info.sendStrategy.maxQueueDelay = 0;
    info.sendStrategy.maxDataLength = static_cast<uint32_t>(buffer);
    info.sendStrategy.threshold = 0;
    info.transportClass = getTransType(m_sockType);
    strategy->init(info, nullptr, nullptr);
    strategy->setAlgorithm(0);
    if (m_trans_chn_tcp->setTransStrategyProcessor(strategy) < 0) {
        FLUMEN_LOG(logWarn, "[%p], setTransStrategyProcessor failed \n", static_cast<void*>(this));
        delete strategy;
    }
    FLUMEN_LOG(logInfo, "[%p],  CListenTransmitChn set to VRQ Strategy, VRQbuffer:%d.\n", static_cast<void*>(this), buffer);
    return 0;
}

} // namespace Ostrel::Flumen
