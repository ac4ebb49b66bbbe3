/*
 * Runs the signalling server as one process-wide object that takes browser connections from a
 * plain listener, a TLS listener and the web server's shared port. Each connection becomes a
 * session that gets a copy of the current settings and must be admitted by the session list before
 * it starts. One mutex guards the settings, the two listener pointers and the port-sharing flag;
 * it is released before sessions are created or listeners stopped.
 */
#include "WebRtc/Server/Signalling/WebrtcSigSvr.h"

#include "ComponentStep.h"
#include "Config/SettingRows.h"
#include "Flumen/InitFlumen.h"
#include "FlumenLog.h"
#include "ReservedOperation.h"
#include "Tessel/SockAddr.h"
#include "Util/ListenSvr.h"
#include "Component/Component.h"
#include "WebApp/IWebApp.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Ostrel::Flumen {

const char* IWebrtcSigSvr::IFactory::iid() { return "Flumen::WebrtcSigSvr"; }
IWebrtcSigSvr::IFactory::~IFactory() = default;
IWebrtcSigSvr::~IWebrtcSigSvr() = default;
// The interface's own bodies only return reserved(); the working versions are the CWebrtcSigSvr
// methods further down.
bool IWebrtcSigSvr::startSvr(int) { return reserved(); }
bool IWebrtcSigSvr::stopSvr(bool) { return reserved(); }
bool IWebrtcSigSvr::startSSLSvr(int, const Json::Value&) { return reserved(); }
bool IWebrtcSigSvr::stopSSLSvr(bool) { return reserved(); }
bool IWebrtcSigSvr::setConfig(const Json::Value&) { return reserved(); }

CWebrtcSigSvr::CFactory::~CFactory() = default;
// Hands out the shared instance, not a new object, so everyone who gets the component sees the
// same settings and listeners.
Component::IUnknown* CWebrtcSigSvr::CFactory::create() { return &CWebrtcSigSvr::instance(); }

CWebrtcSigSvr& CWebrtcSigSvr::instance()
{
    // Kept to the end of the process: reactor threads may still reach it.
    static CWebrtcSigSvr* server = new CWebrtcSigSvr();
    return *server;
}

CWebrtcSigSvr::~CWebrtcSigSvr() = default;

Fundus::CVersion CWebrtcSigSvr::getVersion() { return Fundus::CVersion("SignallingSvr", 1, 0, 0, "", __DATE__); }

namespace {

using SettingRows::Row;

// The request-body cap is kept as a size.
void storeBodyCap(void* to, const void* from)
{
    uint32_t bytes = 0;
    // The row delivers four bytes while the field is a size_t. Going through a uint32_t sets the
    // whole field; copying the four bytes straight in would leave the rest of a wider size_t
    // unchanged.
    std::memcpy(&bytes, from, sizeof bytes);
    *static_cast<size_t*>(to) = bytes;
}

#define SIG_FIELD(member) SETTING_FIELD(SigSvrSettings, member)

// The keys of the host's table; a value of another type or outside its
// range leaves the one in force.
const Row tableRows[] = {
    SettingRows::int32Row(0, "AuthType", SIG_FIELD(authType), 0, 3),
    SettingRows::Row{1, "MaxBodyBytes", SettingRows::Kind::uint32, sizeof(uint32_t), 1, 1024 * 1024, 0,
                     SIG_FIELD(maxBody), &storeBodyCap},
    SettingRows::int32Row(2, "IdleTimeoutMs", SIG_FIELD(idleTimeoutMs), 1),
    SettingRows::int32Row(3, "MaxSessions", SIG_FIELD(maxSessions), 1),
    SettingRows::int32Row(4, "FirstRequestSeconds", SIG_FIELD(firstRequestSeconds), PendingIntakeDefaults::minSeconds,
                          PendingIntakeDefaults::maxSeconds),
    SettingRows::int32Row(5, "MaxPendingPerAddress", SIG_FIELD(maxPendingPerAddress), 1),
};

#undef SIG_FIELD

} // namespace

// Applies a settings object on top of the values in force. Sessions copy the settings when they
// are created, so a change reaches later connections only.
bool CWebrtcSigSvr::setConfig(const Json::Value& config)
{
    if (!config.isObject()) return false;
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    // Origins that are not a list of origins refuse the whole change.
    const Json::Value& origins = config["CorsOrigins"];
    // An absent key reads as null and keeps the current policy. This check comes before the table
    // is read, so refused origins leave the other settings untouched too.
    if (!origins.isNull() &&
        (!origins.isString() || CCorsPolicy::parse(origins.asString(), m_settings.cors) != CorsSettingError::ok))
        return false;
    SettingRows::readTable({this, logError, false}, tableRows, config, &m_settings);
    const Json::Value& range = config["LocalPortRange"];
    // Anything but a pair of integers is skipped and the old range stays, yet the call still
    // returns true. A pair with min above max, like the default 0 and -1, admits no port hint.
    if (range.isArray() && range.size() == 2 && range[0].isInt() && range[1].isInt()) {
        m_settings.localPortMin = range[0].asInt();
        m_settings.localPortMax = range[1].asInt();
    }
    return true;
}

int CWebrtcSigSvr::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
{
    if (!sock) return -1;
    SigSvrSettings settings;
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        settings = m_settings;
    }
    // Built from the copy, with m_mutex already released, so the session list takes its own mutex
    // without this one being held.
    auto* session = new CRtcSigSvrSession(sock, m_sessions, settings);
    if (!m_sessions->add(session, settings)) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], too many signalling sessions, connection refused\n",
                           static_cast<void*>(this));
        // The session's destructor is private, so a refused one is ended through close() and not
        // deleted here.
        session->close();
        return -1;
    }
    // Started only once listed, so a session that is already handling requests can be found by
    // closeAll().
    session->start();
    return 0;
}

// Tells the web server whether a connection's first bytes belong to signalling. "POST /w" matches
// as far as it goes and asks for more, while "GET /" is turned down at its first byte.
int CWebrtcSigSvr::probe(const char* bytes, int count)
{
    static constexpr char line[] = "POST /webrtc/";
    static constexpr size_t lineLen = sizeof line - 1;
    if (!bytes || count < 1) return WebApp::IWebApp::probeNotMine;
    const size_t n = static_cast<size_t>(count);
    // Compares only the bytes that have arrived, at most the 13 of the prefix, so a short read is
    // never overrun.
    if (std::memcmp(bytes, line, std::min(n, lineLen)) != 0) return WebApp::IWebApp::probeNotMine;
    if (n < lineLen) return WebApp::IWebApp::probeNeedMore;
    // Ours by its request line; handed over once the header is complete.
    const std::string_view text(bytes, n);
    return text.find("\r\n\r\n") == std::string_view::npos ? WebApp::IWebApp::probeNeedMore
                                                         : WebApp::IWebApp::probeMine;
}

int CWebrtcSigSvr::AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* bytes, int count)
{
    if (!sock || !bytes || count < 1) {
        FLUMEN_LOG(logError, "[%p], invalid parameter,len=%d\n", static_cast<void*>(this), count);
        return -1;
    }
    SigSvrSettings settings;
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        settings = m_settings;
    }
    auto* session = new CRtcSigSvrSession(sock, m_sessions, settings);
    if (!m_sessions->add(session, settings)) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], too many signalling sessions, connection refused\n",
                           static_cast<void*>(this));
        session->close();
        return -1;
    }
    // The bytes the web server has already read are passed on, as they can't be read from the
    // socket again; without them the request would lose its beginning.
    if (session->start(bytes, count) < 0) {
        FLUMEN_LOG(logWarn, "[%p], add new web connection failed, closs session.\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

void CWebrtcSigSvr::installPortSharing()
{
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        // The flag is tested and set under one lock, so repeated or simultaneous starts register
        // the callbacks once.
        if (m_portSharing) return;
        m_portSharing = true;
    }
    auto webApp = Component::getComponentInstance<WebApp::IWebApp>(Component::ClassID::local,
                                                                   Component::ServerInfo::none);
    if (!webApp) return;
    int r = webApp->SetPortReuseCallback(WebApp::IWebApp::NewConnectProc(&CWebrtcSigSvr::AddNewWebConnect, this),
                                         WebApp::IWebApp::ProbeProc(&CWebrtcSigSvr::probe));
    FLUMEN_LOG(logInfo, "[%p], signalling port sharing with the web server: %d\n", static_cast<void*>(this), r);
}

bool CWebrtcSigSvr::startListener(int sockType, int port, const Json::Value& options)
{
    if (port < 1 || port > 65535) {
        FLUMEN_LOG(logError, "[%p], port:%d out of range\n", static_cast<void*>(this), port);
        return false;
    }
    // Any earlier listener of this type goes first, which frees its port for a restart on the same
    // number. If the new one then fails, none of this type is left running.
    stopListener(sockType);
    CListenSvr* listener = CListenSvr::create();
    if (!listener) return false;
    if (listener->init(sockType, static_cast<uint16_t>(port), "::", "0.0.0.0", options) < 0 ||
        listener->start(AcceptProc(&CWebrtcSigSvr::addNewConnect, this), nullptr, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], start signalling listener on port %d failed\n", static_cast<void*>(this), port);
        listener->stop();
        return false;
    }
    // The pointer is stored only after a successful start, so localPort() and stopListener() never
    // see a half-started listener.
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    (sockType == Tessel::CSock::SOCK_TYPE_TCP ? m_plain : m_tls) = listener;
    FLUMEN_LOG(logInfo, "[%p], signalling server listens on port %d (type %d)\n", static_cast<void*>(this), port,
               sockType);
    return true;
}

void CWebrtcSigSvr::stopListener(int sockType)
{
    CListenSvr* listener;
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        // Swapping in null under the lock lets just one of several callers get the pointer. stop()
        // then runs unlocked, because addNewConnect needs the same mutex for each accepted
        // connection.
        listener = std::exchange(sockType == Tessel::CSock::SOCK_TYPE_TCP ? m_plain : m_tls, nullptr);
    }
    if (listener) listener->stop();
}

bool CWebrtcSigSvr::startSvr(int port)
{
    // Checked here as well as in startListener, so a bad port returns before port sharing is
    // installed.
    if (port < 1 || port > 65535) {
        FLUMEN_LOG(logError, "[%p], port:%d out of range\n", static_cast<void*>(this), port);
        return false;
    }
    installPortSharing();
    return startListener(Tessel::CSock::SOCK_TYPE_TCP, port, Json::Value());
}

bool CWebrtcSigSvr::startSSLSvr(int port, const Json::Value& config)
{
    return startListener(Tessel::CSock::SOCK_TYPE_SSL_ASYNC, port, config);
}

bool CWebrtcSigSvr::stopSvr(bool)
{
    // Listeners stop before the sessions are closed; the other way round, a connection accepted in
    // between would outlive closeAll(). The argument is ignored.
    stopListener(Tessel::CSock::SOCK_TYPE_TCP);
    stopListener(Tessel::CSock::SOCK_TYPE_SSL_ASYNC);
    m_sessions->closeAll();
    return true;
}

// Stops the plain listener and closes the sessions as well, not just the TLS side.
bool CWebrtcSigSvr::stopSSLSvr(bool force) { return stopSvr(force); }

int CWebrtcSigSvr::localPort()
{
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    Tessel::CSockAddrStorage addr;
    // Reports the plain listener only; 0 means that it isn't running or its address can't be read.
    if (!m_plain || m_plain->getLocalAddr(addr) < 0) return 0;
    return addr.GetPort();
}

} // namespace Ostrel::Flumen

void initFlumenWebRtcSigServerComponent()
{
    using namespace Ostrel::Flumen;
    // Static, so the factory is still there after this function returns.
    static CWebrtcSigSvr::CFactory factory;
    registerComponentStep("initFlumenWebRtcSigServerComponent", factory, IWebrtcSigSvr::IFactory::iid());
}
