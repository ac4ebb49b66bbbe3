/*
 * Holds what one server instance needs: its listeners, the settings for new connections, the URL
 * text that claims requests on a shared port, and the manager that runs the sessions. Connections
 * arrive from an own listener or from the host's web server, and both paths hand the socket and
 * the current settings to the manager. m_listenMutex guards the listener slots and m_mutex the
 * settings, the suffix and the manager pointer; the two are not held together here. Shutdown takes
 * the listeners away first and the manager afterwards, and calls arriving later find a null
 * manager.
 */
#include "Http/HttpFlv/Server/HttpFlvSvrImpl.h"

#include "Config/SettingRows.h"
#include "Corsa/Session/MediaSession.h"
#include "FlumenLog.h"
#include "Http/HttpFlv/Server/HttpFlvSvrManager.h"
#include "Http/HttpFlv/Server/HttpSession.h"
#include "Tessel/Sock.h"
#include "Util/ListenSvr.h"
#include "Util/PendingIntake.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

using SettingRows::Row;

// The settings a host sets by id; the pending limits may not be switched off.
const Row settingRows[] = {
    SettingRows::objectRow<HttpFlvUrlMapProc>(HttpflvSvrConfigUrlMap, "UrlMap", SETTING_FIELD(HttpFlvSvrConfig, urlMap)),
    SettingRows::int32Row(HttpflvSvrConfigSndBuffer, "SndBuffer", SETTING_FIELD(HttpFlvSvrConfig, sndBuffer)),
    SettingRows::recordRow(HttpflvSvrConfigListenAddr, "ListenAddr", SETTING_FIELD(HttpFlvSvrConfig, listenAddr),
                           sizeof(HttpFlvListenAddr)),
    SettingRows::recordRow(HttpflvSvrConfigFlowStatistic, "FlowStatistic",
                           SETTING_FIELD(HttpFlvSvrConfig, flowStatistic), sizeof(HttpFlvFlowStatistic)),
    SettingRows::recordRow(HttpflvSvrConfigLimits, "Limits", SETTING_FIELD(HttpFlvSvrConfig, limits),
                           sizeof(HttpFlvLimits)),
    SettingRows::int32Row(HttpflvSvrConfigFirstRequestSeconds, "FirstRequestSeconds",
                          SETTING_FIELD(HttpFlvSvrConfig, firstRequestSeconds), 1, PendingIntakeDefaults::maxSeconds),
    SettingRows::int32Row(HttpflvSvrConfigMaxPendingPerAddress, "MaxPendingPerAddress",
                          SETTING_FIELD(HttpFlvSvrConfig, maxPendingPerAddress), 1),
    SettingRows::int32Row(HttpflvSvrConfigMaxSessionsPerAddress, "MaxSessionsPerAddress",
                          SETTING_FIELD(HttpFlvSvrConfig, maxSessionsPerAddress), 1),
    SettingRows::recordRow(HttpflvSvrConfigCorsOrigins, "CorsOrigins", SETTING_FIELD(HttpFlvSvrConfig, cors),
                           sizeof(HttpFlvCorsOrigins)),
};

// The address arrays are filled by the host as raw records and may lack an end mark. A text that
// fills the array loses its last character; size must be at least 1.
void terminate(char* text, size_t size) { text[size - 1] = '\0'; }

} // namespace

// Decides from the first bytes of a connection whether it is an FLV request. With suffix ".flv",
// "GET /live/a.flv HTTP/1.1" has methodEnd 3 and version 15, so the target is the 11 characters
// "/live/a.flv" and the request is claimed. The suffix may stand anywhere in the target, so a
// query after it does no harm, and an empty suffix claims nothing. The caller ensures that buf is
// not null and len is not negative.
int probeHttpFlvRequest(const char* buf, int len, const std::string& suffix)
{
    const std::string_view text(buf, static_cast<size_t>(len));
    const size_t lineEnd = text.find("\r\n");
    // A page's preflight asks for the same target as its GET.
    const size_t methodEnd = text.substr(0, 5) == "GET /" ? 3 : text.substr(0, 9) == "OPTIONS /" ? 7 : 0;
    if (lineEnd != std::string_view::npos && methodEnd > 0) {
        const std::string_view line = text.substr(0, lineEnd);
        const size_t version = line.rfind(" HTTP/1.");
        if (version != std::string_view::npos && version > methodEnd) {
            const std::string_view target = line.substr(methodEnd + 1, version - methodEnd - 1);
            if (!suffix.empty() && target.find(suffix) != std::string_view::npos)
                return HttpFlvProbe::claimed;
        }
    }
    // A complete header without a match is final; until the blank line arrives the web server is
    // asked to probe again with more bytes.
    if (text.find("\r\n\r\n") != std::string_view::npos)
        return HttpFlvProbe::other;
    return HttpFlvProbe::needMore;
}

// The allocation may give null, the same state as after shutdown, so each user of m_manager tests
// it.
CHttpFlvSvrImpl::CHttpFlvSvrImpl() : m_manager(new (std::nothrow) CHttpFlvSvrManager())
{
    FLUMEN_LOG(logInfo, "[%p], create CHttpFlvSvrImpl \n", static_cast<void*>(this));
}

CHttpFlvSvrImpl::~CHttpFlvSvrImpl()
{
    shutdown();
    FLUMEN_LOG(logInfo, "[%p], destory CHttpFlvSvrImpl \n", static_cast<void*>(this));
}

// Emptying the slot under the lock gives the listener to exactly one caller, so two concurrent
// stops cannot both stop it. The caller stops it after the lock is released.
CListenSvr* CHttpFlvSvrImpl::takeListener(int slot)
{
    Fundus::CGuard guard(m_listenMutex);
    CListenSvr* listener = m_listeners[slot];
    m_listeners[slot] = nullptr;
    return listener;
}

// Can be called repeatedly: the destructor runs it again after destroyServer, finds empty slots
// and a null manager, and returns. Listeners stop first so that they bring no new sessions while
// the manager is closing.
void CHttpFlvSvrImpl::shutdown()
{
    for (int slot = 0; slot < 3; ++slot)
        if (CListenSvr* listener = takeListener(slot))
            listener->stop();
    CHttpFlvSvrManager* manager = nullptr;
    {
        // New connections are handed to the manager with m_mutex held, so taking the pointer here
        // waits for a hand-over in progress, and later ones see null.
        Fundus::CGuard guard(m_mutex);
        manager = m_manager;
        m_manager = nullptr;
    }
    if (!manager)
        return;
    // No session may outlive its manager.
    manager->stop(HttpFlvSockType::all, true, true);
    manager->Close();
}

// Opens a listener for TCP or TLS, or for the shared-port type only records which URLs to claim.
// Port 0 is refused for all types, even the one that does not listen.
bool CHttpFlvSvrImpl::startServer(int type, unsigned short port, const Json::Value& options)
{
    if (port == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid, port: %u\n", static_cast<void*>(this), static_cast<unsigned>(port));
        return false;
    }
    if (type == HttpFlvSvrTypeReuse) {
        // Without a "Uri" string the earlier suffix stays in force; if none was ever set, the
        // probe claims nothing.
        if (options.isObject() && options["Uri"].isString()) {
            Fundus::CGuard guard(m_mutex);
            m_suffix = options["Uri"].asString();
            FLUMEN_LOG(logInfo, "[%p], Request please use url with [%s] \n", static_cast<void*>(this),
                       m_suffix.c_str());
        }
        FLUMEN_LOG(logInfo, "[%p], need no listen\n", static_cast<void*>(this));
        return true;
    }
    if (type != HttpFlvSvrTypeTcp && type != HttpFlvSvrTypeSsl) {
        FLUMEN_LOG(logError, "[%p], unknow sock type, type: %d\n", static_cast<void*>(this), type);
        return false;
    }
    const bool tls = type == HttpFlvSvrTypeSsl;
    HttpFlvListenAddr addr;
    {
        // The addresses are copied and m_mutex released before m_listenMutex is taken. A later
        // change of the setting therefore affects only listeners started after it.
        Fundus::CGuard guard(m_mutex);
        addr = m_settings.listenAddr;
    }
    terminate(addr.tcpIpv4, sizeof addr.tcpIpv4);
    terminate(addr.tcpIpv6, sizeof addr.tcpIpv6);
    terminate(addr.sslIpv4, sizeof addr.sslIpv4);
    terminate(addr.sslIpv6, sizeof addr.sslIpv6);
    // Held until the listener is stored, so two starts of the same type cannot both find the slot
    // empty.
    Fundus::CGuard guard(m_listenMutex);
    if (m_listeners[type]) {
        FLUMEN_LOG(logError, "[%p], unknow sock type, type: %d\n", static_cast<void*>(this), type);
        return false;
    }
    CListenSvr* listener = CListenSvr::create();
    if (!listener) {
        FLUMEN_LOG(logError, "[%p], m_listensvr is null\n", static_cast<void*>(this));
        return false;
    }
    const int sockType = tls ? Tessel::CSock::SOCK_TYPE_SSL_ASYNC : Tessel::CSock::SOCK_TYPE_TCP;
    if (listener->init(sockType, port, tls ? addr.sslIpv6 : addr.tcpIpv6, tls ? addr.sslIpv4 : addr.tcpIpv4,
                       options) < 0) {
        listener->stop();
        FLUMEN_LOG(logError, tls ? "[%p], init listen sslsvr failed\n" : "[%p], init listen svr failed\n",
                   static_cast<void*>(this));
        return false;
    }
    // Connections may come in before the slot is filled below; the accept path does not look at
    // the slots, so this order does no harm.
    if (listener->start(AcceptProc(&httpFlvAccept), nullptr, 0) < 0) {
        listener->stop();
        FLUMEN_LOG(logError, tls ? "[%p], start listen sslsvr failed\n" : "[%p], start listen svr failed\n",
                   static_cast<void*>(this));
        return false;
    }
    m_listeners[type] = listener;
    return true;
}

// Ends listening before it stops sessions, so a stopped type gains no new ones from its listener.
// force and wait go to the manager unchanged.
bool CHttpFlvSvrImpl::stopServer(int type, bool force, bool wait)
{
    FLUMEN_LOG(logInfo, "[%p], stop httpflvsvr type: %d, force: %d, wait:%d\n", static_cast<void*>(this), type,
               force ? 1 : 0, wait ? 1 : 0);
    int sockType = HttpFlvSockType::all;
    CListenSvr* one = nullptr;
    if (type == HttpFlvSvrTypeTcp || type == HttpFlvSvrTypeSsl) {
        one = takeListener(type);
        sockType = type == HttpFlvSvrTypeTcp ? HttpFlvSockType::tcp : HttpFlvSockType::tls;
    }
    // A TCP or TLS listener that was running limits the stop to sessions of its own socket type.
    // In the other cases, the shared-port type included, all listeners are stopped and the
    // sessions of all socket types with them.
    if (one) {
        one->stop();
    } else {
        sockType = HttpFlvSockType::all;
        for (int slot = 0; slot < 3; ++slot)
            if (CListenSvr* listener = takeListener(slot))
                listener->stop();
    }
    CHttpFlvSvrManager* manager = nullptr;
    {
        // Only the pointer is read under the lock; the stop may wait for sessions, and new
        // connections and settings would be held up if m_mutex were kept.
        Fundus::CGuard guard(m_mutex);
        manager = m_manager;
    }
    // The manager lives until shutdown, which only the host's thread calls.
    if (manager)
        manager->stop(sockType, force, wait);
    return true;
}

// Checks first and stores last, so a refused value leaves the previous setting as it was. New
// connections receive m_settings under the same mutex, so they cannot meet a half-written record.
bool CHttpFlvSvrImpl::setConfig(int id, void* data, int len)
{
    if (!data || len < 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    const SettingRows::Reader reader{this, logError, true};
    Fundus::CGuard guard(m_mutex);
    const Row* row = SettingRows::find(settingRows, id);
    if (!row) {
        SettingRows::logUnknown(reader, id);
        return false;
    }
    if (SettingRows::check(reader, *row, data, len) != SettingRows::Verdict::stored)
        return false;
    // The origins are parsed into a policy that is then dropped, only to refuse a bad list now,
    // while the host can still be told. The cast relies on check having accepted data for this
    // row.
    if (id == HttpflvSvrConfigCorsOrigins) {
        CCorsPolicy policy;
        if (!httpFlvCorsOf(*static_cast<const HttpFlvCorsOrigins*>(data), policy)) {
            FLUMEN_LOG(logError, "[%p], cors origins refused \n", static_cast<void*>(this));
            return false;
        }
    }
    SettingRows::store(*row, &m_settings, data);
    return true;
}

bool CHttpFlvSvrImpl::getConfig(int id, void* data, int len)
{
    if (!data || len < 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    Fundus::CGuard guard(m_mutex);
    return SettingRows::get({this, logError, true}, settingRows, id, &m_settings, data, len) ==
           SettingRows::Verdict::stored;
}

int CHttpFlvSvrImpl::getStatisticInfo(Json::Value& out)
{
    // Kept for the whole call, so shutdown cannot take the manager away while it is being read.
    Fundus::CGuard guard(m_mutex);
    if (!m_manager) {
        FLUMEN_LOG(logError, "[%p], httpflvsvrmanager is null\n", static_cast<void*>(this));
        return -1;
    }
    return m_manager->getStatisticInfo(out);
}

// The manager is only tested for presence; the count comes from the media sessions as a whole.
// info->count is written only when it is above 0, so the caller must set it beforehand. Another
// type or null data also gives 0.
int CHttpFlvSvrImpl::getStatisticInfoEx(int type, void* data)
{
    {
        Fundus::CGuard guard(m_mutex);
        if (!m_manager) {
            FLUMEN_LOG(logError, "[%p], m_httpflvsvrmanager is null \n", static_cast<void*>(this));
            return -1;
        }
    }
    auto* info = static_cast<FlvDataSrcRefInfo*>(data);
    if (type == FlvStatisticDataSrcRef && info && info->name) {
        const int count = Corsa::CMediaSession::GetDataSrcRef(info->name);
        if (count > 0)
            info->count = count;
    }
    return 0;
}

// The result is true whether or not a session was found, so it can't be used to tell that one
// ended.
bool CHttpFlvSvrImpl::stopSession(int type, void* data)
{
    CHttpFlvSvrManager* manager = nullptr;
    {
        Fundus::CGuard guard(m_mutex);
        manager = m_manager;
    }
    if (!manager) {
        FLUMEN_LOG(logError, "[%p], httpflvsvrmanager is null\n", static_cast<void*>(this));
        return true;
    }
    manager->stopSession(type, static_cast<const unsigned int*>(data));
    return true;
}

int CHttpFlvSvrImpl::IsHttpFlvRequest(const char* buf, int len)
{
    if (!buf || len < 1) {
        FLUMEN_LOG(logError, "[%p], invalid parameter, len=%d\n", static_cast<void*>(this), len);
        return HttpFlvProbe::other;
    }
    std::string suffix;
    {
        // The suffix is copied so that the text search runs without the lock, and a startServer
        // that replaces it meanwhile does no harm.
        Fundus::CGuard guard(m_mutex);
        suffix = m_suffix;
    }
    return probeHttpFlvRequest(buf, len, suffix);
}

// The request bytes already read by the web server go along with the socket. m_mutex stays held
// through the manager's call, which keeps shutdown from detaching the manager midway; code reached
// from there must not take this mutex again.
int CHttpFlvSvrImpl::AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_manager) {
        FLUMEN_LOG(logError, "[%p], httpflvsvrmanager is null\n", static_cast<void*>(this));
        return -1;
    }
    return m_manager->AddNewConnect(sock, buf, len, m_settings);
}

// The path for an own listener: there are no bytes read beforehand to pass on, and the locking is
// the same as for a web server's connection.
int CHttpFlvSvrImpl::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_manager) {
        FLUMEN_LOG(logError, "[%p], httpflvsvrmanager is null\n", static_cast<void*>(this));
        return -1;
    }
    return m_manager->addNewConnect(sock, m_settings);
}

} // namespace Ostrel::Flumen
