#include "WebRtc/Server/RtcSvrImpl.h"

#include "FlumenLog.h"
#include "Util/ListenSvr.h"
#include "WebRtc/Server/RtcSessionManager.h"

#include <mutex>

namespace Ostrel::Flumen {

namespace {
constexpr int sockTypeUdp = 2;
constexpr unsigned msgClosed = 1;
} // namespace

std::shared_ptr<CRtcSvrImpl> CRtcSvrImpl::create()
{
    return std::shared_ptr<CRtcSvrImpl>(new CRtcSvrImpl());
}

CRtcSvrImpl::~CRtcSvrImpl() = default;

bool CRtcSvrImpl::startRtcSvr(int port)
{
    {
        std::lock_guard<Fundus::CMutex> lock(m_managerMutex);
        if (!m_manager) {
            std::weak_ptr<CRtcSvrImpl> weak = weak_from_this();
            m_manager = CRtcSessionManager::create(GetID(), [weak] {
                RtcFlowStatConfig flow;
                if (auto impl = weak.lock())
                    impl->getConfig(RtcSvrConfigId::flowStat, &flow);
                return flow;
            });
            if (!m_manager) {
                FLUMEN_LOG(logError, "[%p], create session manager failed\n", this);
                return false;
            }
        }
    }
    std::lock_guard<Fundus::CMutex> lock(m_listenerMutex);
    if (port < 1 || port > 65535) {
        FLUMEN_LOG(logError, "[%p], start rtc svr port:%d not in range[1-65535], use no sock mode. \n", this, port);
        return true;
    }
    stopListenerLocked();
    m_listener = CListenSvr::create();
    if (!m_listener) {
        FLUMEN_LOG(logError, "[%p], create listensvr failed\n", this);
        return false;
    }
    if (m_listener->init(sockTypeUdp, static_cast<uint16_t>(port), "::", "0.0.0.0", Json::Value()) < 0) {
        stopListenerLocked();
        FLUMEN_LOG(logError, "[%p], init udp port svr failed\n", this);
        return false;
    }
    if (m_listener->start(AcceptProc(&CRtcSvrImpl::addNewConnect, this), nullptr, 0) < 0) {
        stopListenerLocked();
        FLUMEN_LOG(logError, "[%p], start listen svr failed\n", this);
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], start rtcsvr success! listen port: %d\n", this, port);
    return true;
}

void CRtcSvrImpl::stopListenerLocked()
{
    if (!m_listener)
        return;
    // The listener tells us when its last callback is over (message 1).
    m_listener->setOwnerId(GetID());
    m_lastListenerId = m_listener->GetID();
    m_listener->stop();
    m_listener = nullptr;
}

bool CRtcSvrImpl::stopRtcSvr(bool force)
{
    FLUMEN_LOG(logInfo, "[%p], stopsvr force:%d \n", this, force ? 1 : 0);
    std::shared_ptr<CRtcSessionManager> manager;
    {
        std::lock_guard<Fundus::CMutex> lock(m_managerMutex);
        manager = std::move(m_manager);
        if (manager) {
            FLUMEN_LOG(logInfo, "[%p], close session manager\n", this);
            manager->close(force);
            manager->closeHandler();
        }
    }
    std::lock_guard<Fundus::CMutex> lock(m_listenerMutex);
    if (m_listener) {
        FLUMEN_LOG(logInfo, "[%p], stop listener\n", this);
        stopListenerLocked();
    } else {
        m_lastListenerId = 0;
    }
    return true;
}

void CRtcSvrImpl::closeHandler()
{
    m_closing = shared_from_this();
    bool waitListener = false;
    {
        std::lock_guard<Fundus::CMutex> lock(m_listenerMutex);
        waitListener = m_lastListenerId != 0;
    }
    if (!waitListener)
        Close();
}

int CRtcSvrImpl::handle_message(long fromId, unsigned int msg, long)
{
    if (msg != msgClosed)
        return 0;
    long listenerId = 0;
    {
        std::lock_guard<Fundus::CMutex> lock(m_listenerMutex);
        listenerId = m_lastListenerId;
    }
    if (fromId == listenerId && listenerId != 0) {
        if (m_closing)
            Close();
        return 0;
    }
    FLUMEN_LOG(logInfo, "[%p], session manger closed \n", this);
    return 0;
}

int CRtcSvrImpl::handle_close(Tessel::CNetHandler*)
{
    std::shared_ptr<CRtcSvrImpl> self = std::move(m_closing);
    return 0;
}

int CRtcSvrImpl::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
{
    std::lock_guard<Fundus::CMutex> lock(m_managerMutex);
    if (!m_manager) {
        FLUMEN_LOG(logError, "[%p], rtc session manager invalid\n", this);
        // Drain the datagram, or the level-triggered socket fires forever.
        if (auto* dgram = dynamic_cast<Tessel::CSockDgram*>(sock.get())) {
            char scratch[64];
            dgram->Recv(scratch, sizeof(scratch));
        }
        return -1;
    }
    return m_manager->addNewConnect(sock);
}

int CRtcSvrImpl::localPort()
{
    std::lock_guard<Fundus::CMutex> lock(m_listenerMutex);
    Tessel::CSockAddrStorage addr;
    if (!m_listener || m_listener->getLocalAddr(addr) < 0)
        return 0;
    return addr.GetPort();
}

std::shared_ptr<IRtcSessionManager> CRtcSvrImpl::getSessionManager()
{
    std::lock_guard<Fundus::CMutex> lock(m_managerMutex);
    return m_manager;
}

int CRtcSvrImpl::getStatisticInfo(Json::Value& info)
{
    std::shared_ptr<CRtcSessionManager> manager;
    {
        std::lock_guard<Fundus::CMutex> lock(m_managerMutex);
        manager = m_manager;
    }
    if (!manager)
        return -1;
    return manager->getStatisticInfo(info);
}

bool CRtcSvrImpl::setConfig(int id, void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], invalid args. \n", this);
        return false;
    }
    std::lock_guard<Fundus::CMutex> lock(m_configMutex);
    switch (id) {
    case RtcSvrConfigId::useEcdsaCert:
        m_config.useEcdsaCert = *static_cast<bool*>(value);
        return true;
    case RtcSvrConfigId::iceListenAddrs:
        m_config.iceListenAddrs = *static_cast<std::vector<std::string>*>(value);
        return true;
    case RtcSvrConfigId::iceListenPort:
        m_config.iceListenPort = *static_cast<int*>(value);
        return true;
    case RtcSvrConfigId::stunServerAddr:
        m_config.stunServerAddr = *static_cast<std::string*>(value);
        return true;
    case RtcSvrConfigId::stunServerPort:
        m_config.stunServerPort = *static_cast<int32_t*>(value);
        return true;
    case RtcSvrConfigId::iceMode:
        m_config.iceMode = *static_cast<int32_t*>(value);
        return true;
    case RtcSvrConfigId::flowStat:
        m_config.flowStat = *static_cast<RtcFlowStatConfig*>(value);
        return true;
    case RtcSvrConfigId::transportMode:
        m_config.transportMode = *static_cast<int32_t*>(value);
        return true;
    default:
        FLUMEN_LOG(logError, "[%p], invalid config name.\n", this);
        return false;
    }
}

bool CRtcSvrImpl::getConfig(int id, void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], invalid args. \n", this);
        return false;
    }
    std::lock_guard<Fundus::CMutex> lock(m_configMutex);
    switch (id) {
    case RtcSvrConfigId::useEcdsaCert:
        *static_cast<bool*>(value) = m_config.useEcdsaCert;
        return true;
    case RtcSvrConfigId::iceListenAddrs:
        *static_cast<std::vector<std::string>*>(value) = m_config.iceListenAddrs;
        return true;
    case RtcSvrConfigId::iceListenPort:
        *static_cast<int*>(value) = m_config.iceListenPort;
        return true;
    case RtcSvrConfigId::stunServerAddr:
        *static_cast<std::string*>(value) = m_config.stunServerAddr;
        return true;
    case RtcSvrConfigId::stunServerPort:
        *static_cast<int32_t*>(value) = m_config.stunServerPort;
        return true;
    case RtcSvrConfigId::iceMode:
        *static_cast<int32_t*>(value) = m_config.iceMode;
        return true;
    case RtcSvrConfigId::flowStat:
        *static_cast<RtcFlowStatConfig*>(value) = m_config.flowStat;
        return true;
    case RtcSvrConfigId::transportMode:
        *static_cast<int32_t*>(value) = m_config.transportMode;
        return true;
    default:
        FLUMEN_LOG(logError, "[%p], invalid config name[%d].\n", this, id);
        return false;
    }
}

} // namespace Ostrel::Flumen
