#include "ListenTransmitChnManager.h"

#include "FlumenLog.h"

#include <vector>

namespace Ostrel::Flumen {

CListenTransmitChnManager& CListenTransmitChnManager::instance()
{
    // Never destroyed: channels may still be collected at process exit.
    static CListenTransmitChnManager* manager = new CListenTransmitChnManager();
    return *manager;
}

CListenTransmitChnManager::CListenTransmitChnManager()
{
    FLUMEN_LOG(logInfo, "[%p], CListenTransmitChnManager create \n", static_cast<void*>(this));
}

void CListenTransmitChnManager::setIdleCheckPeriodUs(long us)
{
    m_idleCheckUs = us > 0 ? us : defaultIdleCheckUs;
    Fundus::CGuard guard(m_timerMutex);
    if (m_timerId != 0) {
        KillTimer(m_timerId);
        m_timerId = 0;
    }
    Notify(GetID(), msgStartTimer, 0);
}

int CListenTransmitChnManager::handle_close(Tessel::CNetHandler*) { return 0; }

std::shared_ptr<Fundus::CRecursiveMutex> CListenTransmitChnManager::offerLock(uint16_t port)
{
    Fundus::CGuard guard(m_offerMutex);
    auto& lock = m_offerLocks[port];
    if (!lock) lock = std::make_shared<Fundus::CRecursiveMutex>();
    return lock;
}

void CListenTransmitChnManager::AddNewConnect(const Memory::TSharedPtr<Tessel::CSock>& sock, const ListenChnInitInfo& info)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return;
    }
    // Taken first, as by every offer on the port: a listener started
    // meanwhile either is in the record or is attached to the new channel.
    auto offer = offerLock(info.port);
    Fundus::CGuard offerGuard(*offer);
    Memory::TSharedPtr<CListenTransmitChn> chn(new (std::nothrow) CListenTransmitChn(offer));
    if (!chn) {
        FLUMEN_LOG(logError, "[%p], tranmitchn invalid \n", static_cast<void*>(this));
        return;
    }
    const int fd = sock->GetHandle();
    bool startTimer = false;
    {
        Fundus::CGuard guard(m_tableMutex);
        if (chn->init(sock, &info, sizeof info, ExceptProc(&CListenTransmitChnManager::on_exception, this)) < 0) {
            FLUMEN_LOG(logError, "[%p], tranmitchn init failed \n", static_cast<void*>(this));
            return;
        }
        auto& chns = m_transmitchns[info.port];
        if (chns.count(fd) || static_cast<int>(chns.size()) >= m_maxWaiting.load()) {
            FLUMEN_LOG(logError, "[%p], tranmitchn start failed \n", static_cast<void*>(this));
            if (chns.empty()) m_transmitchns.erase(info.port);
            // Released here, not in the table: its transport never started.
            return;
        }
        chns[fd] = chn;
        int vrq = m_vrqBuffer.load();
        if (vrq > 0 && chn->handleTransportStrategy(vrq) < 0) {
            FLUMEN_LOG(logError, "[%p], VRQ set failed ,tranmitchn start failed \n", static_cast<void*>(this));
            return;
        }
        if (chn->start() < 0) {
            removeLocked(info.port, fd, nullptr);
            FLUMEN_LOG(logError, "[%p], tranmitchn start failed \n", static_cast<void*>(this));
            return;
        }
        startTimer = true;
        FLUMEN_LOG(logInfo, "[%p], add new CListenTransmitChn port:%d\n", static_cast<void*>(this), info.port);
    }
    if (startTimer) Notify(GetID(), msgStartTimer, 0);
    if (!info.connectProc.empty()) info.connectProc(fd);
}

bool CListenTransmitChnManager::removeLocked(uint16_t port, int fd, Memory::TSharedPtr<CListenTransmitChn>* out)
{
    auto p = m_transmitchns.find(port);
    if (p == m_transmitchns.end()) return false;
    auto c = p->second.find(fd);
    if (c == p->second.end()) return false;
    if (out) *out = c->second;
    p->second.erase(c);
    if (p->second.empty()) m_transmitchns.erase(p);
    if (m_transmitchns.empty()) Notify(GetID(), msgStopTimer, 0);
    return true;
}

int CListenTransmitChnManager::getTransmitChnCount(uint16_t port)
{
    Fundus::CGuard guard(m_tableMutex);
    auto p = m_transmitchns.find(port);
    return p == m_transmitchns.end() ? 0 : static_cast<int>(p->second.size());
}

int CListenTransmitChnManager::AttachTransmitProc(uint16_t port, const DataSinkProc& proc)
{
    std::vector<Memory::TSharedPtr<CListenTransmitChn>> chns;
    {
        Fundus::CGuard guard(m_tableMutex);
        auto p = m_transmitchns.find(port);
        if (p == m_transmitchns.end()) {
            FLUMEN_LOG(logError, "[%p], listenport:%u invalid \n", static_cast<void*>(this), port);
            return -1;
        }
        for (auto& [fd, chn] : p->second) chns.push_back(chn);
    }
    // Outside the table lock: attaching waits for the port's offers.
    int accepted = 0;
    for (auto& chn : chns)
        if (chn && chn->AttachTransmitProc(proc) == 0) ++accepted;
    if (accepted == 0) {
        FLUMEN_LOG(logError, "[%p], attach failed \n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

void CListenTransmitChnManager::DetachTransmitProc(uint16_t port, const DataSinkProc& proc)
{
    std::vector<Memory::TSharedPtr<CListenTransmitChn>> chns;
    {
        Fundus::CGuard guard(m_tableMutex);
        auto p = m_transmitchns.find(port);
        if (p == m_transmitchns.end()) {
            FLUMEN_LOG(logWarn, "[%p], listenport:%u invalid, m_transmitchns size:%d\n", static_cast<void*>(this), port,
                       static_cast<int>(m_transmitchns.size()));
            return;
        }
        for (auto& [fd, chn] : p->second) chns.push_back(chn);
    }
    for (auto& chn : chns) {
        if (!chn || chn->isBound()) continue;
        FLUMEN_LOG(logInfo, "[%p], DetachTransmitProc transmitchn:%p\n", static_cast<void*>(this), static_cast<void*>(chn.get()));
        chn->DetachTransmitProc(proc);
    }
}

int CListenTransmitChnManager::bind(uint16_t port, int fd, const DataSinkProc& proc, const ExceptProc& except,
                                    Memory::TSharedPtr<CListenTransmitChn>& out)
{
    Fundus::CGuard guard(m_tableMutex);
    auto p = m_transmitchns.find(port);
    if (p == m_transmitchns.end()) {
        FLUMEN_LOG(logError, "[%p], listenport:%u invalid \n", static_cast<void*>(this), port);
        return -1;
    }
    auto c = p->second.find(fd);
    if (c == p->second.end()) {
        FLUMEN_LOG(logError, "[%p], transmitchn invalid, listenport:%u, fd:%d \n", static_cast<void*>(this), port, fd);
        return -1;
    }
    Memory::TSharedPtr<CListenTransmitChn> chn = c->second;
    if (!chn) {
        FLUMEN_LOG(logError, "[%p], transmitchn invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (!chn->bind(proc, except)) {
        FLUMEN_LOG(logError, "[%p], transmitchn bind failed, listenport:%u, fd:%d \n", static_cast<void*>(this), port, fd);
        return -1;
    }
    removeLocked(port, fd, nullptr);
    out = chn;
    return 0;
}

int CListenTransmitChnManager::send(uint16_t port, int fd, Corsa::CMediaFrame& frame, int channel)
{
    Memory::TSharedPtr<CListenTransmitChn> chn;
    {
        Fundus::CGuard guard(m_tableMutex);
        auto p = m_transmitchns.find(port);
        if (p == m_transmitchns.end()) {
            FLUMEN_LOG(logError, "[%p], listenport:%u invalid \n", static_cast<void*>(this), port);
            return -1;
        }
        auto c = p->second.find(fd);
        if (c == p->second.end() || !c->second) {
            FLUMEN_LOG(logError, "[%p], transmitchn invalid, listenport:%u, fd:%d \n", static_cast<void*>(this), port, fd);
            return -1;
        }
        chn = c->second;
    }
    return chn->send(frame, channel);
}

void CListenTransmitChnManager::on_exception(int, uint16_t port, int fd)
{
    Memory::TSharedPtr<CListenTransmitChn> chn;
    {
        Fundus::CGuard guard(m_tableMutex);
        if (!removeLocked(port, fd, &chn)) {
            FLUMEN_LOG(logError, "[%p], transmitchn invalid, listenport:%u, fd:%d \n", static_cast<void*>(this), port, fd);
            return;
        }
    }
    collect(chn);
}

void CListenTransmitChnManager::collect(const Memory::TSharedPtr<CListenTransmitChn>& chn)
{
    if (!chn) return;
    {
        Fundus::CGuard guard(m_collectMutex);
        m_collect.push_back(chn);
    }
    Notify(GetID(), msgRelease, 0);
}

int CListenTransmitChnManager::handle_timeout(long)
{
    std::vector<Memory::TSharedPtr<CListenTransmitChn>> idle;
    {
        Fundus::CGuard guard(m_tableMutex);
        for (auto p = m_transmitchns.begin(); p != m_transmitchns.end();) {
            for (auto c = p->second.begin(); c != p->second.end();) {
                if (!c->second) {
                    c = p->second.erase(c);
                } else if (!c->second->checkUsed()) {
                    FLUMEN_LOG(logInfo, "[%p], check transmitchn:%p no used \n", static_cast<void*>(this),
                               static_cast<void*>(c->second.get()));
                    idle.push_back(c->second);
                    c = p->second.erase(c);
                } else {
                    ++c;
                }
            }
            p = p->second.empty() ? m_transmitchns.erase(p) : std::next(p);
        }
        if (m_transmitchns.empty()) Notify(GetID(), msgStopTimer, 0);
    }
    {
        Fundus::CGuard guard(m_collectMutex);
        m_collect.insert(m_collect.end(), idle.begin(), idle.end());
    }
    Notify(GetID(), msgRelease, 0);
    return 0;
}

int CListenTransmitChnManager::handle_message(long, unsigned int msg, long)
{
    if (msg == msgRelease) {
        std::list<Memory::TSharedPtr<CListenTransmitChn>> local;
        {
            Fundus::CGuard guard(m_collectMutex);
            local.swap(m_collect);
        }
        while (!local.empty()) local.pop_front();
    } else if (msg == msgStartTimer || msg == msgStopTimer) {
        size_t ports;
        {
            Fundus::CGuard guard(m_tableMutex);
            ports = m_transmitchns.size();
        }
        Fundus::CGuard guard(m_timerMutex);
        if (msg == msgStartTimer && m_timerId == 0 && ports > 0) {
            m_timerId = SetTimer(m_idleCheckUs.load(), true);
            FLUMEN_LOG(logInfo, "[%p], start timerid:%ld \n", static_cast<void*>(this), m_timerId);
        } else if (msg == msgStopTimer && m_timerId != 0 && ports == 0) {
            FLUMEN_LOG(logInfo, "[%p], stop timerid:%ld \n", static_cast<void*>(this), m_timerId);
            KillTimer(m_timerId);
            m_timerId = 0;
        }
    }
    return 0;
}

} // namespace Ostrel::Flumen
