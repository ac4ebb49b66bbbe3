// The private HTTP client's component: the exported interface's defaults,
// the facade that forwards to the engine, its factory and the start-up entry.
#include "Flumen/IHttpStreamClient.h"

#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "ReservedOperation.h"
#include "Util/LocalFactory.h"
#include "Util/EngineFacade.h"

#include <new>

namespace Ostrel::Flumen {

const char* IHttpStreamClient::IFactory::iid() { return "Flumen::HttpStreamClient"; }
IHttpStreamClient::IFactory::~IFactory() = default;
IHttpStreamClient::~IHttpStreamClient() = default;
IHttpClientEventParam::~IHttpClientEventParam() = default;
SwitchStreamEventParam::~SwitchStreamEventParam() = default;
IHttpClientEventResult::~IHttpClientEventResult() = default;

int IHttpStreamClient::init(const char*, long, Memory::TSharedPtr<Tessel::CSock>&, MsgProc, bool)
{
    return notImplemented();
}
int IHttpStreamClient::init(const char*, long, Tessel::CSock::SOCKET_TYPE, MsgProc, void*) { return notImplemented(); }
int IHttpStreamClient::setConfig(httpOxClientConfig, void*, int) { return notImplemented(); }
int IHttpStreamClient::getConfig(httpOxClientConfig, void*, int) { return notImplemented(); }
int IHttpStreamClient::close() { return notImplemented(); }
int IHttpStreamClient::pause() { return notImplemented(); }
int IHttpStreamClient::play(const httpOxRangeInfo&) { return notImplemented(); }
int IHttpStreamClient::getAuthsalt(const char**, void*) { return notImplemented(); }
int IHttpStreamClient::initStreamMode(const char*, int, int, unsigned int, void*) { return notImplemented(); }
int IHttpStreamClient::initSdp(bool, VideoEncodeInfo&, AudioEncodeInfo&, void*) { return notImplemented(); }
int IHttpStreamClient::initSdp(bool, AudioEncodeInfo&, void*) { return notImplemented(); }
int IHttpStreamClient::getMediaEncode(AudioEncodeInfo&, void*) { return notImplemented(); }
int IHttpStreamClient::enableMedia(unsigned int, const char*, void*) { return notImplemented(); }
int IHttpStreamClient::disableMedia(unsigned int, const char*, void*) { return notImplemented(); }
int IHttpStreamClient::put_frame(int, Corsa::CMediaFrame&, void*) { return notImplemented(); }
int IHttpStreamClient::getConnectInfo(httpOxConnectInfo&) { return notImplemented(); }
int IHttpStreamClient::getSdpInfo(std::string&) { return notImplemented(); }
int IHttpStreamClient::streamControl(const char*, void*) { return notImplemented(); }
int IHttpStreamClient::initExt(const char*, long, Memory::TSharedPtr<Tessel::CSock>&, void*, MsgProcExt, bool, void*)
{
    return notImplemented();
}
int IHttpStreamClient::initExt(const char*, long, Tessel::CSock::SOCKET_TYPE, void*, MsgProcExt, void*, void*)
{
    return notImplemented();
}
int IHttpStreamClient::getRtpStatInfo(int, Corsa::RtpStatistics&) { return notImplemented(); }
int IHttpStreamClient::getInfo(httpPrivateClientInfo, void*, int) { return notImplemented(); }
int IHttpStreamClient::initBackSdp(bool, VideoEncodeInfo&, AudioEncodeInfo&, void*) { return notImplemented(); }
int IHttpStreamClient::GetStatisticInfo(int&, uint64_t&, uint64_t&) { return notImplemented(); }
int IHttpStreamClient::getStreamVerifyInfo(StreamVerifyInfo*) { return notImplemented(); }
int IHttpStreamClient::setIFrame() { return notImplemented(); }
int IHttpStreamClient::announce(const Json::Value&) { return notImplemented(); }
int IHttpStreamClient::handleEvent(const IHttpClientEventParam&, IHttpClientEventResult*) { return notImplemented(); }

namespace {

constexpr int maxSdpMedia = 8;
constexpr int payloadNameLimit = 127;

class CHttpClientSession : public TEngineFacade<CHttpClientSessionImpl, IHttpStreamClient> {
public:
    CHttpClientSession() : TEngineFacade("CHttpClientSession", "m_impl invalid ")
    {
        FLUMEN_LOG(logDebug, "[%p],  create CHttpClientSession. \n", self());
    }

    ~CHttpClientSession() override
    {
        // Released without close: the engine would go on running with the
        // host's procedures, so it is closed here.
        if (m_impl) {
            FLUMEN_LOG(logError, "[%p], memory leak risk, please check close is called\n", self());
            closeEngine();
        }
    }

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CHttpStreamClient", 1, 0, 0, "$Rev$", __DATE__);
    }

    int init(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, MsgProc msgProc,
             bool flag) override
    {
        if (!startable())
            return -1;
        return m_impl->init(url, ownerId, sock, flag, msgProc);
    }
    int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, MsgProc msgProc,
             void* extra) override
    {
        if (!startable())
            return -1;
        return m_impl->init(url, ownerId, sockType, extra, msgProc);
    }
    int setConfig(httpOxClientConfig key, void* value, int len) override
    {
        if (!engine())
            return -1;
        return m_impl->setConfig(key, value, len);
    }
    int getConfig(httpOxClientConfig, void*, int) override
    {
        if (!engine())
            return -1;
        return 0;
    }
    int close() override { return closeOnce(); }
    int pause() override { return engine() ? m_impl->pause() : -1; }
    int play(const httpOxRangeInfo& range) override { return engine() ? m_impl->play(range) : -1; }
    int getAuthsalt(const char** salt, void*) override
    {
        if (!engine())
            return -1;
        if (!salt) {
            FLUMEN_LOG(logError, "[%p], args invalid \n", self());
            return -1;
        }
        return m_impl->getAuthsalt(salt);
    }
    int initStreamMode(const char* url, int mode, int type, unsigned int trackidFlags, void*) override
    {
        return engine() ? m_impl->initStreamMode(url, mode, type, trackidFlags) : -1;
    }
    int initSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio, void*) override
    {
        return engine() ? m_impl->initSdp(flag, video, audio) : -1;
    }
    int initSdp(bool flag, AudioEncodeInfo& talkAudio, void*) override
    {
        return engine() ? m_impl->initSdp(flag, talkAudio) : -1;
    }
    int getMediaEncode(AudioEncodeInfo& out, void*) override { return engine() ? m_impl->getMediaEncode(out) : -1; }
    int enableMedia(unsigned int flags, const char* url, void*) override
    {
        return engine() ? m_impl->enableMedia(flags, url) : -1;
    }
    int disableMedia(unsigned int flags, const char* url, void*) override
    {
        return engine() ? m_impl->disableMedia(flags, url) : -1;
    }
    int put_frame(int trackId, Corsa::CMediaFrame& frame, void*) override
    {
        return engine() ? m_impl->put_frame(trackId, frame) : -1;
    }
    int getConnectInfo(httpOxConnectInfo& info) override
    {
        if (!engine())
            return -1;
        m_impl->getConnectInfo(info);
        return 0;
    }
    int getSdpInfo(std::string& sdp) override;
    int streamControl(const char* url, void*) override { return engine() ? m_impl->streamControl(url) : -1; }
    int initExt(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, void* user,
                MsgProcExt msgProcExt, bool flag, void*) override
    {
        return startable() ? m_impl->initExt(url, ownerId, sock, flag, msgProcExt, user) : -1;
    }
    int initExt(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, void* user,
                MsgProcExt msgProcExt, void* extra, void* paasInfo) override
    {
        if (!startable())
            return -1;
        return m_impl->initExt(url, ownerId, sockType, extra, msgProcExt, user,
                               static_cast<const HttpOxPaasInfo*>(paasInfo));
    }
    int getRtpStatInfo(int mediaIndex, Corsa::RtpStatistics& stats) override
    {
        return engineOrNull() ? m_impl->getRtpStatInfo(mediaIndex, stats) : -1;
    }
    int getInfo(httpPrivateClientInfo key, void* value, int len) override
    {
        return engine() ? m_impl->getInfo(key, value, len) : -1;
    }
    int initBackSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio, void*) override
    {
        return engine() ? m_impl->initBackSdp(flag, video, audio) : -1;
    }
    int GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second) override
    {
        return engineOrNull() ? m_impl->GetStatisticInfo(kind, first, second) : -1;
    }
    int getStreamVerifyInfo(StreamVerifyInfo* info) override
    {
        if (!engine())
            return -1;
        if (!info) {
            FLUMEN_LOG(logError, "[%p], param invalid \n", self());
            return -1;
        }
        return m_impl->getStreamVerifyInfo(info) < 0 ? -1 : 0;
    }
    int setIFrame() override { return engineOrNull() ? m_impl->setIFrame() : -1; }
    int announce(const Json::Value& info) override { return engineOrNull() ? m_impl->announce(info) : -1; }
    int handleEvent(const IHttpClientEventParam& param, IHttpClientEventResult* result) override
    {
        return engineOrNull() ? m_impl->handleEvent(param, result) : -1;
    }

private:
    // A session whose encryption was asked for and could not be set up
    // never starts: its requests and media would go out in the clear.
    bool startable()
    {
        if (!engine())
            return false;
        if (!m_impl->encryptionBroken())
            return true;
        FLUMEN_LOG(logError, "[%p], encryption asked for is not set up, start refused\n", self());
        return false;
    }
    // The same check with the other wording some operations log.
    bool engineOrNull()
    {
        if (m_impl)
            return true;
        FLUMEN_LOG(logError, "[%p], m_impl is NULL\n", self());
        return false;
    }
};

int CHttpClientSession::getSdpInfo(std::string& sdp)
{
    std::string text;
    if (!m_impl || !m_impl->sdpParser() || m_impl->getSdpText(text) < 0) {
        FLUMEN_LOG(logError, "[%p], m_impl or m_sdp_parser invalid \n", self());
        return -1;
    }
    Corsa::CSdpParser parser;
    if (parser.attach(text.c_str(), static_cast<int>(text.size())) < 0) {
        FLUMEN_LOG(logError, "[%p], sdp parser attach faild!\n", self());
        return -1;
    }
    // Media the server marks as disabled are not the application's business.
    int index = 0;
    while (index < parser.getMediaTotal() && index < maxSdpMedia) {
        std::string name = parser.getPayloadName(index).substr(0, payloadNameLimit);
        if (name.find("disable") != std::string::npos)
            parser.deleteMedia(index);
        else
            ++index;
    }
    std::string result = parser.getStream();
    if (result.empty()) {
        FLUMEN_LOG(logError, "[%p], sdp is NULL!\n", self());
        return -1;
    }
    sdp = result;
    return 0;
}

using CHttpStreamClientFactory = TLocalFactory<IHttpStreamClient, CHttpClientSession>;

} // namespace

} // namespace Ostrel::Flumen

void initFlumenHttpStreamClientComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenHttpStreamClientComponent \n");
    static CHttpStreamClientFactory factory;
    Component::registerFactoryOnce(factory, IHttpStreamClient::IFactory::iid());
}
