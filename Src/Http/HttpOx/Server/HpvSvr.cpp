#include "Http/HttpOx/Server/HpvSvr.h"

#include "Component/Component.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Debug/ConsoleCmdParser.h"
#include "Debug/NetCmdParser.h"
#include "Manager/IConsole.h"
#include "Flumen/Debug/IDebugCmdParser.h"
#include "Flumen/Debug/INetDebuger.h"
#include "Flumen/ICapacitySet.h"
#include "FlumenLog.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSvrManager.h"
#include "Http/HttpOx/StreamSource/HttpLiveStreamSource.h"
#include "Http/HttpOx/StreamSource/HttpVodStreamSource.h"
#include "Http/Protocol/HttpUrlParser.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"
#include "Util/ListenSvr.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace Ostrel::Flumen {

namespace {

bool containsNoCase(std::string_view text, std::string_view needle)
{
    auto equal = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), equal) != text.end();
}

bool socketTypeServed(int type, bool componentCheck)
{
    switch (type) {
    case Tessel::CSock::SOCK_TYPE_TCP:
    case Tessel::CSock::SOCK_TYPE_SSL:
    case Tessel::CSock::SOCK_TYPE_UDT:
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
    case Tessel::CSock::SOCK_TYPE_QUIC: return true;
    case Tessel::CSock::SOCK_TYPE_KWRT: return componentCheck; // the component lets it through, the server part refuses it
    default: return false;
    }
}

} // namespace

// ---------------------------------------------------------------- listener part

CHttpOxSvrImpl::CHttpOxSvrImpl()
{
    m_hpvsvrmanager = new CHttpOxSvrManager(GetID());
    CHttpOxConfig& config = CHttpOxConfig::instance();
    HttpOxUrlProc url(&CHttpOxSvrImpl::UrlProc);
    config.setConfig(HttpOxSvrConfigUrlProc, &url, sizeof(url));
    Corsa::VodSourceCreateProc vod(&CHttpVodStreamSource::create);
    config.setConfig(HttpOxSvrConfigVodSourceProc, &vod, sizeof(vod));
    Corsa::LiveSourceCreateProc live(&CHttpLiveStreamSource::create);
    config.setConfig(HttpOxSvrConfigLiveSourceProc, &live, sizeof(live));
    FLUMEN_LOG(logInfo, "[%p], create CHttpPrivateSvrImpl \n", static_cast<void*>(this));
}

CHttpOxSvrImpl::~CHttpOxSvrImpl()
{
    {
        Fundus::CGuard guard(m_listenMutex);
        if (m_listenSvr != nullptr) {
            m_listenSvr->stop();
            m_listenSvr = nullptr;
        }
    }
    if (m_hpvsvrmanager != nullptr) {
        m_hpvsvrmanager->Close();
        m_hpvsvrmanager = nullptr;
    }
    FLUMEN_LOG(logInfo, "[%p], destory CHttpPrivateSvrImpl \n", static_cast<void*>(this));
}

bool CHttpOxSvrImpl::startSvr(int type, unsigned short port, const Json::Value& settings)
{
    if (m_hpvsvrmanager == nullptr) {
        FLUMEN_LOG(logError, "[%p], malloc CHttpPrivateSvrManager failed \n", static_cast<void*>(this));
        return false;
    }
    if (type != httpOxServerTcp && type != httpOxServerTls) {
        FLUMEN_LOG(logInfo, "[%p], startHttpPrivateServer No listen port success \n", static_cast<void*>(this));
        return true;
    }
    Fundus::CGuard guard(m_listenMutex);
    if (m_listenSvr != nullptr) {
        m_listenSvr->stop();
        m_listenSvr = nullptr;
        m_serverType = serverNone;
    }
    m_listenSvr = CListenSvr::create();
    if (m_listenSvr == nullptr) {
        FLUMEN_LOG(logError, "[%p], create listensvr failed\n", static_cast<void*>(this));
        return false;
    }
    const bool tls = type == httpOxServerTls;
    const Json::Value options = tls ? settings : Json::Value("");
    if (m_listenSvr->init(tls ? Tessel::CSock::SOCK_TYPE_SSL_ASYNC : Tessel::CSock::SOCK_TYPE_TCP, port, "::", "0.0.0.0",
                          options) < 0) {
        m_listenSvr->stop();
        m_listenSvr = nullptr;
        FLUMEN_LOG(logError, "[%p], init listen svr failed\n", static_cast<void*>(this));
        return false;
    }
    m_serverType = tls ? serverTls : serverPlain;
    const AcceptProc accept(static_cast<int (CHttpOxSvrImpl::*)(Memory::TSharedPtr<Tessel::CSock>&, const char*, int)>(
                                &CHttpOxSvrImpl::addNewConnect),
                            this);
    if (m_listenSvr->start(accept, nullptr, 0) < 0) {
        m_listenSvr->stop();
        m_listenSvr = nullptr;
        m_serverType = serverNone;
        FLUMEN_LOG(logError, "[%p], start listen svr failed\n", static_cast<void*>(this));
        return false;
    }
    return true;
}

bool CHttpOxSvrImpl::stopSvr(bool force)
{
    FLUMEN_LOG(logInfo, "[%p], stop httpprivatesvr force: %d \n", static_cast<void*>(this), force ? 1 : 0);
    {
        Fundus::CGuard guard(m_listenMutex);
        if (m_listenSvr != nullptr) {
            m_listenSvr->stop();
            m_listenSvr = nullptr;
        }
        m_serverType = serverNone;
    }
    if (m_hpvsvrmanager == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_httpoxsvrmanager is null \n", static_cast<void*>(this));
        return false;
    }
    m_hpvsvrmanager->stop(force);
    FLUMEN_LOG(logInfo, "[%p], stopSvr success \n", static_cast<void*>(this));
    return true;
}

uint32_t CHttpOxSvrImpl::serverType()
{
    Fundus::CGuard guard(m_listenMutex);
    return m_serverType;
}

unsigned short CHttpOxSvrImpl::listenPort()
{
    Fundus::CGuard guard(m_listenMutex);
    Tessel::CSockAddrStorage addr;
    if (m_listenSvr == nullptr || m_listenSvr->getLocalAddr(addr) < 0) {
        return 0;
    }
    return addr.GetPort();
}

bool CHttpOxSvrImpl::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len,
                                   AddOxSessionOption* option)
{
    if (!sock || sock->GetHandle() < 0 || !socketTypeServed(sock->GetType(), false)) {
        FLUMEN_LOG(logError, "[%p], addNewConnect failed! \n", static_cast<void*>(this));
        return false;
    }
    if (m_hpvsvrmanager == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_session_manager invalid! \n", static_cast<void*>(this));
        return false;
    }
    // A running TLS listener makes every handed-over stream require
    // protection; nothing here lifts a requirement the caller set.
    if (option != nullptr && serverType() == serverTls) {
        option->mustProtect = 1;
    }
    HttpOxSvrConfig config = CHttpOxConfig::instance().copySvrConfig();
    return m_hpvsvrmanager->addNewConnect(sock, &config, buf, len, option);
}

int CHttpOxSvrImpl::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
{
    if (m_hpvsvrmanager == nullptr) {
        FLUMEN_LOG(logError, "[%p], hpv svr manager invalid\n", static_cast<void*>(this));
        return -1;
    }
    HttpOxSvrConfig config = CHttpOxConfig::instance().copySvrConfig();
    return m_hpvsvrmanager->addNewConnect(sock, config);
}

int CHttpOxSvrImpl::UrlProc(const HttpOxUrlRequest& request, std::string&, HttpOxUrlProcInfo& info)
{
    CHttpUrlParser parser(info.urlMode == HpvUrlStyle::media ? HttpUrlDialect::media : HttpUrlDialect::liveVod);
    if (parser.parseUrl(request.url.c_str()) != 0) {
        FLUMEN_LOG(logInfo, "parseUrl faild \n");
        return -1;
    }
    HttpUrlInfo parsed;
    parser.getUrlInfo(parsed);
    if (parsed.urlType >= HttpUrlType::live && parsed.urlType <= HttpUrlType::download) {
        info.urlType = parsed.urlType;
    }
    if (parsed.packetType == HttpPacketType::privateFrame) {
        info.packing = HttpOxPacking::privateFrames;
    } else if (parsed.packetType == HttpPacketType::rtp) {
        info.packing = HttpOxPacking::rtp;
    }
    if (parsed.channel >= 0) info.channel = parsed.channel;
    if (parsed.subtype >= 0) info.subtype = parsed.subtype;
    if (parsed.level > 0) info.level = parsed.level;
    info.sourceId = parsed.sourceId;
    info.encryptType = parsed.encryptType;
    info.method = parsed.method;
    info.playbackType = parsed.vod.playbackType;
    info.filePath = parsed.vod.filePath;
    info.startTime = parsed.vod.startTime;
    info.endTime = parsed.vod.endTime;
    info.trackIdFlags = parsed.trackIdFlags;
    info.traceLevel = parsed.traceLevel;
    info.adaptStreamInfo = parsed.adaptStreamInfo;
    info.streamStrategy = parsed.streamStrategy;
    info.transType = parsed.transType;
    if (info.talkType != nullptr) {
        info.talkType->talkType = parsed.talkType;
        info.talkType->resetResolution = parsed.resetResolution;
    }
    return 0;
}

int CHttpOxSvrImpl::handle_close(Tessel::CNetHandler*)
{
    {
        Fundus::CGuard guard(m_listenMutex);
        if (m_listenSvr != nullptr) {
            m_listenSvr->stop();
            m_listenSvr = nullptr;
        }
        m_serverType = serverNone;
    }
    delete this;
    return 0;
}

// ---------------------------------------------------------------- component

namespace {

int onConsole(int argc, char**)
{
    auto console =
        Component::getComponentInstance<Manager::IConsole>(Component::ClassID::local, Component::ServerInfo::none);
    if (console.empty()) {
        FLUMEN_LOG(logInfo, "[%p], CHttpPrivateSvr::consolePtr is NULL!\n", static_cast<void*>(&CHttpOxSvr::instance()));
        return 0;
    }
    CConsoleCmdParser parser(console);
    CHttpOxSvr::instance().DebugHttpPrivate(&parser, argc, true);
    return 0;
}

int onRemoteConsole(int argc, char** argv)
{
    CNetCmdParser parser(argc, argv);
    CHttpOxSvr::instance().DebugHttpPrivate(&parser, argc, false);
    return 0;
}

} // namespace

CHttpOxSvr& CHttpOxSvr::instance()
{
    static CHttpOxSvr server;
    return server;
}

CHttpOxSvr::CHttpOxSvr()
{
    m_impl = new CHttpOxSvrImpl();
    Corsa::CTransportStrategy::globalInit(8, 1, 0, 5);
    FLUMEN_LOG(logInfo, "[%p], create CHttpPrivateSvr\n", static_cast<void*>(this));
    auto console =
        Component::getComponentInstance<Manager::IConsole>(Component::ClassID::local, Component::ServerInfo::none);
    if (!console.empty()) {
        console->registerCmd(Manager::IConsole::CmdProc(&onConsole), "httpox", "httpox operate!");
    }
    auto debuger =
        Component::getComponentInstance<INetDebuger>(Component::ClassID::local, Component::ServerInfo::none);
    if (!debuger.empty()) {
        debuger->registerCmd(INetDebuger::CmdProc(&onRemoteConsole), "httpox", "httpox operate!");
    }
    CHttpOxConfig::instance().initConfig();
}

CHttpOxSvr::~CHttpOxSvr()
{
    Corsa::CTransportStrategy::globalDeInit();
    FLUMEN_LOG(logInfo, "[%p], destory CHttpPrivateSvr \n", static_cast<void*>(this));
    // The listener part lives on its reactor handler to the end of the
    // process; the reactor may already be gone here.
    m_impl = nullptr;
}

void CHttpOxSvr::destroy() {}

Fundus::CVersion CHttpOxSvr::getVersion() { return Fundus::CVersion("CHttpOxSvr", 1, 0, 0, "$Rev: 0 $", __DATE__); }

const char* CHttpOxSvr::CHttpOxSvrFactory::getClassID() { return "Local"; }

Component::IUnknown* CHttpOxSvr::CHttpOxSvrFactory::create() { return &CHttpOxSvr::instance(); }

bool CHttpOxSvr::startSvr(unsigned short port) { return startServer(httpOxServerTcp, port, Json::Value()); }

bool CHttpOxSvr::startServer(httpOxServerType type, unsigned short port, Json::Value settings)
{
    if (m_impl == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_impl is null \n", static_cast<void*>(this));
        return false;
    }
    return m_impl->startSvr(type, port, settings);
}

bool CHttpOxSvr::stopSvr(bool force)
{
    if (m_impl == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_impl is null \n", static_cast<void*>(this));
        return false;
    }
    m_impl->stopSvr(force);
    return true;
}

bool CHttpOxSvr::setConfig(httpOxServerConfig id, void* value, int len)
{
    return CHttpOxConfig::instance().setConfig(id, value, len);
}

bool CHttpOxSvr::getConfig(httpOxServerConfig id, void* value) { return CHttpOxConfig::instance().getConfig(id, value); }

bool CHttpOxSvr::addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len,
                               AddOxSessionOption* option)
{
    if (!sock || sock->GetHandle() <= 0) {
        FLUMEN_LOG(logError, "[%p], AddNewConnect args Failed! sockptr:%p \n", static_cast<void*>(this),
                   static_cast<void*>(sock.get()));
        return false;
    }
    if (!socketTypeServed(sock->GetType(), true) || m_impl == nullptr) {
        FLUMEN_LOG(logError, "[%p], addNewConnect Failed!, streamtype:%d \n", static_cast<void*>(this),
                   static_cast<int>(sock->GetType()));
        return false;
    }
    return m_impl->addNewConnect(sock, buf, len, option);
}

bool CHttpOxSvr::checkRequest(const char* buf, int len, bool mediaStyle)
{
    if (buf == nullptr || len < 1) {
        FLUMEN_LOG(logError, "[%p], invalid parameter, buf:%p, len=%d \n", static_cast<const void*>(&instance()),
                   static_cast<const void*>(buf), len);
        return false;
    }
    const std::string_view text(buf, strnlen(buf, static_cast<size_t>(len)));
    if (containsNoCase(text, "httpprivateoverwebsocket")) {
        return true;
    }
    static const char* const plainMarkers[] = {".xav", ".rtpxav"};
    static const char* const mediaMarkers[] = {"Packtype=1", "Packtype=0"};
    // A web page's preflight names the same paths.
    static const char* const plainPaths[] = {"GET /live",  "POST /live",    "GET /vod",      "POST /vod",
                                             "PLAY /live", "PLAY /vod",     "ANNOUNCE /live", "ANNOUNCE /vod",
                                             "OPTIONS /live", "OPTIONS /vod"};
    static const char* const mediaPaths[] = {"GET /media/",  "POST /media/",    "GET /media/vod",    "POST /media/vod",
                                             "PLAY /media/", "PLAY /media/vod", "ANNOUNCE /media/", "ANNOUNCE /media/vod",
                                             "OPTIONS /media/", "OPTIONS /media/vod"};
    const auto& markers = mediaStyle ? mediaMarkers : plainMarkers;
    if (std::none_of(std::begin(markers), std::end(markers),
                     [&](const char* marker) { return containsNoCase(text, marker); })) {
        return false;
    }
    const auto& paths = mediaStyle ? mediaPaths : plainPaths;
    return std::any_of(std::begin(paths), std::end(paths), [&](const char* path) { return containsNoCase(text, path); });
}

bool CHttpOxSvr::isHttpPrivateRequest(const char* buf, int len)
{
    int mode = m_urlMode.load();
    if (mode == HpvUrlStyle::unread) {
        mode = HpvUrlStyle::standard;
        auto caps =
            Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
        Json::Value document;
        if (!caps.empty() && caps->getConfigCaps(document) && document.isObject() &&
            document.isMember("commonSet") && document["commonSet"].isObject() &&
            document["commonSet"]["protocolStyle"].isString()) {
            const std::string style = document["commonSet"]["protocolStyle"].asString();
            mode = HpvUrlStyle::of(style);
        }
        m_urlMode.store(mode);
        FLUMEN_LOG(logInfo, "[%p], set urlMode:%d\n", static_cast<void*>(this), mode);
    }
    if (mode == HpvUrlStyle::media) return checkRequest(buf, len, true);
    if (mode == HpvUrlStyle::mediaRaw) return checkRequest(buf, len, true) || checkRequest(buf, len, false);
    return checkRequest(buf, len, false);
}

bool CHttpOxSvr::stopSession(httpStopType type, void* value, int len)
{
    if (m_impl == nullptr || m_impl->manager() == nullptr) {
        FLUMEN_LOG(logError, "[%p], stopSession fail, m_impl is null or m_httpoxsvrmanager is null \n",
                   static_cast<void*>(this));
        return false;
    }
    FLUMEN_LOG(logInfo, "[%p], stopSession start\n", static_cast<void*>(this));
    return m_impl->manager()->stopSession(type, value, len);
}

int CHttpOxSvr::getStatisticInfo(Json::Value& out)
{
    if (m_impl == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_impl is null \n", static_cast<void*>(this));
        return -1;
    }
    if (m_impl->manager() == nullptr) {
        FLUMEN_LOG(logError, "[%p], hpv svr manager invalid\n", static_cast<void*>(this));
        return -1;
    }
    return m_impl->manager()->getStatisticInfo(out, false);
}

int CHttpOxSvr::getStatisticInfoDetail(Json::Value& out)
{
    if (m_impl == nullptr) {
        FLUMEN_LOG(logError, "[%p], m_impl is null \n", static_cast<void*>(this));
        return -1;
    }
    if (m_impl->manager() == nullptr) {
        FLUMEN_LOG(logError, "[%p], hpv svr manager invalid\n", static_cast<void*>(this));
        return -1;
    }
    return m_impl->manager()->getStatisticInfo(out, true);
}

} // namespace Ostrel::Flumen
