// The session's smaller services: configuration queries, keys, flow
// reports and the requests the server sends to its client.
#include "Rtsp/Server/SvrSessionBase.h"

#include "AuthCenter/AuthModule.h"
#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/SrtpKeyConfig.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspReqParser.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "SecurityUnit/IVkExchange.h"
#include "Tessel/SockStream.h"
#include "Util/LogRedact.h"
#include "Utils/Base64.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr size_t maxPublicKeyLength = 1023;

// What the video-key component is made with: the session URL, nine
// integers (the first is the side: 2 the server) and 64 bytes.
struct VkExchangeCreateRecord {
    const char* text = nullptr;
    int32_t values[9] = {};
    uint8_t reserved[64] = {};
};

} // namespace

std::string CSvrSessionBase::peerEndpointText() const
{
    if (m_clientAddrText.empty())
        return {};
    const char* address = m_clientAddrText.c_str();
    char text[160];
    if (m_ipv6)
        std::snprintf(text, sizeof text, "[%s]:%u", address, static_cast<unsigned>(m_clientPort));
    else
        std::snprintf(text, sizeof text, "%s:%u", address, static_cast<unsigned>(m_clientPort));
    return std::string(text).substr(0, 127);
}

int CSvrSessionBase::get_SessionKeyInfo(SessionKeyInfo& info)
{
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], mediasession invalid \n", static_cast<void*>(this));
        appendErrorText("[mediasession invalid]");
        return -1;
    }
    info.session = this;
    if (m_urlInfo.urlType == CRtspUrlParser::urlLive && m_urlInfo.channel >= 0 && m_urlInfo.subtype >= 0) {
        info.channel = m_urlInfo.channel;
        info.subtype = m_urlInfo.subtype;
        return 0;
    }
    uint64_t source = 0;
    if (m_mediaSession->getOption(Corsa::mediaConfigSourceWord, &source, sizeof source) != 0) {
        FLUMEN_LOG(logWarn, "[%p], get source info fail \n", static_cast<void*>(this));
        return 0;
    }
    info.channel = static_cast<int32_t>(source >> 32);
    info.subtype = static_cast<int32_t>(source & 0xFFFFFFFFu);
    return 0;
}

int CSvrSessionBase::get_SessionVrqConfig(uint8_t& enabled)
{
    Memory::TSharedPtr<CPliantAdaptorConfig> config = sharedPliantAdaptorConfig();
    int streamType = StreamSubtype::main;
    if (m_urlInfo.subtype != StreamSubtype::main && getVideoStreamType(m_urlInfo.subtype, streamType) != 0)
        streamType = -1;
    const int channel = m_urlInfo.channel;
    if (config && channel >= 0 && static_cast<uint32_t>(channel) < config->count &&
        static_cast<size_t>(channel) < config->flags.size() && streamType >= 0 && streamType < 5) {
        const PliantAdaptChannelConfig& flags = config->flags[static_cast<size_t>(channel)];
        enabled = streamType == StreamSubtype::main ? flags.main : flags.extra[streamType - 1];
        FLUMEN_LOG(logInfo, "[%p], PliantConfig channel_num=%d, VrqConfigSubtype=%d, SessionVrqFlag=%d\n",
                   static_cast<void*>(this), static_cast<int>(config->count), streamType, enabled ? 1 : 0);
    }
    return 0;
}

int CSvrSessionBase::get_SessionEncodeConfig(SessionEncodeConfig& config)
{
    CEncodeConfig table;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        table.entries = sharedSessionConfigLocked().encode.entries;
    }
    for (const EncodeChannelConfig& entry : table.entries) {
        if (entry.channel != m_urlInfo.channel || entry.subStream != m_urlInfo.subtype)
            continue;
        config.flag = entry.svc ? 1 : 0;
        config.value1 = static_cast<uint32_t>(entry.bitRate);
        config.value2 = static_cast<uint32_t>(entry.vbr);
        FLUMEN_LOG(logInfo,
                   "[%p], stSessionEncodeConfig channel: %d, subtype: %d, enableSvc: %d, bitrate: %d, "
                   "bitrateCtrl: %d(0-CBR,1-VBR)\n",
                   static_cast<void*>(this), entry.channel, entry.subStream, entry.svc ? 1 : 0, entry.bitRate,
                   entry.vbr);
        break;
    }
    return 0;
}

int CSvrSessionBase::getUser(std::string& user)
{
    if (openAccess())
        return -1; // nobody logs in where nothing is checked
    if (!m_authModule) {
        FLUMEN_LOG(logError, "[%p], auth_module invalid \n", static_cast<void*>(this));
        appendErrorText("[auth_module invalid]");
        user.clear();
        return -1;
    }
    return m_authModule->getUser(user);
}

std::string CSvrSessionBase::getSessionUri()
{
    std::string uri;
    {
        Fundus::CGuard guard(m_sessionMutex);
        uri = m_urlInfo.content;
    }
    FLUMEN_LOG(logInfo, "[%p], session url content:%s \n", static_cast<void*>(this), redactUrlForLog(uri).c_str());
    return uri;
}

std::string CSvrSessionBase::urlContentText()
{
    Fundus::CGuard guard(m_sessionMutex);
    return m_urlInfo.content;
}

int CSvrSessionBase::sendParameterCmd(int method, const std::string& body, const RtspHeaderFields& extraHeaders)
{
    if (method != rtspSetParameter && method != rtspGetParameter) {
        FLUMEN_LOG(logError, "[%p], invalid args \n", static_cast<void*>(this));
        return -1;
    }
    RtspInfo record;
    if (m_rtspInfo) {
        record.url = m_rtspInfo->url;
        record.session = m_rtspInfo->session;
    }
    record.parameter->contentType = "text/parameters";
    record.parameter->body = body;
    record.parameter->reqFields = extraHeaders;
    CRtspReqParser builder;
    char* request = builder.getRequest(m_serverCSeq, static_cast<uint32_t>(method), &record);
    if (!request) {
        FLUMEN_LOG(logError, "[%p], parameterStr invalid\n", static_cast<void*>(this));
        return -1;
    }
    ++m_serverCSeq;
    // The whole request: its body may carry a key ("EncKey:").
    FLUMEN_LOG(logInfo, "[%p], send Parameter method: %d, request:%s \n", static_cast<void*>(this), method,
               redactForLog(request).c_str());
    send_cmd(request);
    delete[] request;
    return 0;
}

void CSvrSessionBase::notifyMediaFlow(int last)
{
    if (!m_rtspObserver || !m_mediaSession)
        return;
    const std::string peer = peerEndpointText();
    int kind = Corsa::statisticCounters;
    uint64_t total = 0;
    uint64_t frames = 0;
    m_mediaSession->GetStatisticInfo(kind, total, frames);
    const uint64_t previous = m_lastReportedBytes.exchange(total);
    std::string url;
    {
        Fundus::CGuard guard(m_sessionMutex);
        url = m_urlInfo.content;
    }
    IRtspSessionObserver::FlowInfo info;
    info.bytes = total >= previous ? total - previous : total;
    info.url = url.c_str();
    info.socket = m_sock ? m_sock->GetHandle() : -1;
    info.last = last ? 1 : 0;
    info.peer = peer.c_str();
    if (last)
        FLUMEN_LOG(logInfo, "[%p],  session fd : %d, remote Addr: %s \n", static_cast<void*>(this), info.socket,
                   peer.c_str());
    Component::CComponentHelper::setAsCurrentUser(m_rtspObserver.getClient());
    m_rtspObserver->notifyFlowInfo(info);
}

void CSvrSessionBase::configureFlowCalc(int urlType)
{
    uint32_t mask = 0;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        mask = sharedSessionConfigLocked().mediaFlowCalc.streamTypeMask;
    }
    if (mask == 0)
        return;
    const std::string& peer = m_clientAddrText;
    m_remoteClient = !peer.empty() && peer != "127.0.0.1" && peer != "::1" && peer != m_localAddressText;
    if (!m_mediaSession || !m_remoteClient)
        return;
    const bool live = urlType == CRtspUrlParser::urlLive;
    const bool on = ((mask & 0x1) && live && m_isTalk) || ((mask & 0x2) && live && !m_isTalk) ||
                    ((mask & 0x4) && urlType == CRtspUrlParser::urlVod);
    if (!on)
        return;
    m_flowCalc = true;
    const uint8_t flag = 1;
    m_mediaSession->setOption(Corsa::mediaConfigFlowReport, &flag, sizeof flag);
}

int CSvrSessionBase::initSrtpSdpInfo(Corsa::CSdpParser& sdp)
{
    void* self = static_cast<void*>(this);
    if (!m_mediaSession || !m_keyExchange) {
        FLUMEN_LOG(logError, "[%p], mediasession invalid \n", self);
        return -1;
    }
    const int mode = m_urlInfo.srtpMode;
    if ((mode == CRtspUrlParser::srtpMikeyClient || mode == CRtspUrlParser::srtpSdes) && m_urlInfo.multicast) {
        FLUMEN_LOG(logError, "[%p], do not support multicast\n", self);
        return -1;
    }
    SrtpEncryptConfig configured;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        configured = sharedSessionConfigLocked().srtpEncrypt;
    }
    const int total = sdp.getMediaTotal();
    for (int i = 0; i < total; ++i) {
        const int trackId = Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i));
        if (trackId < 0 || trackId > 7) {
            FLUMEN_LOG(logError, "[%p], trackid: %d invalid\n", self, trackId);
            return -1;
        }
        Corsa::SrtpKeyConfig key;
        std::memset(&key, 0, sizeof key);
        key.trackIndex = trackId;
        m_mediaSession->getSrtpKeyConfig(trackId, key);
        key.trackIndex = trackId;
        if (mode == CRtspUrlParser::srtpSdes) {
            key.encryptType = static_cast<int32_t>(configured.enctype);
            const uint32_t length = std::min<uint32_t>(configured.keylen, sizeof key.key);
            std::memcpy(key.key, configured.key, length);
            key.keyLen = static_cast<int32_t>(length);
            std::memcpy(key.reserved0, configured.reserved, sizeof configured.reserved);
        } else {
            key.encryptType = Corsa::srtpAesCm128HmacSha1_80;
        }
        const int result = m_keyExchange->setKeyConfig(&key, sizeof key);
        std::memset(&key, 0, sizeof key); // no key material left on the stack
        if (result < 0) {
            FLUMEN_LOG(logError, "[%p], setKeyConfig failed\n", self);
            return -1;
        }
    }
    if (m_keyExchange->initSdpInfo(sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], initSdpInfo failed\n", self);
        return -1;
    }
    return 0;
}

int CSvrSessionBase::getEncVk(char* out, size_t outLength)
{
    void* self = static_cast<void*>(this);
    if (!out || outLength < 1024) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", self);
        return -1;
    }
    auto fail = [&](const char* log, const char* trace) {
        FLUMEN_LOG(logError, "[%p], %s\n", self, log);
        appendErrorText(trace);
        if (m_stateMachine && m_rtspInfo)
            m_stateMachine->finishRequest(m_rtspInfo->parameter->cseq, rtspGetParameter, 451,
                                          SessionExit::refusedRequest);
        on_session_exit(SessionExit::refusedRequest);
        return -1;
    };
    if (!m_vkExchange) {
        const std::string url = m_urlInfo.content;
        VkExchangeCreateRecord record;
        record.text = url.c_str();
        record.values[0] = 2;
        auto made = Component::createComponentObject<SecurityUnit::IVkExchange>(nullptr, Component::ClassID::local,
                                                                                static_cast<const void*>(&record));
        if (!made)
            return fail("createComponentObject<IVkExchange>  failed ", "[createComponentObject<IVkExchange> failed]");
        // Kept as a plain component reference: one more reference on both,
        // the typed one goes at the end of this block.
        Component::CComponentHelper::addRef(static_cast<Component::IUnknown*>(made.get()));
        Component::CComponentHelper::addRef(made.getClient());
        // A key change of the source reads it on the source's thread.
        Fundus::CGuard guard(m_sessionMutex);
        m_vkExchange = Component::TComPtr<Component::IUnknown>(made.get(), made.getClient());
    }
    auto* exchange = dynamic_cast<SecurityUnit::IVkExchange*>(m_vkExchange.get());
    if (!exchange)
        return fail("createComponentObject<IVkExchange>  failed ", "[createComponentObject<IVkExchange> failed]");

    const std::string body = m_rtspInfo ? m_rtspInfo->parameter->body : std::string();
    const size_t at = body.find("PublicKey:");
    if (at == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], No find the PublicKey keyword\n", self);
        return -1;
    }
    std::string key = body.substr(at + std::strlen("PublicKey:"));
    const size_t lineEnd = key.find_first_of("\r\n");
    if (lineEnd != std::string::npos)
        key.resize(lineEnd);
    if (key.empty()) {
        FLUMEN_LOG(logError, "[%p], No find the PublicKey information\n", self);
        return -1;
    }
    if (key.size() > maxPublicKeyLength)
        key.resize(maxPublicKeyLength);

    SecurityUnit::VkKeyInfo publicKey;
    std::memset(&publicKey, 0, sizeof publicKey);
    std::memcpy(publicKey.data, key.data(), key.size());
    publicKey.length = static_cast<int32_t>(key.size());
    if (!exchange->setPublicKeyInfo(publicKey))
        return fail("setPublicKeyInfo failed ", "[setPublicKeyInfo failed]");

    SecurityUnit::VkKeyInfo encrypted;
    std::memset(&encrypted, 0, sizeof encrypted);
    if (!exchange->getEncKeyInfo(encrypted))
        return fail("getEncKeyInfo failed ", "[getEncKeyInfo failed]");
    const int keyLength = encrypted.length;
    const int encodedLength = encodeVideoKey(encrypted, out, outLength);
    if (encodedLength < 0) {
        FLUMEN_LOG(logError, "[%p], invalid encodelen:%lu, encLen:%u\n", self,
                   static_cast<unsigned long>(-static_cast<long>(encodedLength) - 1), static_cast<unsigned>(keyLength));
        appendErrorText("[invalid encodelen]");
        if (m_stateMachine && m_rtspInfo)
            m_stateMachine->finishRequest(m_rtspInfo->parameter->cseq, rtspGetParameter, 451,
                                          SessionExit::refusedRequest);
        on_session_exit(SessionExit::refusedRequest);
        return -1;
    }
    return 0;
}

int CSvrSessionBase::encodeVideoKey(SecurityUnit::VkKeyInfo& key, char* out, size_t outLength)
{
    const int keyLength = key.length;
    const int encodedLength =
        keyLength > 0 && keyLength <= static_cast<int>(sizeof key.data) ? Utils::base64EncodeLen(keyLength) : 0;
    int result = -(encodedLength < 0 ? 0 : encodedLength) - 1;
    if (encodedLength > 0 && encodedLength < maxEncodedVideoKey && static_cast<size_t>(encodedLength) < outLength) {
        Utils::base64Encode(out, static_cast<int>(outLength), key.data, keyLength);
        result = encodedLength;
    }
    std::memset(&key, 0, sizeof key);
    return result;
}

int CSvrSessionBase::configMixMedia(const Corsa::MediaConfigInfoRequest& request,
                                    Corsa::MediaConfigInfoResponse& first)
{
    Corsa::CSdpParser* sdp = sdpParser();
    if (!sdp || !m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], param invalid, sdp_parser: %p, mediasession: %p\n", static_cast<void*>(this),
                   static_cast<void*>(sdp), static_cast<void*>(m_mediaSession));
        return -1;
    }
    bool firstTaken = false;
    bool audioDone = false;
    const int total = sdp->getMediaTotal();
    for (int i = 0; i < total; ++i) {
        const int type = sdp->getMediaTypeByIndex(i);
        const bool video = type == Corsa::sdpMediaVideo;
        if (!video && (type != Corsa::sdpMediaAudio || audioDone))
            continue;
        Corsa::MediaConfigInfoRequest one = request;
        one.track = i;
        Corsa::MediaConfigInfoResponse response;
        if (m_mediaSession->configMedia(one, response) < 0) {
            FLUMEN_LOG(logError, video ? "[%p], video configMedia failed\n" : "[%p], audio configMedia failed\n",
                       static_cast<void*>(this));
            return -1;
        }
        if (!video)
            audioDone = true;
        if (!firstTaken) {
            first = response;
            firstTaken = true;
        }
    }
    return 0;
}

int CSvrSessionBase::putTalkFrame(int channel, Corsa::CMediaFrame& frame)
{
    if (frame.valid() && m_streamSink)
        return m_streamSink->put(channel, frame);
    return frame.valid() ? 1 : 0;
}

} // namespace Ostrel::Flumen
