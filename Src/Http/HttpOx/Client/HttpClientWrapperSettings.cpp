// http_client_set_config: each key's record checked and turned into the
// client's own setConfig record.
#include "Http/HttpOx/Client/HttpClientWrapper.h"
#include "Http/HttpOx/Client/HttpClientPlayRange.h"

#include "FlumenLog.h"

#include "Utils/Digest.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace Ostrel::Flumen {

static_assert(sizeof(HttpClientServerInfo) == CHttpClientWrapper::serverInfoSize);
static_assert(sizeof(HttpClientAuthInfo) == CHttpClientWrapper::authInfoSize);
static_assert(sizeof(HttpClientProcInfo) == CHttpClientWrapper::procInfoSize);
static_assert(sizeof(HttpClientPlayInfo) == CHttpClientWrapper::playInfoSize);
static_assert(sizeof(HttpClientTransportInfo) == CHttpClientWrapper::transportInfoSize);
static_assert(sizeof(HttpClientStreamInfo) == CHttpClientWrapper::streamInfoSize);
static_assert(sizeof(StreamAdaptorConfig) == CHttpClientWrapper::adaptorConfigSize);

namespace {
constexpr char p2pHeaderName[] = "Connect-Type";
constexpr char p2pHeaderValue[] = "P2P";

std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Clears a secret copy before its memory goes back.
void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
}
} // namespace

int CHttpClientWrapper::setConfig(int key, void* value, int len)
{
    switch (key) {
    case HTTP_CLIENT_CONFIG_SERVER_INFO:
        return setServerInfo(value, len);
    case HTTP_CLIENT_CONFIG_AUTHORIZATION:
        return setAuthorization(value, len);
    case HTTP_CLIENT_CONFIG_PROC:
        return setProc(value, len);
    case HTTP_CLIENT_CONFIG_PACKET_TYPE:
        if (len != static_cast<int>(sizeof(int32_t)))
            break;
        return forward(HttpoxclientConfigPacketType, value, len);
    case HTTP_CLIENT_CONFIG_KEEPALIVE_INTERVAL:
        if (len != static_cast<int>(sizeof(int32_t)))
            break;
        return forward(HttpoxclientConfigKeepAliveInterval, value, len);
    case HTTP_CLIENT_CONFIG_ZLV_ENCRYPT:
        return forward(HttpoxclientConfigZLVEncrypt, value, len);
    case HTTP_CLIENT_CONFIG_APPEND_HEADER:
        return setAppendHeader(value, len);
    case HTTP_CLIENT_CONFIG_PLAY_PARAM:
        return setPlayParam(value, len);
    case HTTP_CLIENT_CONFIG_USE_PRIVATE_METHOD:
        if (len != 1)
            break;
        return forward(HttpoxclientConfigUsePrivateMethod, value, len);
    case HTTP_CLIENT_CONFIG_TRANSPORT_INFO:
        return setTransportInfo(value, len);
    case HTTP_CLIENT_CONFIG_STREAM_INFO:
        return setStreamInfo(value, len);
    case HTTP_CLIENT_CONFIG_OX_ENCRYPT3:
        return forward(HttpoxclientConfigOXEncrypt3, value, len);
    case HTTP_CLIENT_CONFIG_OX_ENCRYPT4:
        return forward(HttpoxclientConfigOXEncrypt4, value, len);
    case HTTP_CLIENT_CONFIG_CROSS_FILE:
        return setFlag(HttpoxclientConfigCrossFileEnable, value, len);
    case HTTP_CLIENT_CONFIG_REALTIME_RECV:
        if (len != 1)
            break;
        return forward(HttpoxclientConfigRealTimeRecv, value, len);
    case HTTP_CLIENT_CONFIG_STREAM_VERIFY:
        return setFlag(HttpoxclientConfigStreamVerifyEnable, value, len);
    case HTTP_CLIENT_CONFIG_MSG_ENCRYPT:
        return forward(HttpoxclientConfigMsgEncrypt, value, len);
    case HTTP_CLIENT_CONFIG_STREAM_ADAPTOR:
        if (len != adaptorConfigSize)
            break;
        return forward(HttpoxclientConfigStreamAdapt, value, len);
    default:
        FLUMEN_LOG(logError, "config  opt is invaild.\n");
        return -1;
    }
    FLUMEN_LOG(logError, "len[%d] is not vaild.\n", len);
    return -1;
}

int CHttpClientWrapper::forward(httpOxClientConfig key, void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(session.get()));
        return -1;
    }
    return session->setConfig(key, value, len);
}

int CHttpClientWrapper::setFlag(httpOxClientConfig key, void* value, int len)
{
    if (!value || len < 1) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(client().get()));
        return -1;
    }
    // A 32-bit flag; a shorter value is read only as far as it goes.
    int32_t flag = 0;
    memcpy(&flag, value, std::min(sizeof flag, static_cast<size_t>(len)));
    uint8_t on = flag != 0 ? 1 : 0;
    return forward(key, &on, 1);
}

int CHttpClientWrapper::setServerInfo(void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(session.get()));
        return -1;
    }
    if (len != serverInfoSize) {
        FLUMEN_LOG(logError, "len[%d] is not vaild.\n", len);
        return -1;
    }
    const auto* info = static_cast<const HttpClientServerInfo*>(value);
    if (!info->host || !info->url || info->port == 0 || info->port > 0xFFFF) {
        FLUMEN_LOG(logError, "host info params error.\n");
        return -1;
    }
    {
        Fundus::CGuard guard(m_mutex);
        m_url = info->url;
    }
    HttpOxServerInfo server;
    server.ip = info->host;
    server.port = static_cast<uint16_t>(info->port);
    return session->setConfig(HttpoxclientConfigServerInfo, &server, sizeof server);
}

int CHttpClientWrapper::setAuthorization(void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(session.get()));
        return -1;
    }
    if (len != authInfoSize) {
        FLUMEN_LOG(logError, "len[%d] is not vaild.\n", len);
        return -1;
    }
    void* self = static_cast<void*>(this);
    const auto* info = static_cast<const HttpClientAuthInfo*>(value);
    HttpOxAuthorization auth;
    auth.user = textOf(info->user);
    auth.password = textOf(info->password);
    auth.wsse = info->wsse != 0;
    int result = 0;
    if (auth.wsse) {
        if (info->realm) {
            std::string material = auth.user + ":Login to " + info->realm + ":" + auth.password;
            auth.wssePassword = Utils::CMd5::hexOf(material.data(), material.size(), true);
            wipe(material);
            if (auth.wssePassword.empty()) {
                FLUMEN_LOG(logError, "[%p], md5 hex faild!\n", self);
                result = -1;
            }
        } else if (info->passwordDigest) {
            auth.wssePassword = info->passwordDigest;
        } else {
            FLUMEN_LOG(logError, "[%p], passwd is null.\n", self);
            result = -1;
        }
        if (result == 0 && !info->created) {
            FLUMEN_LOG(logError, "[%p], wsse created time is null.\n", self);
            result = -1;
        }
        if (result == 0)
            auth.wsseCreated = info->created;
    }
    if (result == 0)
        result = session->setConfig(HttpoxclientConfigAuthorization, &auth, sizeof auth);
    wipe(auth.password);
    wipe(auth.wssePassword);
    return result;
}

int CHttpClientWrapper::setProc(void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "set_config_proc args invalid, value:%p, m_client:%p \n", value,
                   static_cast<void*>(session.get()));
        return -1;
    }
    if (len != procInfoSize) {
        FLUMEN_LOG(logError, "set_config_proc len[%d] is not vaild.\n", len);
        return -1;
    }
    const auto* info = static_cast<const HttpClientProcInfo*>(value);
    if (!info->frameProc && !info->frameProcExt) {
        FLUMEN_LOG(logError, "set_config_proc error frame_proc and frame_proc_ext is null.\n");
        return -1;
    }
    if (!info->stateProc) {
        FLUMEN_LOG(logError, "set_config_proc error state_proc is null.\n");
        return -1;
    }
    {
        Fundus::CGuard guard(m_mutex);
        // Only one of the two frame procedures is ever kept.
        m_frameProc = info->frameProc;
        m_frameProcExt = info->frameProc ? nullptr : info->frameProcExt;
        m_messageProc = info->messageProc;
        m_stateProc = info->stateProc;
    }
    HttpOxDataProcExt proc;
    proc.dstPacketType = static_cast<uint32_t>(info->packetType);
    proc.procExt = HttpClientFrameProcExt(&CHttpClientWrapper::onFrame, this);
    return session->setConfig(HttpoxclientConfigDataProcExt, &proc, sizeof proc);
}

int CHttpClientWrapper::setAppendHeader(void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(session.get()));
        return -1;
    }
    if (len != static_cast<int>(sizeof(int32_t))) {
        FLUMEN_LOG(logError, "len[%d] is not vaild.\n", len);
        return -1;
    }
    int32_t id = 0;
    memcpy(&id, value, sizeof id);
    if (id != HTTP_CLIENT_HEADER_CONNECT_TYPE_P2P) {
        FLUMEN_LOG(logError, "private_header_name [%d] is invaild.\n", id);
        return -1;
    }
    HttpOxHeader header;
    header.name = p2pHeaderName;
    header.value = p2pHeaderValue;
    return session->setConfig(HttpoxclientConfigAppendHeader, &header, sizeof header);
}

int CHttpClientWrapper::setPlayParam(void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(session.get()));
        return -1;
    }
    if (len != playInfoSize) {
        FLUMEN_LOG(logError, "len[%d] is not vaild.\n", len);
        return -1;
    }
    const auto* info = static_cast<const HttpClientPlayInfo*>(value);
    httpOxRangeInfo range;
    fillPlayRange(*info, nullptr, range);
    return session->setConfig(HttpoxclientConfigPlayParam, &range, sizeof range);
}

int CHttpClientWrapper::setTransportInfo(void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(session.get()));
        return -1;
    }
    if (len != transportInfoSize) {
        FLUMEN_LOG(logError, "len[%d] is not vaild.\n", len);
        return -1;
    }
    auto* info = static_cast<HttpClientTransportInfo*>(value);
    int32_t recvBuffer = info->recvBuffer;
    int32_t sendBuffer = info->sendBuffer;
    // Both are always given to the client.
    int recvResult = session->setConfig(HttpoxclientConfigRecvBuffer, &recvBuffer, sizeof recvBuffer);
    int sendResult = session->setConfig(HttpoxclientConfigSendBuffer, &sendBuffer, sizeof sendBuffer);
    return recvResult < 0 || sendResult < 0 ? -1 : 0;
}

int CHttpClientWrapper::setStreamInfo(void* value, int len)
{
    Component::TComPtr<IHttpStreamClient> session = client();
    if (!value || !session) {
        FLUMEN_LOG(logError, "args invalid, value:%p, m_client:%p \n", value, static_cast<void*>(session.get()));
        return -1;
    }
    if (len != streamInfoSize) {
        FLUMEN_LOG(logError, "len[%d] is not vaild.\n", len);
        return -1;
    }
    const auto* info = static_cast<const HttpClientStreamInfo*>(value);
    {
        Fundus::CGuard guard(m_mutex);
        m_eventProc = info->eventProc;
    }
    HttpOxStreamInfo stream;
    stream.reportProc = ISessionState::ReportProc(&CHttpClientWrapper::onReport, this);
    stream.requestId = textOf(info->requestId);
    stream.eventMask = info->eventMask;
    stream.lostDuration = info->lostDuration;
    return session->setConfig(HttpoxclientConfigStreamInfo, &stream, sizeof stream);
}

} // namespace Ostrel::Flumen
