// setConfig and getInfo of the engine: the configuration keys and run-time information.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "AuthCenter/AuthModuleClient.h"
#include "FlumenLog.h"
#include "Util/SessionTracer.h"

#include "Component/Component.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

constexpr int anyLength = -1;
constexpr int firstKey = HttpoxclientConfigServerInfo;
constexpr int lastKey = HttpoxclientConfigStreamAdapt;
constexpr size_t maxExtraPaths = 2;
constexpr uint32_t packetTypeRtpSelector = 1;

// Trace levels of key 16.
namespace TraceLevel {
inline constexpr uint32_t normal = 1;
inline constexpr uint32_t debug = 2;
} // namespace TraceLevel

// The exact length each key takes (anyLength: the set-up checks it).
int expectedLength(int key)
{
    switch (key) {
    case HttpoxclientConfigServerInfo:
        return sizeof(HttpOxServerInfo);
    case HttpoxclientConfigAuthorization:
        return sizeof(HttpOxAuthorization);
    case HttpoxclientConfigDataProc:
        return sizeof(HttpOxDataProc);
    case HttpoxclientConfigPacketType:
    case HttpoxclientConfigKeepAliveInterval:
    case HttpoxclientConfigRecvBuffer:
    case HttpoxclientConfigSendBuffer:
    case HttpoxclientConfigTraceLevel:
    case HttpoxclientConfigStreamTimeout:
        return sizeof(int32_t);
    case HttpoxclientConfigUsePrivateMethod:
    case HttpoxclientConfigSendBlock:
    case HttpoxclientConfigRecvMediaOption:
    case HttpoxclientConfigRealTimeRecv:
    case HttpoxclientConfigPaasPushMode:
    case HttpoxclientConfigSessionTracerEnable:
    case HttpoxclientConfigFlowEnable:
    case HttpoxclientConfigCrossFileEnable:
    case HttpoxclientConfigStreamVerifyEnable:
        return 1;
    case HttpoxclientConfigAppendHeader:
    case HttpoxclientConfigPaasHeader:
        return sizeof(HttpOxHeader);
    case HttpoxclientConfigPlayParam:
        return sizeof(httpOxRangeInfo);
    case HttpoxclientConfigStreamInfo:
        return sizeof(HttpOxStreamInfo);
    case HttpoxclientConfigZLVEncrypt:
        return httpClientZlvRecordSize;
    case HttpoxclientConfigOXEncrypt3:
        return httpClientOxEncrypt3RecordSize;
    case HttpoxclientConfigOXEncrypt4:
        return httpClientOxEncrypt4RecordSize;
    case HttpoxclientConfigTransportStrategy:
        return sizeof(HttpOxTransportStrategy);
    case HttpoxclientConfigRecvPolicy:
        return sizeof(HttpOxRecvPolicy);
    case HttpoxclientConfigExtraPath:
        return sizeof(HttpOxExtraPath);
    case HttpoxclientConfigTransformatParam:
        return sizeof(HttpOxTransformatParam);
    case HttpoxclientConfigDataProcExt:
        return sizeof(HttpOxDataProcExt);
    case HttpoxclientConfigStreamAdapt:
        return sizeof(StreamAdaptorConfig);
    default:
        return anyLength;
    }
}

bool byteOf(const void* value)
{
    return *static_cast<const uint8_t*>(value) != 0;
}

int32_t intOf(const void* value)
{
    int32_t number = 0;
    memcpy(&number, value, sizeof number);
    return number;
}

void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace

int CHttpClientSessionImpl::setConfig(int key, void* value, int len)
{
    void* self = static_cast<void*>(this);
    if (!value) {
        FLUMEN_LOG(logError, "[%p], args invalid, value:%p \n", self, value);
        return -1;
    }
    if (key < firstKey || key > lastKey) {
        FLUMEN_LOG(logError, "[%p], invalid config:%d\n", self, key);
        return -1;
    }
    if (key == HttpoxclientConfigDataProcExt)
        FLUMEN_LOG(logInfo, "[%p], set config HttpoxclientConfigDataProcExt!\n", self);
    if (key == HttpoxclientConfigStreamAdapt)
        FLUMEN_LOG(logInfo, "[%p], set config HttpoxclientConfigStreamAdapt!\n", self);
    const int expected = expectedLength(key);
    if (expected != anyLength && len != expected) {
        FLUMEN_LOG(logError, "[%p], config:%d invalid len:%d, need %d bytes\n", self, key, len, expected);
        return -1;
    }

    switch (key) {
    case HttpoxclientConfigServerInfo: {
        const auto* server = static_cast<const HttpOxServerInfo*>(value);
        if (server->ip.empty() || server->port == 0) {
            FLUMEN_LOG(logError, "[%p], host info ip empty or port is not vaild.\n", self);
            return -1;
        }
        m_serverIp = server->ip;
        m_serverPort = server->port;
        return 0;
    }
    case HttpoxclientConfigAuthorization:
        return configAuthorization(*static_cast<const HttpOxAuthorization*>(value));
    case HttpoxclientConfigDataProc: {
        const auto* proc = static_cast<const HttpOxDataProc*>(value);
        if (proc->dstPacketType != 0) {
            FLUMEN_LOG(logError, "[%p], invalid dstPacketType %d \n", self, static_cast<int>(proc->dstPacketType));
            return -1;
        }
        m_dataProc.dstPacketType = 0;
        m_dataProc.proc = proc->proc;
        return 0;
    }
    case HttpoxclientConfigPacketType: {
        uint32_t type = static_cast<uint32_t>(intOf(value));
        if (type > packetTypeRtpSelector) {
            FLUMEN_LOG(logError, "[%p], invalid packet type %d\n", self, static_cast<int>(type));
            return -1;
        }
        m_packetType = type == packetTypeRtpSelector ? HttpClientPacking::rtp : HttpClientPacking::privateFrame;
        return 0;
    }
    case HttpoxclientConfigKeepAliveInterval: {
        int32_t interval = intOf(value);
        if (interval < 1) {
            FLUMEN_LOG(logError, "[%p], invalid aliveInterval:%d \n", self, interval);
            return -1;
        }
        m_keepAliveInterval = interval;
        return 0;
    }
    case HttpoxclientConfigRecvBuffer:
    case HttpoxclientConfigSendBuffer: {
        int32_t size = intOf(value);
        if (size < 1) {
            FLUMEN_LOG(logError, "[%p], invalid socket buffer size:%d \n", self, size);
            return -1;
        }
        (key == HttpoxclientConfigRecvBuffer ? m_recvBufSize : m_sendBufSize) = size;
        return 0;
    }
    case HttpoxclientConfigUsePrivateMethod:
        m_usePrivateMethod = byteOf(value);
        return 0;
    case HttpoxclientConfigAppendHeader:
    case HttpoxclientConfigPaasHeader: {
        const auto* header = static_cast<const HttpOxHeader*>(value);
        if (header->name.empty() || header->value.empty()) {
            if (key == HttpoxclientConfigAppendHeader)
                FLUMEN_LOG(logError, "[%p], Append HttpHeaherConfig name or value is null.\n", self);
            else
                FLUMEN_LOG(logError, "[%p], Append Paas Http Header Config name or value is null.\n", self);
            return -1;
        }
        // The first value stored under a name stays.
        (key == HttpoxclientConfigAppendHeader ? m_extraHeaders : m_paasHeaders)
            .insert({header->name, header->value});
        return 0;
    }
    case HttpoxclientConfigPlayParam:
        m_playParam = *static_cast<const httpOxRangeInfo*>(value);
        return 0;
    case HttpoxclientConfigStreamInfo:
        return configStreamInfo(*static_cast<const HttpOxStreamInfo*>(value));
    case HttpoxclientConfigZLVEncrypt:
        return initStreamModifier(streamModifierZlv, "encrypt=2", value, len);
    case HttpoxclientConfigOXEncrypt3:
        return initStreamModifier(streamModifierOx3, "encrypt=3", value, len);
    case HttpoxclientConfigOXEncrypt4:
        return initStreamModifier(streamModifierOx4, "encrypt=4", value, len);
    case HttpoxclientConfigSendBlock:
        m_send_block = byteOf(value);
        return 0;
    case HttpoxclientConfigTraceLevel: {
        uint32_t level = static_cast<uint32_t>(intOf(value));
        if (level != TraceLevel::normal && level != TraceLevel::debug)
            return 0;
        m_traceOn = true;
        m_extraHeaders.insert({"TraceLevel", level == TraceLevel::normal ? "TraceNormal" : "TraceDebug"});
        m_extraHeaders.insert({"TraceUploadLevel", "TraceNormal"});
        return 0;
    }
    case HttpoxclientConfigTransportStrategy:
        m_transportStrategy = *static_cast<const HttpOxTransportStrategy*>(value);
        return 0;
    case HttpoxclientConfigRecvPolicy:
        m_recvPolicy = *static_cast<const HttpOxRecvPolicy*>(value);
        return 0;
    case HttpoxclientConfigRecvMediaOption:
        m_recvMediaOption = byteOf(value);
        return 0;
    case HttpoxclientConfigExtraPath:
        return configExtraPath(*static_cast<const HttpOxExtraPath*>(value));
    case HttpoxclientConfigTransformatParam:
        m_transformatParam = *static_cast<const HttpOxTransformatParam*>(value);
        return 0;
    case HttpoxclientConfigRealTimeRecv:
        m_realTimeRecv = byteOf(value);
        return 0;
    case HttpoxclientConfigPaasPushMode:
        m_paasPushMode = byteOf(value);
        return 0;
    case HttpoxclientConfigSessionTracerEnable:
        if (byteOf(value) && !m_tracer) {
            m_tracer = new (std::nothrow) CSessionTracer();
            if (!m_tracer)
                FLUMEN_LOG(logError, "[%p], config client trace enable, but malloc SessionTracer failed.\n", self);
        }
        return 0;
    case HttpoxclientConfigFlowEnable:
        m_flowEnable = byteOf(value);
        return 0;
    case HttpoxclientConfigCrossFileEnable:
        m_crossFile = byteOf(value);
        FLUMEN_LOG(logInfo, "[%p], set vod playback crossfile mode: %d.\n", self, m_crossFile ? 1 : 0);
        return 0;
    case HttpoxclientConfigStreamTimeout: {
        int32_t timeout = intOf(value);
        if (timeout >= 1 && !m_checker) {
            m_checker = Component::createComponentObject<IStreamChecker>(nullptr, Component::ClassID::local,
                                                                         static_cast<int>(GetID()), timeout);
            if (!m_checker)
                FLUMEN_LOG(logWarn, "[%p], create stream checker failed, timeout[%d].\n", self, timeout);
        }
        return 0;
    }
    case HttpoxclientConfigStreamVerifyEnable:
        if (byteOf(value) && !m_verify) {
            m_verify = new (std::nothrow) StreamVerifyInfo();
            if (!m_verify) {
                FLUMEN_LOG(logWarn, "[%p], create stream verify failed.\n", self);
                return 0;
            }
            *m_verify = StreamVerifyInfo{0, -1, 0, -1, 0};
        }
        return 0;
    case HttpoxclientConfigMsgEncrypt:
        return initMsgModifier(value, len);
    case HttpoxclientConfigDataProcExt: {
        const auto* proc = static_cast<const HttpOxDataProcExt*>(value);
        if (proc->dstPacketType != 0) {
            FLUMEN_LOG(logError, "[%p], invalid dstPacketType %d \n", self, static_cast<int>(proc->dstPacketType));
            return -1;
        }
        m_dataProc = *proc;
        return 0;
    }
    case HttpoxclientConfigStreamAdapt:
        // An adaptation that was asked for and cannot run fails the call.
        return initStreamAdaptorConfig(*static_cast<const StreamAdaptorConfig*>(value));
    default:
        FLUMEN_LOG(logError, "[%p], invalid config:%d\n", self, key);
        return -1;
    }
}

int CHttpClientSessionImpl::configAuthorization(const HttpOxAuthorization& auth)
{
    void* self = static_cast<void*>(this);
    wipe(m_authPassword);
    wipe(m_wssePassword);
    m_authUser = auth.user;
    m_authPassword = auth.password;
    m_authWsse = auth.wsse;
    m_wssePassword = auth.wssePassword;
    m_wsseCreated = auth.wsseCreated;
    if (m_verify)
        m_verify->verifyWord = m_authWsse ? 1 : 0;
    if (!m_authWsse)
        return 0;
    CAuthModuleClient* builder = new (std::nothrow) CWSSEAuthClient();
    if (!builder) {
        // A login that was asked for and cannot be built fails the call.
        FLUMEN_LOG(logError, "[%p], create wsse auth fail \n", self);
        return -1;
    }
    if (m_authClient)
        m_authClient->destroy();
    m_authClient = builder;
    // The builder refuses empty texts itself; what it holds is what it can answer with.
    m_authClient->setAuthInfo(CAuthModuleClient::itemDigestPassword, m_wssePassword);
    m_authClient->setAuthInfo(CAuthModuleClient::itemUser, m_authUser);
    m_authClient->setAuthInfo(CAuthModuleClient::itemPassword, m_authPassword);
    m_authClient->setAuthInfo(CAuthModuleClient::itemCreated, m_wsseCreated);
    return 0;
}

int CHttpClientSessionImpl::configStreamInfo(const HttpOxStreamInfo& info)
{
    void* self = static_cast<void*>(this);
    if ((info.eventMask & HttpClientEventMask::lostFrames) && info.lostDuration == 0) {
        FLUMEN_LOG(logError, "[%p], invalid lostduration %d \n", self, static_cast<int>(info.lostDuration));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], stream info event mask:%#x\n", self, info.eventMask);
    if (!info.requestId.empty())
        m_extraHeaders.insert({"x-pcs-request-id", info.requestId});
    if (info.streamId)
        m_extraHeaders.insert({"x-pcs-stream-id", info.streamId});
    m_streamInfo = info;
    // The caller's text may go once this returns: the engine keeps its own copy.
    m_streamIdCopy = info.streamId ? std::string(info.streamId) : std::string();
    m_streamInfo.streamId = info.streamId ? m_streamIdCopy.c_str() : nullptr;
    return 0;
}

int CHttpClientSessionImpl::configExtraPath(const HttpOxExtraPath& path)
{
    if (!path.enable)
        return 0;
    Fundus::CGuard guard(m_extraPathMutex);
    if (m_extraPaths.size() >= maxExtraPaths) {
        FLUMEN_LOG(logError, "[%p], multipath num more than %d  \n", static_cast<void*>(this),
                   static_cast<int>(maxExtraPaths));
        return -1;
    }
    ExtraPath entry;
    entry.address = path.address;
    entry.name = path.name ? path.name : "";
    entry.sock = path.sock;
    entry.value = path.value;
    m_extraPaths.push_back(entry);
    return 0;
}

int CHttpClientSessionImpl::getInfo(int key, void* value, int len)
{
    void* self = static_cast<void*>(this);
    if (!value) {
        FLUMEN_LOG(logError, "[%p], args invalid, value:%p \n", self, value);
        return -1;
    }
    constexpr int jsonLength = sizeof(Json::Value);
    switch (key) {
    case PrivateClientInfoInitInfo: {
        if (len != static_cast<int>(sizeof(HttpOxInitInfo))) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes!\n", self, len,
                       static_cast<int>(sizeof(HttpOxInitInfo)));
            return -1;
        }
        auto* info = static_cast<HttpOxInitInfo*>(value);
        info->connectRequest = m_connectReqMark.load();
        info->connectReply = m_connectRspMark.load();
        info->request = m_reqMark.load();
        info->reply = m_rspMark.load();
        info->initCost = m_initCost < 0 ? 0 : m_initCost;
        info->detailCost = m_detailCost;
        return 0;
    }
    case PrivateClientInfoSessionState:
        if (len != jsonLength || !m_sessionState) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes, session_statptr:%p \n", self, len, jsonLength,
                       static_cast<void*>(m_sessionState.get()));
            return -1;
        }
        m_sessionState->getEventInfoJson(ISessionState::eventExit, *static_cast<Json::Value*>(value));
        return 0;
    case PrivateClientInfoTraceInfo:
        if (len != jsonLength) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes!\n", self, len, jsonLength);
            return -1;
        }
        *static_cast<Json::Value*>(value) = m_traceInfo;
        return 0;
    case PrivateClientInfoUnlinkInfo:
        if (len < 2) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d !\n", self, len);
            return -1;
        }
        // The buffer's last byte is never written; a shorter text is zero-padded.
        strncpy(static_cast<char*>(value), m_unlinkInfo.c_str(), static_cast<size_t>(len - 1));
        return 0;
    case PrivateClientInfoFileInfo: {
        if (len != static_cast<int>(sizeof(HttpOxFileInfo))) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, PrivateClientInfoFileInfo need %d bytes\n", self, len,
                       static_cast<int>(sizeof(HttpOxFileInfo)));
            return -1;
        }
        auto* info = static_cast<HttpOxFileInfo*>(value);
        info->range = m_fileRange;
        info->size = m_fileSize;
        FLUMEN_LOG(logInfo, "[%p], info->range:%d, info->size[%llu] \n", self, info->range,
                   static_cast<unsigned long long>(info->size));
        return 0;
    }
    default:
        FLUMEN_LOG(logError, "[%p], invalid info name:%d \n", self, key);
        return -1;
    }
}

} // namespace Ostrel::Flumen
