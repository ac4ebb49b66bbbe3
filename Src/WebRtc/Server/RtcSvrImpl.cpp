/*
 * Runs the shared UDP port and passes its datagrams on to the session manager. The listener calls
 * addNewConnect for each waiting datagram, and the manager finds the session. Configuration,
 * listener and manager each have their own mutex, and the listener and manager ones are not nested
 * in this file. Ending takes several steps: stopRtcSvr, then closeHandler, then the listener's
 * closing message if there was a listener, then Close and handle_close.
 */
#include "WebRtc/Server/RtcSvrImpl.h"

#include "Config/SettingRows.h"
#include "FlumenLog.h"
#include "Util/ListenSvr.h"
#include "WebRtc/Server/RtcSessionManager.h"
#include "WebRtc/Server/RtcSvrSession.h"

#include <mutex>

namespace Ostrel::Flumen {

namespace {
constexpr int sockTypeUdp = 2;
// The session manager sends the same value when it closes, so handle_message tells the two apart
// by sender id.
constexpr unsigned msgClosed = 1;
// How long a forced stop waits for the reactor to delete ended sessions.
constexpr int sessionsDeletedWaitMs = 5000;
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
        // A manager that already exists is kept, so a second start can change the port without
        // losing its sessions.
        if (!m_manager) {
            // This object owns the manager and the manager owns the lambda, so a shared pointer
            // captured here would form a cycle and neither would be freed. Once this object is
            // gone, the lambda returns the default flow settings.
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
    // Port 0 or 70000, for example, still counts as success: the manager is ready, but no listener
    // is opened by this call.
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
    // The two addresses are the IPv6 and IPv4 wildcards, so the port is not tied to one interface.
    // A failure here or in start goes through stopListenerLocked, which leaves m_listener null.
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

// The caller holds m_listenerMutex. The owner id must be set before stop, so that the closing
// message has a receiver, and the listener's own id must be kept before the pointer is dropped, as
// handle_message compares against it.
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
        // addNewConnect holds this mutex for its whole run, so a binding in progress is finished
        // before close and its session gets the close event too. Datagrams that come later find no
        // manager and are drained.
        manager = std::move(m_manager);
        if (manager) {
            FLUMEN_LOG(logInfo, "[%p], close session manager\n", this);
            manager->close(force);
            manager->closeHandler();
        }
    }
    // Sessions ended by the stop, or by their signalling just before, are
    // deleted on reactor threads: nothing of them may be left running when
    // the host goes on to exit.
    if (force && !CRtcSvrSession::waitAllDeleted(sessionsDeletedWaitMs))
        FLUMEN_LOG(logError, "[%p], %d rtc sessions still not deleted after %d ms\n", this, CRtcSvrSession::alive(),
                   sessionsDeletedWaitMs);
    std::lock_guard<Fundus::CMutex> lock(m_listenerMutex);
    if (m_listener) {
        FLUMEN_LOG(logInfo, "[%p], stop listener\n", this);
        stopListenerLocked();
    } else {
        // With no listener there is no closing message to wait for; clearing the id lets
        // closeHandler close at once.
        m_lastListenerId = 0;
    }
    return true;
}

void CRtcSvrImpl::closeHandler()
{
    // Set before the id is checked, because handle_message calls Close only when it finds this
    // reference.
    m_closing = shared_from_this();
    bool waitListener = false;
    {
        std::lock_guard<Fundus::CMutex> lock(m_listenerMutex);
        waitListener = m_lastListenerId != 0;
    }
    // With a listener id on record, Close is left to handle_message, so the handler is not retired
    // while the listener may still call addNewConnect.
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
    // Only the most recently stopped listener counts. The test against 0 keeps a sender id of 0
    // from matching when no listener is on record. A closing message from another sender, such as
    // the session manager, is just logged.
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
    // Moved to a local because this may be the last reference: the object can be deleted as the
    // function returns, so no member may be used after this.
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
            // The small buffer is enough, since one read takes a whole UDP datagram off the queue
            // and drops what does not fit.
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
        // Copied so that the sessions are queried without m_managerMutex, which addNewConnect
        // needs for each datagram. Before a start and after a stop the result is -1 and info is
        // left unchanged.
        manager = m_manager;
    }
    if (!manager)
        return -1;
    return manager->getStatisticInfo(info);
}

namespace {

using SettingRows::Row;

// The settings a host sets by id; each value is an object of its row's type.
const Row settingRows[] = {
    SettingRows::objectRow<bool>(RtcSvrConfigId::useEcdsaCert, "useEcdsaCert", SETTING_FIELD(RtcSvrConfig, useEcdsaCert)),
    SettingRows::objectRow<std::vector<std::string>>(RtcSvrConfigId::iceListenAddrs, "iceListenAddrs",
                                                     SETTING_FIELD(RtcSvrConfig, iceListenAddrs)),
    SettingRows::objectRow<int>(RtcSvrConfigId::iceListenPort, "iceListenPort", SETTING_FIELD(RtcSvrConfig, iceListenPort)),
    SettingRows::objectRow<std::string>(RtcSvrConfigId::stunServerAddr, "stunServerAddr",
                                        SETTING_FIELD(RtcSvrConfig, stunServerAddr)),
    SettingRows::objectRow<int32_t>(RtcSvrConfigId::stunServerPort, "stunServerPort",
                                    SETTING_FIELD(RtcSvrConfig, stunServerPort)),
    SettingRows::objectRow<int32_t>(RtcSvrConfigId::iceMode, "iceMode", SETTING_FIELD(RtcSvrConfig, iceMode)),
    SettingRows::objectRow<RtcFlowStatConfig>(RtcSvrConfigId::flowStat, "flowStat", SETTING_FIELD(RtcSvrConfig, flowStat)),
    // Media over a data channel needs SCTP, which this build lacks: a host
    // asking for it is told no here rather than a browser after its handshake.
    SettingRows::int32Row(RtcSvrConfigId::transportMode, "transportMode", SETTING_FIELD(RtcSvrConfig, transportMode),
                          RtcTransportMode::adaptor, RtcTransportMode::standard),
};

} // namespace

// The void pointer carries no type, so the caller must pass the type of the id's row: a bool for
// useEcdsaCert, a vector of strings for iceListenAddrs. A mismatch cannot be detected here.
bool CRtcSvrImpl::setConfig(int id, void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], invalid args. \n", this);
        return false;
    }
    std::lock_guard<Fundus::CMutex> lock(m_configMutex);
    return SettingRows::set({this, logError, false}, settingRows, id, &m_config, value, -1) ==
           SettingRows::Verdict::stored;
}

bool CRtcSvrImpl::getConfig(int id, void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], invalid args. \n", this);
        return false;
    }
    std::lock_guard<Fundus::CMutex> lock(m_configMutex);
    // The verdict stored means success for a read as well, where value is the destination and must
    // point to an object of the row's type.
    return SettingRows::get({this, logError, false}, settingRows, id, &m_config, value, -1) ==
           SettingRows::Verdict::stored;
}

} // namespace Ostrel::Flumen
