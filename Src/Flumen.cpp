/*
 * Offers the streaming servers as one component object and forwards nearly all work to the shared
 * rtspService(). On construction it registers versions and, if a web application component exists,
 * lets that component pass on connections that arrive on its port. The methods check arguments,
 * translate result codes and test that a listener exists before acting on it. Settings for the TLS
 * server are read from JSON into an SslSvrConfig before the start call. The object itself keeps no
 * session state in the code here.
 */
#include "Flumen.h"

#include "Component/Component.h"
#include "Corsa/Version.h"
#include "FlumenLog.h"
#include "RtspService.h"
#include "Version.h"
#include "WebApp/IWebApp.h"
#include "Util/LogRedact.h"

#include <cstdint>

namespace Ostrel::Flumen {

const char* CFlumen::CFactory::getClassID() { return Component::localClassId; }
// Hands out the one shared instance instead of a new object, so callers must not delete what they
// get.
Component::IUnknown* CFlumen::CFactory::create() { return &CFlumen::instance(); }

CFlumen& CFlumen::instance()
{
    // Constructed on the first call; the language makes that initialisation thread-safe.
    static CFlumen flumen;
    return flumen;
}

CFlumen::CFlumen()
{
    Corsa::RegisterCorsaVersion();
    RegisterFlumenVersion();
    installPortSharing();
    rtspService();
}

CFlumen::~CFlumen() = default;

// The web application is optional: without it no callbacks are installed and construction carries
// on. A refused registration is not fatal either, as its result is only logged.
void CFlumen::installPortSharing()
{
    auto webApp = Component::getComponentInstance<WebApp::IWebApp>(Component::ClassID::local,
                                                                   Component::ServerInfo::none);
    if (!webApp) {
        return;
    }
    // Both callbacks keep a pointer to this object, which works because the instance is a static
    // that lives until the program exits.
    WebApp::IWebApp::NewConnectProc newConnect(&CFlumen::AddNewWebConnect, this);
    // The probe looks at the first bytes of a connection to tell whether they are an RTSP request;
    // newConnect then takes over the socket.
    WebApp::IWebApp::ProbeProc probe(&IFlumen::IsRtspRequest, static_cast<IFlumen*>(this));
    const int result = webApp->SetPortReuseCallback(newConnect, probe);
    FLUMEN_LOG(logInfo, "[%p], CFlumen SetPortReuseCallback WebAppNewPortReuseCallBack ret :%d.\n",
               static_cast<void*>(this), result);
}

Fundus::CVersion CFlumen::getVersion() { return Fundus::CVersion("Flumen", 1, 0, 0, "", "Mar 10 2026"); }

// Receives connections from the web application. They carry no session option, hence the nullptr.
int CFlumen::AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length)
{
    FLUMEN_LOG(logInfo, "[%p], CFlumen::webapp AddNewWebConnect!\n", static_cast<void*>(this));
    if (!socket) {
        FLUMEN_LOG(logError, "[%p], new Sock is NULL!\n", static_cast<void*>(this));
        return -1;
    }
    return rtspService().addNewConnect(socket, data, length, nullptr);
}

int CFlumen::StartSvr(int port)
{
    FLUMEN_LOG(logInfo, "[%p], CFlumen StartSvr. defalut port = %d.\n", static_cast<void*>(this), port);
    // Any non-zero service result is reduced to -1, so callers cannot tell the causes apart.
    return rtspService().startRtspSvr(port) == 0 ? 0 : -1;
}

// The last parameter is unnamed and has no effect.
int CFlumen::AddUrlAlias(int channel, int subtype, const char* url, long)
{
    if (channel < 0 || subtype < 0 || url == nullptr) {
        FLUMEN_LOG(logError, "[%p], Invalid paramter\n", static_cast<void*>(this));
        return -1;
    }
    return rtspService().addUrlAlias(channel, subtype, url);
}

int CFlumen::IsRtspRequest(const char* data, int length) { return rtspService().isRtspRequest(data, length); }

int CFlumen::AddNewConnect(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length,
                           Corsa::AddSessionOption* option)
{
    return rtspService().addNewConnect(socket, data, length, option);
}

// Of the reuse option only originKind is carried over; the other fields of added keep their
// defaults. A null option is passed on as null rather than as a default record.
int CFlumen::AddNewConnect(int socketHandle, const char* data, int length, Corsa::ReuseSessionOption* option)
{
    if (option == nullptr) {
        return rtspService().addNewConnect(socketHandle, data, length, nullptr);
    }
    Corsa::AddSessionOption added;
    added.originKind = option->originKind;
    return rtspService().addNewConnect(socketHandle, data, length, &added);
}

int CFlumen::AddNewConnect(int socketHandle, const char* data, int length)
{
    return rtspService().addNewConnect(socketHandle, data, length, nullptr);
}

// The cast below relies on cstream_socket_type and Listener using the same numbers, so the two
// enums must change together. A type outside the range, or one whose listener does not exist,
// gives -1.
int CFlumen::statistics(cstream_socket_type type, Json::Value& out, bool detail)
{
    if (type < cstreamSocketRtsp || type > cstreamSocketUdt) {
        return -1;
    }
    const auto listener = static_cast<IRtspService::Listener>(type);
    IRtspService& service = rtspService();
    return service.hasListener(listener) ? service.statistics(listener, out, detail) : -1;
}

int CFlumen::GetStatisticInfo(cstream_socket_type type, Json::Value& out) { return statistics(type, out, false); }

int CFlumen::GetStatisticInfoDetail(cstream_socket_type type, Json::Value& out)
{
    return statistics(type, out, true);
}

int CFlumen::GetStatisticInfo(Json::Value& out) { return statistics(cstreamSocketRtsp, out, false); }

// The service reports success as 0, which becomes true here; getConfig does the same.
bool CFlumen::setConfig(Corsa::rtsp_svr_config_t id, void* record)
{
    return rtspService().setConfig(id, record) == 0;
}

int CFlumen::SetFrameStatParm(int, char**) { return 0; }

bool CFlumen::getConfig(Corsa::rtsp_svr_config_t id, void* record)
{
    return rtspService().getConfig(id, record) == 0;
}

// Returns 0 in every case and does not ask the service to wait; StopSvrEx lets the caller choose
// that.
int CFlumen::StopSvr(bool force)
{
    StopSvrEx(force, false);
    return 0;
}

// Takes over only members that are present with the expected type; the others keep what out
// already held, so the defaults are those of SslSvrConfig. A port given as the string "322" is
// skipped, for example. False means that there is no Ssl object; an empty one still gives true.
bool readSslSvrConfig(const Json::Value& config, SslSvrConfig& out)
{
    if (!config.isObject() || !config.isMember("Ssl") || !config["Ssl"].isObject()) {
        return false;
    }
    const Json::Value& ssl = config["Ssl"];
    auto text = [&ssl](const char* key, std::string& field) {
        if (ssl.isMember(key) && ssl[key].isString()) {
            field = ssl[key].asString();
        }
    };
    // Paths that belong together are taken as a pair or not at all, so a configured certificate is
    // never combined with a key path left from the defaults.
    auto bothTexts = [&ssl](const char* a, const char* b) {
        return ssl.isMember(a) && ssl[a].isString() && ssl.isMember(b) && ssl[b].isString();
    };
    if (ssl.isMember("Listen") && ssl["Listen"].isInt()) {
        out.listenPort = ssl["Listen"].asInt();
    }
    text("PemPath", out.pemPath);
    if (bothTexts("CacertPath", "PrivkeyPath")) {
        out.cacertPath = ssl["CacertPath"].asString();
        out.privkeyPath = ssl["PrivkeyPath"].asString();
    }
    if (bothTexts("CertPath", "KeyPath")) {
        out.certPath = ssl["CertPath"].asString();
        out.keyPath = ssl["KeyPath"].asString();
    }
    text("KeyPwd", out.keyPwd);
    text("KeyAlgorithm", out.keyAlgorithm);
    // The unsigned cast lets one comparison reject negative values too: -1 becomes the largest
    // unsigned value and fails the test against 2.
    if (ssl.isMember("SessionReuse") && ssl["SessionReuse"].isInt() &&
        static_cast<unsigned>(ssl["SessionReuse"].asInt()) <= 2u) {
        out.sessionReuse = ssl["SessionReuse"].asInt();
    }
    text("CiphersRule", out.ciphersRule);
    text("ProtocolsBan", out.protocolsBan);
    if (ssl.isMember("RequestTimeOut") && ssl["RequestTimeOut"].isInt()) {
        const int timeout = ssl["RequestTimeOut"].asInt();
        // Values out of range are ignored, not clamped: 0 or 61 leaves the previous timeout in
        // place.
        if (timeout >= 1 && timeout <= 60) {
            out.requestTimeOut = timeout;
        }
    }
    return true;
}

bool CFlumen::StartSSLSvr(const Json::Value& config)
{
    SslSvrConfig ssl;
    if (!readSslSvrConfig(config, ssl)) {
        FLUMEN_LOG(logWarn, "[%p], config is invalid\n", static_cast<void*>(this));
        return false;
    }
    // Only a negative result counts as failure here, whereas the overload that takes a path
    // accepts nothing but 0.
    if (rtspService().startSslSvr(ssl) < 0) {
        FLUMEN_LOG(logError, "[%p], StartSSLSvr failed \n", static_cast<void*>(this));
        return false;
    }
    return true;
}

// Fills in just the PEM path and the port; everything else stays at the SslSvrConfig defaults.
int CFlumen::StartSSLSvr(char* pemPath, int port)
{
    if (pemPath == nullptr) {
        FLUMEN_LOG(logError, "[%p], StartSSLSvr failed \n", static_cast<void*>(this));
        return -1;
    }
    SslSvrConfig ssl;
    ssl.pemPath = pemPath;
    ssl.listenPort = port;
    return rtspService().startSslSvr(ssl) == 0 ? 0 : -1;
}

// Stopping a server that is not running is no error: the result is true with or without a
// listener.
bool CFlumen::StopSSLSvr(bool force)
{
    IRtspService& service = rtspService();
    if (service.hasListener(IRtspService::listenerTls)) {
        FLUMEN_LOG(logInfo, "[%p], ssl rtsp svr will stop, force:%d \n", service.logAddress(), force);
        service.stopListener(IRtspService::listenerTls, force, false);
    }
    return true;
}

// Accepts only stopById and passes the id on as StopSessionEx expects it, by address and size. The
// key is a local, so it is valid only during that call.
bool CFlumen::StopSession(int type, long sessionId, void*)
{
    if (type != stopById) {
        FLUMEN_LOG(logError, "[%p], invalid args, type:%d \n", static_cast<void*>(this), type);
        return false;
    }
    int32_t key = static_cast<int32_t>(sessionId);
    return StopSessionEx(stopById, &key, static_cast<int>(sizeof(key)));
}

// sourceId is read as a C string, and out must point to an int. The count is stored before it is
// tested, so a negative value also reaches out when the result is false.
bool CFlumen::GetStaticInfo(Corsa::rtsp_static_config_t type, void* sourceId, void* out)
{
    if (type != Corsa::RtspStaticConfigDataSrcRef || sourceId == nullptr || out == nullptr) {
        return false;
    }
    const char* source = static_cast<const char*>(sourceId);
    const int references = rtspService().dataSourceReferences(source);
    *static_cast<int*>(out) = references;
    if (references < 0) {
        FLUMEN_LOG(logError, "GetDataSrcRef failed, sourceid:%s \n", redactUrlForLog(source).c_str());
        return false;
    }
    return true;
}

bool CFlumen::StopSvrEx(bool force, bool wait)
{
    rtspService().stopRtspSvr(force, wait);
    return true;
}

// Goes through all four listeners without stopping at the first hit, so sessions matching the key
// on several of them are all asked to stop. The result is true if at least one listener reported
// success.
bool CFlumen::StopSessionEx(int type, void* key, int keyLength)
{
    IRtspService& service = rtspService();
    bool stopped = false;
    for (auto listener : {IRtspService::listenerRtsp, IRtspService::listenerTls, IRtspService::listenerUdt,
                          IRtspService::listenerQuic}) {
        if (service.hasListener(listener) && service.stopSessions(listener, type, key, keyLength)) {
            stopped = true;
        }
    }
    return stopped;
}

bool CFlumen::StartOxtsSvr(int port) { return rtspService().startOxtsSvr(port); }

// The server behind this name is the UDT listener, so the stop goes to listenerUdt. As with TLS, a
// missing listener still gives true.
bool CFlumen::StopOxtsSvr(bool force)
{
    IRtspService& service = rtspService();
    if (service.hasListener(IRtspService::listenerUdt)) {
        FLUMEN_LOG(logInfo, "[%p], udt svr will stop, force:%d \n", service.logAddress(), force);
        service.stopListener(IRtspService::listenerUdt, force, false);
    }
    return true;
}

bool CFlumen::StartQuicSvr(int port, const Json::Value& config) { return rtspService().startQuicSvr(port, config); }

bool CFlumen::StopQuicSvr(bool force)
{
    IRtspService& service = rtspService();
    if (service.hasListener(IRtspService::listenerQuic)) {
        FLUMEN_LOG(logInfo, "[%p], quic svr will stop, force:%d \n", service.logAddress(), force);
        service.stopListener(IRtspService::listenerQuic, force, false);
    }
    return true;
}

// Reaches sessions of the RTSP and TLS listeners only; those on UDT and QUIC are not updated. The
// result is true even if nothing matched, so it does not confirm a change.
bool CFlumen::UpdateSession(const Json::Value& match, const Json::Value& update)
{
    IRtspService& service = rtspService();
    if (service.hasListener(IRtspService::listenerRtsp)) {
        service.updateSession(IRtspService::listenerRtsp, match, update);
    }
    if (service.hasListener(IRtspService::listenerTls)) {
        service.updateSession(IRtspService::listenerTls, match, update);
    }
    return true;
}

} // namespace Ostrel::Flumen
