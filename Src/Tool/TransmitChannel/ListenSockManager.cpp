#include "ListenSockManager.h"

#include "ListenTransmitChnManager.h"

#include "FlumenLog.h"
#include "Util/ListenSvr.h"

#include <json/value.h>

#include <new>

namespace Ostrel::Flumen {

namespace {
// What a closed shared listener tells its owner.
constexpr unsigned msgListenerClosed = 1;
} // namespace

CListenSockManager& CListenSockManager::instance()
{
    // Never destroyed: shared listeners report their end to it.
    static CListenSockManager* manager = new CListenSockManager();
    return *manager;
}

CListenSockManager::CListenSockManager() { FLUMEN_LOG(logInfo, "[%p], CListenSockManager create \n", static_cast<void*>(this)); }

int CListenSockManager::handle_close(Tessel::CNetHandler*) { return 0; }

bool CListenSockManager::isOpen(uint16_t port)
{
    Fundus::CGuard guard(m_portMutex);
    return m_ports.count(port) > 0;
}

namespace {
void notePeer(ListenInfo& info, const std::string& allowedPeer)
{
    if (allowedPeer.empty())
        ++info.openListeners;
    else
        info.allowedPeers.insert(allowedPeer);
}
} // namespace

int CListenSockManager::AddrefPortListen(uint16_t port, CListenSvr* listener, const std::string& allowedPeer)
{
    if (!listener || port == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return -1;
    }
    Fundus::CGuard guard(m_portMutex);
    if (m_ports.count(port)) {
        FLUMEN_LOG(logError, "[%p], AddrefPortListen failed, port:%u has add already \n", static_cast<void*>(this), port);
        return -1;
    }
    auto* info = new (std::nothrow) ListenInfo();
    if (!info) {
        FLUMEN_LOG(logError, "[%p], malloc failed \n", static_cast<void*>(this));
        return -1;
    }
    info->listener = listener;
    info->refCount = 1;
    info->chnInit.port = port;
    notePeer(*info, allowedPeer);
    listener->setOwnerId(GetID());
    m_ports[port] = info;
    return 0;
}

int CListenSockManager::AddrefPortListen(uint16_t port, const std::string& allowedPeer)
{
    Fundus::CGuard guard(m_portMutex);
    auto it = m_ports.find(port);
    if (it == m_ports.end()) return -1;
    if (!it->second) {
        FLUMEN_LOG(logError, "[%p], ListenInfo invalid \n", static_cast<void*>(this));
        return -1;
    }
    ++it->second->refCount;
    notePeer(*it->second, allowedPeer);
    return 0;
}

void CListenSockManager::DelrefPortListen(uint16_t port, const std::string& allowedPeer)
{
    ListenInfo* info = nullptr;
    {
        Fundus::CGuard guard(m_portMutex);
        auto it = m_ports.find(port);
        if (it == m_ports.end() || !it->second) {
            FLUMEN_LOG(logError, "[%p], DelrefPortListen failed, port:%u not add \n", static_cast<void*>(this), port);
            return;
        }
        info = it->second;
        if (allowedPeer.empty()) {
            --info->openListeners;
        } else {
            auto peer = info->allowedPeers.find(allowedPeer);
            if (peer != info->allowedPeers.end()) info->allowedPeers.erase(peer);
        }
        if (--info->refCount > 0) return;
        m_ports.erase(it);
    }
    if (!info->listener) {
        FLUMEN_LOG(logError, "[%p], listeninfo invalid \n", static_cast<void*>(this));
        delete info;
        return;
    }
    {
        Fundus::CGuard guard(m_collectMutex);
        m_collect[info->listener->GetID()] = info;
    }
    // The entry lives until the listener has gone: it is its user data.
    info->listener->stop();
}

int CListenSockManager::handle_message(long fromId, unsigned int msg, long)
{
    if (msg != msgListenerClosed) return 0;
    Fundus::CGuard guard(m_collectMutex);
    auto it = m_collect.find(fromId);
    if (it == m_collect.end()) {
        FLUMEN_LOG(logError, "[%p], collect id:%ld not exist  \n", static_cast<void*>(this), fromId);
        return 0;
    }
    delete it->second;
    m_collect.erase(it);
    return 0;
}

int CListenSockManager::StartTransmit(uint16_t port, int srcType, const CreateProc& create, const DataSinkProc& sink,
                                      const ConnectProc& connect)
{
    if (create.empty() || !create.isFree() || sink.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid, createproc empty:%d, proctype:%d, datasinkproc empty:%d \n",
                   static_cast<void*>(this), create.empty() ? 1 : 0, create.getKind(), sink.empty() ? 1 : 0);
        return -1;
    }
    auto offer = CListenTransmitChnManager::instance().offerLock(port);
    Fundus::CGuard offerGuard(*offer);
    CListenSvr* toStart = nullptr;
    ListenInfo* entry = nullptr;
    {
        Fundus::CGuard guard(m_portMutex);
        auto it = m_ports.find(port);
        if (it == m_ports.end() || !it->second) {
            FLUMEN_LOG(logError, "[%p], StartTransmit failed, port:%u not add \n", static_cast<void*>(this), port);
            return -1;
        }
        entry = it->second;
        if (!entry->started && !entry->listener) {
            FLUMEN_LOG(logError, "[%p], listensvr invalid \n", static_cast<void*>(this));
            return -1;
        }
        entry->chnInit.dataSinkProcs.push_back(sink);
        if (entry->chnInit.createProc.empty()) {
            entry->chnInit.srcType = srcType;
            entry->chnInit.createProc = create;
        }
        entry->chnInit.connectProc = connect;
        if (!entry->started) {
            entry->started = true;
            toStart = entry->listener;
        }
    }
    // Connections already waiting are offered to the new listener too.
    auto& chns = CListenTransmitChnManager::instance();
    if (chns.getTransmitChnCount(port) > 0 && chns.AttachTransmitProc(port, sink) < 0)
        FLUMEN_LOG(logWarn, "[%p], AttachTransmitProc failed \n", static_cast<void*>(this));
    if (toStart && toStart->start(AcceptProc(&CListenSockManager::OnNewConnect, this), reinterpret_cast<const char*>(entry),
                                  sizeof(ListenInfo)) < 0) {
        Fundus::CGuard guard(m_portMutex);
        auto it = m_ports.find(port);
        if (it != m_ports.end() && it->second == entry) {
            for (auto p = entry->chnInit.dataSinkProcs.begin(); p != entry->chnInit.dataSinkProcs.end(); ++p)
                if (*p == sink) {
                    entry->chnInit.dataSinkProcs.erase(p);
                    break;
                }
            entry->started = false;
        }
        FLUMEN_LOG(logError, "[%p], listensvr start failed \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

void CListenSockManager::StopTransmit(uint16_t port, const DataSinkProc& sink)
{
    auto offer = CListenTransmitChnManager::instance().offerLock(port);
    Fundus::CGuard offerGuard(*offer);
    {
        Fundus::CGuard guard(m_portMutex);
        auto it = m_ports.find(port);
        if (it == m_ports.end() || !it->second) {
            FLUMEN_LOG(logError, "[%p], StopTransmit failed, port:%u not add \n", static_cast<void*>(this), port);
            return;
        }
        auto& procs = it->second->chnInit.dataSinkProcs;
        for (auto p = procs.begin(); p != procs.end(); ++p)
            if (*p == sink) {
                procs.erase(p);
                break;
            }
        FLUMEN_LOG(logInfo, "[%p], StopTransmit, port:%u \n", static_cast<void*>(this), port);
    }
    CListenTransmitChnManager::instance().DetachTransmitProc(port, sink);
}

int CListenSockManager::OnNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* userData, int userLen)
{
    if (!userData || userLen != static_cast<int>(sizeof(ListenInfo))) {
        FLUMEN_LOG(logError, "[%p], userlen:%u invalid \n", static_cast<void*>(this), static_cast<unsigned>(userLen));
        return -1;
    }
    if (!sock) return -1;
    const auto* entry = reinterpret_cast<const ListenInfo*>(userData);
    uint16_t port;
    {
        // The entry lives until its listener has gone, and this runs on that listener.
        Fundus::CGuard guard(m_portMutex);
        port = entry->chnInit.port;
    }
    auto offer = CListenTransmitChnManager::instance().offerLock(port);
    Fundus::CGuard offerGuard(*offer);
    ListenChnInitInfo copy;
    {
        Fundus::CGuard guard(m_portMutex);
        copy = entry->chnInit;
        if (entry->openListeners <= 0 && !entry->allowedPeers.empty()) {
            Tessel::CSockAddrStorage peer;
            char ip[64] = {};
            if (sock->GetRemoteAddr(peer) == 0) peer.GetIpStr(ip, sizeof ip);
            if (!entry->allowedPeers.count(ip)) {
                FLUMEN_LOG(logWarn, "[%p], peer %s not allowed on port %u, closed\n", static_cast<void*>(this), ip, port);
                sock->Close();
                return -1;
            }
        }
    }
    CListenTransmitChnManager::instance().AddNewConnect(sock, copy);
    return 0;
}

// The listener's hold on its port.

CListenSockCreater::CListenSockCreater() { FLUMEN_LOG(logInfo, "[%p], CListenSockCreater create \n", static_cast<void*>(this)); }

CListenSockCreater::~CListenSockCreater()
{
    FLUMEN_LOG(logInfo, "[%p], CListenSockCreater destroy, port:%u \n", static_cast<void*>(this), m_port);
    if (m_port != 0) CListenSockManager::instance().DelrefPortListen(m_port, m_allowedPeer);
}

int CListenSockCreater::createSock(const Request& request)
{
    m_allowedPeer = request.allowedPeer;
    int r = request.portMin == request.portMax
                ? open(request.localIp, request.portMin, request.sockType)
                : open(request.localIp, request.portMin, request.portMax, request.sockType, request.evenPort);
    if (r < 0) {
        FLUMEN_LOG(logError, "[%p], open port failed, portmin:%u, portmax:%u, socktype:%d \n", static_cast<void*>(this),
                   request.portMin, request.portMax, request.sockType);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], createSock success, m_port:%u \n", static_cast<void*>(this), m_port);
    return 0;
}

int CListenSockCreater::open(const char* ip, uint16_t port, int sockType)
{
    auto& manager = CListenSockManager::instance();
    if (port != 0 && manager.AddrefPortListen(port, m_allowedPeer) == 0) {
        FLUMEN_LOG(logInfo, "[%p], share port: %d \n", static_cast<void*>(this), port);
        m_port = port;
        return 0;
    }
    CListenSvr* listener = OpenListener(ip, port, sockType);
    if (!listener) return -1;
    if (manager.AddrefPortListen(port, listener, m_allowedPeer) < 0) {
        listener->stop();
        // Opened by another listener meanwhile: share it.
        if (manager.AddrefPortListen(port, m_allowedPeer) < 0) return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], has open port: %d \n", static_cast<void*>(this), port);
    m_port = port;
    return 0;
}

int CListenSockCreater::open(const char* ip, uint16_t first, uint16_t last, int sockType, bool evenPort)
{
    auto& manager = CListenSockManager::instance();
    unsigned candidate = first;
    if (evenPort && (candidate & 1)) ++candidate;
    const unsigned step = evenPort ? 2 : 1;
    for (; candidate <= last; candidate += step) {
        uint16_t port = static_cast<uint16_t>(candidate);
        if (manager.isOpen(port)) continue;
        CListenSvr* listener = OpenListener(ip, port, sockType);
        if (!listener) continue;
        if (manager.AddrefPortListen(port, listener, m_allowedPeer) == 0) {
            FLUMEN_LOG(logInfo, "[%p], has open port: %d \n", static_cast<void*>(this), port);
            m_port = port;
            return 0;
        }
        listener->stop();
        FLUMEN_LOG(logInfo, "[%p], addListenSock failed \n", static_cast<void*>(this));
    }
    FLUMEN_LOG(logWarn, "[%p], no port left in %u..%u \n", static_cast<void*>(this), first, last);
    return -1;
}

CListenSvr* CListenSockCreater::OpenListener(const char* ip, uint16_t port, int sockType)
{
    if (!ip || port == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid, localip:%p, port:%u \n", static_cast<void*>(this), static_cast<const void*>(ip), port);
        return nullptr;
    }
    CListenSvr* listener = CListenSvr::create();
    if (!listener) {
        FLUMEN_LOG(logError, "[%p], create listen svr failed \n", static_cast<void*>(this));
        return nullptr;
    }
    if (listener->init(sockType, port, ip, Json::Value()) < 0) {
        FLUMEN_LOG(logWarn, "[%p], listensvr init failed:%d \n", static_cast<void*>(this), port);
        listener->stop();
        return nullptr;
    }
    FLUMEN_LOG(logInfo, "[%p], listensvr init info: port:%d\n", static_cast<void*>(this), port);
    return listener;
}

int CListenSockCreater::StartTransmit(int srcType, const CreateProc& create, const DataSinkProc& sink, const ConnectProc& connect)
{
    auto& manager = CListenSockManager::instance();
    if (manager.StartTransmit(m_port, srcType, create, sink, connect) < 0) {
        FLUMEN_LOG(logError, "[%p], StartTransmit failed, port:%u \n", static_cast<void*>(this), m_port);
        manager.StopTransmit(m_port, sink);
        return -1;
    }
    return 0;
}

void CListenSockCreater::StopTransmit(const DataSinkProc& sink) { CListenSockManager::instance().StopTransmit(m_port, sink); }

} // namespace Ostrel::Flumen
