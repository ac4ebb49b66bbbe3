/*
 * Keeps one process-wide RTMP server object that forwards its calls to an implementation held by
 * shared pointer. The first start creates the implementation, which then opens a listener and a
 * session manager; each accepted socket passes from the listener through it to the manager with a
 * copy of the settings. A stop takes the implementation out of the server object, drops the
 * listener, closes the manager and, when forced, waits for the manager's closing message. Settings
 * live in the implementation, so they can be stored only once a start has created it, and they go
 * with it on a stop.
 */
#include "Rtmp/Server/RtmpSvr.h"

#include "ComponentStep.h"
#include "Config/SettingRows.h"
#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "Rtmp/Server/RtmpSessionManager.h"
#include "Rtmp/Transformat/RtmpStreamComponents.h"
#include "ReservedOperation.h"
#include "Util/ListenSvr.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

const char* IRtmpSvr::IFactory::iid() { return "IRtmpSvr"; }
IRtmpSvr::IFactory::~IFactory() = default;
IRtmpSvr::~IRtmpSvr() = default;
// These bodies serve an implementation that leaves a call out; CRtmpSvr overrides all six.
bool IRtmpSvr::startsvr(int) { return reserved(); }
bool IRtmpSvr::stopsvr(bool) { return reserved(); }
bool IRtmpSvr::setConfig(rtmp_svr_config_t, void*) { return reserved(); }
bool IRtmpSvr::getConfig(rtmp_svr_config_t, void*) { return reserved(); }
bool IRtmpSvr::getStatisticInfo(rtmpStatisticType, void*, int) { return reserved(); }
bool IRtmpSvr::stopSession(int, void*, int) { return reserved(); }

IRtmpSvrSessionObserver::IFactory::~IFactory() = default;
IRtmpSvrSessionObserver::~IRtmpSvrSessionObserver() = default;
bool IRtmpSvrSessionObserver::flowSubscription(FlowSubscribe&) { return reserved(); }
int IRtmpSvrSessionObserver::notifyFlowInfo(FlowInfo&) { return notImplemented(); }
int IRtmpSvrSessionObserver::getNotifyStrategy(Corsa::FlowNotifyStrategy&) { return notImplemented(); }

namespace {

// A depth and not a flag, because scopes can nest on one thread: going 0, 1, 2 and back to 1 must
// still count as inside a callback. Being thread-local, it says nothing about callbacks running on
// other threads.
thread_local int callbackDepth = 0;

// handle_message releases a forced stop only on this number, so the manager has to send the same
// one.
inline constexpr unsigned int msgManagerClosed = 1;
inline constexpr int sockTypeTcp = Tessel::CSock::SOCK_TYPE_TCP;

using SettingRows::Row;

// The settings a host sets by id, besides the sink procedure the server
// keeps itself; a bounded value outside its range is refused, the one in
// force stays.
const Row settingRows[] = {
    SettingRows::int32Row(RtmpSvrConfigSndBuffer, "SndBuffer", SETTING_FIELD(RtmpSessionConfig, sndBuffer)),
    SettingRows::recordRow(RtmpSvrConfigUrlMapProc, "UrlMapProc", SETTING_FIELD(RtmpSessionConfig, urlMapProc),
                           sizeof(RtmpUrlMapProc)),
    SettingRows::recordRow(RtmpSvrConfigFlowStatistics, "FlowStatistics", SETTING_FIELD(RtmpSessionConfig, flowStat),
                           sizeof(RtmpFlowStatConfig)),
    SettingRows::int32Row(RtmpSvrConfigTokenCheck, "TokenCheck", SETTING_FIELD(RtmpSessionConfig, tokenCheck)),
    SettingRows::int32Row(RtmpSvrConfigMaxWaiting, "MaxWaiting", SETTING_FIELD(RtmpSessionConfig, maxWaiting)),
    SettingRows::int32Row(RtmpSvrConfigMaxSessions, "MaxSessions", SETTING_FIELD(RtmpSessionConfig, maxSessions)),
    SettingRows::int32Row(RtmpSvrConfigFirstRequestSeconds, "FirstRequestSeconds",
                          SETTING_FIELD(RtmpSessionConfig, firstRequestSeconds), PendingIntakeDefaults::minSeconds,
                          PendingIntakeDefaults::maxSeconds),
    SettingRows::int32Row(RtmpSvrConfigMaxPendingPerAddress, "MaxPendingPerAddress",
                          SETTING_FIELD(RtmpSessionConfig, maxPendingPerAddress), 1),
    SettingRows::int32Row(RtmpSvrConfigMaxSessionsPerAddress, "MaxSessionsPerAddress",
                          SETTING_FIELD(RtmpSessionConfig, maxSessionsPerAddress), 1),
    SettingRows::int32Row(RtmpSvrConfigMaxMediaMessageBytes, "MaxMediaMessageBytes",
                          SETTING_FIELD(RtmpSessionConfig, maxMediaMessageBytes),
                          static_cast<int>(RtmpMessageLimits::minMediaBytes),
                          static_cast<int>(RtmpMessageLimits::maxMediaBytes)),
    SettingRows::int32Row(RtmpSvrConfigMaxHeldMegabytes, "MaxHeldMegabytes",
                          SETTING_FIELD(RtmpSessionConfig, maxHeldMegabytes),
                          static_cast<int>(CRtmpHeldBytes::minMegabytes),
                          static_cast<int>(CRtmpHeldBytes::maxMegabytes)),
    SettingRows::int32Row(RtmpSvrConfigStreamStartSeconds, "StreamStartSeconds",
                          SETTING_FIELD(RtmpSessionConfig, streamStartSeconds), PendingIntakeDefaults::minSeconds,
                          PendingIntakeDefaults::maxSeconds),
};

} // namespace

CRtmpCallbackScope::CRtmpCallbackScope() { ++callbackDepth; }
CRtmpCallbackScope::~CRtmpCallbackScope() { --callbackDepth; }
// Answers for the calling thread only, which is what stopsvr needs to know before it blocks.
bool CRtmpCallbackScope::active() { return callbackDepth > 0; }

CRtmpSvrImpl::CRtmpSvrImpl() = default;

// The listener goes before the manager, so no accept is started for a manager that is closing. The
// manager is closed but not deleted here: its destructor is private, and it ends its own life.
CRtmpSvrImpl::~CRtmpSvrImpl()
{
    {
        Fundus::CGuard guard(m_listenMutex);
        dropListenerLocked();
    }
    if (m_session_manager) {
        m_session_manager->close(false);
        m_session_manager = nullptr;
    }
}

// The caller holds m_listenMutex. Without a listener this does nothing, so startsvr can call it
// both before creating a new one and while undoing a failed start.
void CRtmpSvrImpl::dropListenerLocked()
{
    if (!m_listener) return;
    m_listener->stop();
    m_listener = nullptr;
}

// Port 0 passes the check, and localPort then tells which port the system picked. A start while a
// manager is still held is refused; stopsvr clears that pointer first.
bool CRtmpSvrImpl::startsvr(int port)
{
    if (port < 0 || port > 65535 || m_session_manager) {
        FLUMEN_LOG(logError, "[%p], startsvr port:%d failed \n", static_cast<void*>(this), port);
        return false;
    }
    // The manager gets this handler's id so that it can send its closing message back to
    // handle_message.
    auto* manager = new (std::nothrow) CRtmpSessionManager(GetID());
    if (!manager) return false;
    Fundus::CGuard guard(m_listenMutex);
    dropListenerLocked();
    m_listener = CListenSvr::create();
    bool ok = m_listener != nullptr;
    if (!ok) {
        FLUMEN_LOG(logError, "create CListenSvr failed\n");
        FLUMEN_LOG(logError, "[%p], create listensvr failed\n", static_cast<void*>(this));
    } else if (m_listener->init(sockTypeTcp, static_cast<uint16_t>(port), "::", "0.0.0.0", Json::Value()) < 0) {
        FLUMEN_LOG(logError, "[%p], init listen svr failed\n", static_cast<void*>(this));
        ok = false;
    } else {
        // Set before the listener starts, because a connection may be accepted at once on another
        // thread and addNewConnect turns sockets away while this pointer is null.
        m_session_manager = manager;
        if (m_listener->start(AcceptProc(&CRtmpSvrImpl::addNewConnect, this), nullptr, 0) < 0) {
            FLUMEN_LOG(logError, "[%p], start listen svr failed\n", static_cast<void*>(this));
            ok = false;
        }
    }
    if (!ok) {
        // The manager goes too, so a later start can succeed.
        dropListenerLocked();
        // The local pointer is the one closed below, since the member was never set when creating
        // or initialising the listener failed.
        m_session_manager = nullptr;
        manager->close(false);
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], start rtmpsvr success! listen port: %d\n", static_cast<void*>(this), port);
    return true;
}

int CRtmpSvrImpl::localPort()
{
    Fundus::CGuard guard(m_listenMutex);
    Tessel::CSockAddrStorage addr;
    if (!m_listener || m_listener->getLocalAddr(addr) < 0) return -1;
    return addr.GetPort();
}

std::shared_ptr<CRtmpHeldBytes> CRtmpSvrImpl::heldBytes()
{
    CRtmpSessionManager* manager = m_session_manager;
    return manager ? manager->heldBytes() : nullptr;
}

// Called by the listener for each accepted socket. The settings are copied under their lock, so a
// connection keeps the values in force when it was accepted and a later setConfig reaches only
// later ones. The result is -1 when a stop has already taken the manager away.
int CRtmpSvrImpl::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
{
    CRtmpCallbackScope scope;
    RtmpSessionConfig config;
    {
        Fundus::CGuard guard(m_configMutex);
        config = m_config;
    }
    CRtmpSessionManager* manager = m_session_manager;
    if (!manager) {
        FLUMEN_LOG(logError, "[%p], rtmp session manager invalid\n", static_cast<void*>(this));
        return -1;
    }
    return manager->addNewConnect(sock, &config);
}

bool CRtmpSvrImpl::stopsvr(bool force)
{
    FLUMEN_LOG(logInfo, "[%p], stopsvr force:%d \n", static_cast<void*>(this), force ? 1 : 0);
    // Checked before anything is changed, so a refused stop leaves the listener and the sessions
    // running.
    if (force && CRtmpCallbackScope::active()) {
        FLUMEN_LOG(logError, "[%p], stopsvr with force from a callback of this server refused \n",
                   static_cast<void*>(this));
        return false;
    }
    {
        Fundus::CGuard guard(m_listenMutex);
        dropListenerLocked();
    }
    CRtmpSessionManager* manager = m_session_manager;
    // Cleared before the close, so new accepts are refused from here on, and a second stop finds
    // no manager and returns true without waiting for a message that would not come again.
    m_session_manager = nullptr;
    if (!manager) return true;
    manager->close(force);
    if (force) {
        FLUMEN_LOG(logInfo, "[%p], wait for all session closed \n", static_cast<void*>(this));
        // The semaphore starts at 0, so this blocks until handle_message posts it. If the message
        // arrives before the wait begins, the count is already 1 and the wait returns at once.
        m_closed.wait();
        FLUMEN_LOG(logInfo, "[%p], all session has closed \n", static_cast<void*>(this));
    }
    return true;
}

bool CRtmpSvrImpl::setConfig(int id, void* record)
{
    if (!record) {
        FLUMEN_LOG(logError, "[%p], invalid args. \n", static_cast<void*>(this));
        return false;
    }
    Fundus::CGuard guard(m_configMutex);
    // The sink procedure is not a field of RtmpSessionConfig, so it bypasses the table; sessions
    // read it through currentRtmpSinkProc. The record must hold a whole RtmpStreamSinkCreateProc,
    // as no size is passed to check it against.
    if (id == RtmpSvrConfigStreamSinkCreateProc) {
        std::memcpy(&m_sinkProc, record, sizeof m_sinkProc);
        return true;
    }
    return SettingRows::set({this, logError, false}, settingRows, id, &m_config, record, -1) ==
           SettingRows::Verdict::stored;
}

// Mirrors setConfig under the same lock. The caller's record must have room for the setting asked
// for, and false means that nothing usable was written.
bool CRtmpSvrImpl::getConfig(int id, void* record)
{
    if (!record) {
        FLUMEN_LOG(logError, "[%p], invalid args. \n", static_cast<void*>(this));
        return false;
    }
    Fundus::CGuard guard(m_configMutex);
    if (id == RtmpSvrConfigStreamSinkCreateProc) {
        std::memcpy(record, &m_sinkProc, sizeof m_sinkProc);
        return true;
    }
    return SettingRows::get({this, logError, false}, settingRows, id, &m_config, record, -1) ==
           SettingRows::Verdict::stored;
}

bool CRtmpSvrImpl::getStatisticInfo(int type, void* record, int size)
{
    CRtmpSessionManager* manager = m_session_manager;
    if (!manager) {
        FLUMEN_LOG(logError, "[%p], m_session_manager is null \n", static_cast<void*>(this));
        return false;
    }
    return manager->getStatisticInfo(type, record, size);
}

bool CRtmpSvrImpl::stopSession(int type, void* info, int size)
{
    CRtmpSessionManager* manager = m_session_manager;
    if (!manager) {
        FLUMEN_LOG(logError, "[%p], m_session_manager is null \n", static_cast<void*>(this));
        return false;
    }
    return manager->stopSession(type, info, size);
}

int CRtmpSvrImpl::handle_message(long, unsigned int msg, long)
{
    if (msg == msgManagerClosed) {
        FLUMEN_LOG(logInfo, "[%p], session manger closed \n", static_cast<void*>(this));
        m_closed.post();
    }
    return 0;
}

// The object's last step: nothing may touch a member after the delete. It is reached through
// Close, which the shared pointer's deleter calls once the last holder lets go.
int CRtmpSvrImpl::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return -1;
}

CRtmpSvr& CRtmpSvr::instance()
{
    static CRtmpSvr server;
    return server;
}

CRtmpSvr::CRtmpSvr()
{
    Corsa::CTransportStrategy::globalInit(8, 1, 0, 5);
    FLUMEN_LOG(logInfo, "[%p], create CRtmpSvr\n", static_cast<void*>(this));
}

CRtmpSvr::~CRtmpSvr()
{
    Fundus::CGuard guard(m_mutex);
    m_Imp.reset();
}

Fundus::CVersion CRtmpSvr::getVersion() { return Fundus::CVersion("CRtmpSvr", 1, 0, 0, "", __DATE__); }

// Hands out a counted copy taken under the lock, so a call under way keeps the implementation
// alive after stopsvr has moved m_Imp out. Before the first start and after a stop the result is
// null, and the wrappers below turn that into false, -1 or null.
std::shared_ptr<CRtmpSvrImpl> CRtmpSvr::current()
{
    Fundus::CGuard guard(m_mutex);
    if (!m_Imp) FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
    return m_Imp;
}

bool CRtmpSvr::startsvr(int port)
{
    std::shared_ptr<CRtmpSvrImpl> impl;
    {
        Fundus::CGuard guard(m_mutex);
        if (!m_Imp) {
            // The reactor deletes the handler once it is closed.
            m_Imp = std::shared_ptr<CRtmpSvrImpl>(new (std::nothrow) CRtmpSvrImpl(),
                                                  [](CRtmpSvrImpl* p) { if (p) p->Close(); });
            // A shared pointer built from a null pointer with a deleter still counts as an owner
            // and runs that deleter on reset, hence the null test inside the deleter.
            if (!m_Imp.get()) {
                m_Imp.reset();
                return false;
            }
        }
        // The start itself runs outside m_mutex, so other calls such as currentRtmpSinkProc are
        // not held up by it. If it fails, m_Imp stays, and a later start reuses it with its
        // settings.
        impl = m_Imp;
    }
    return impl->startsvr(port);
}

bool CRtmpSvr::stopsvr(bool force)
{
    std::shared_ptr<CRtmpSvrImpl> impl;
    {
        Fundus::CGuard guard(m_mutex);
        if (!m_Imp) {
            FLUMEN_LOG(logError, "[%p], m_Imp is null \n", static_cast<void*>(this));
            return false;
        }
        // This call is refused inside the implementation and returns false; m_Imp is kept, so the
        // server stays usable.
        if (force && CRtmpCallbackScope::active()) return m_Imp->stopsvr(true);
        // Taken out under the lock but stopped outside it. A forced stop waits for the sessions to
        // end, and a session asking for the sink procedure meanwhile needs m_mutex; holding it
        // here could block both for good.
        impl = std::move(m_Imp);
    }
    impl->stopsvr(force);
    return true;
}

bool CRtmpSvr::setConfig(rtmp_svr_config_t id, void* record)
{
    auto impl = current();
    return impl && impl->setConfig(id, record);
}

bool CRtmpSvr::getConfig(rtmp_svr_config_t id, void* record)
{
    auto impl = current();
    return impl && impl->getConfig(id, record);
}

bool CRtmpSvr::getStatisticInfo(rtmpStatisticType type, void* record, int size)
{
    auto impl = current();
    return impl && impl->getStatisticInfo(type, record, size);
}

bool CRtmpSvr::stopSession(int type, void* info, int size)
{
    auto impl = current();
    return impl && impl->stopSession(type, info, size);
}

int CRtmpSvr::localPort()
{
    auto impl = current();
    return impl ? impl->localPort() : -1;
}

std::shared_ptr<CRtmpHeldBytes> CRtmpSvr::heldBytes()
{
    auto impl = current();
    return impl ? impl->heldBytes() : nullptr;
}

// When no implementation exists, getConfig writes nothing and the default-constructed, empty
// procedure is returned.
RtmpStreamSinkCreateProc currentRtmpSinkProc()
{
    RtmpStreamSinkCreateProc proc;
    CRtmpSvr::instance().getConfig(RtmpSvrConfigStreamSinkCreateProc, &proc);
    return proc;
}

namespace {

class CRtmpSvrFactory : public IRtmpSvr::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    // Hands out the same server object on every call, so users of the component share one listener
    // and one set of settings.
    Component::IUnknown* create() override { return &CRtmpSvr::instance(); }
};

} // namespace

} // namespace Ostrel::Flumen

void initFlumenRtmpServerComponent()
{
    // Static, so the factory outlives this call and remains valid for the registry.
    static Ostrel::Flumen::CRtmpSvrFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenRtmpServerComponent", factory,
                                          Ostrel::Flumen::IRtmpSvr::IFactory::iid());
    Ostrel::Flumen::registerRtmpSteamComponent();
    Ostrel::Flumen::registerFlvSteamSrcComponent();
}
